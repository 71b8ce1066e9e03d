// The download windows: the choice of whole account or chosen plans, the plan search and the
// progress window.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "sync/SyncChoice.h"
#include "sync/SyncProgressText.h"
#include "ui/toolkit/WindowBase.h"

class QTreeWidgetItem;

namespace Ui {
class CSyncAccountWnd;
class CSyncSearchWnd;
class CSyncProgressWnd;
}  // namespace Ui

namespace kav::ui {

// `btn_sync_account`: the task checks, then the choice window and the download it starts.
void OpenSyncChoice(QWidget* owner);
// The progress window of a whole-account download, opened by itself for an account never downloaded.
void OpenFirstSyncProgress(QWidget* owner);

class CSyncProgressWnd;
class CTaskEventBridge;
// The progress window over OWNER (window-modal, deletes itself when closed). MODE 0 downloads the
// whole account, 1 the plans PLAN_IDS.
CSyncProgressWnd* OpenSyncProgress(QWidget* owner, int mode, const QStringList& planIds);
// True when the account at hand was never downloaded completely (the first start opens the
// progress window then).
bool AccountNeverDownloaded();

inline constexpr const char* kSyncChoiceCaption = "选择同步方式";
inline constexpr const char* kSyncSearchCaption = "查找结果";
inline constexpr const char* kSyncSearchHint = "搜索推广计划";
inline constexpr const char* kSyncNoPlanChosen = "请选择您要更新的推广计划！";
inline constexpr const char* kSyncDoneText = "同步账户数据完成，本窗口将自动关闭！";
inline constexpr const char* kSyncDoneCaption = "同步账户完成";

class CSyncAccountWnd : public CWindowBase {
    Q_OBJECT
public:
    // Plan mode and the ticked plan ids; true closes the window.
    using OkCallback = std::function<bool(bool planMode, const QStringList& planIds)>;
    CSyncAccountWnd(QWidget* owner, OkCallback ok);
    ~CSyncAccountWnd() override;

    // The option switches, as their "selectchanged".
    void SelectPlanMode();
    void SelectAccountMode();
    // Fills the tree: a root with the account name over one node per plan (nothing without plans).
    void LoadTree(const std::vector<kav::SyncPlanChoice>& plans);
    // `btn_syncplan_search`.
    void Search();
    // The search window's ticked results: tick, select and show those plans in the tree.
    void TickPlans(const QStringList& ids);
    QStringList TickedPlanIds() const;
    // `btn_sync_ok`.
    void OnOk();
    // True once the plan list reload of the last `opt_plan` choice has ended.
    bool PlansReloaded() const { return m_plansReloaded; }
    const std::vector<kav::SyncPlanChoice>& Plans() const { return m_plans; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void SetHeight96(int height96);
    void AfterReload(bool ok, const QString& error);

    std::unique_ptr<Ui::CSyncAccountWnd> m_ui;
    OkCallback m_ok;
    std::vector<kav::SyncPlanChoice> m_plans;
    bool m_reloading = false;
    bool m_plansReloaded = false;
};

class CSyncSearchWnd : public CWindowBase {
    Q_OBJECT
public:
    CSyncSearchWnd(CSyncAccountWnd* owner, const QString& text);
    ~CSyncSearchWnd() override;
    // The search itself (100 ms after the window opens).
    void RunSearch();
    QStringList TickedIds() const;

    // Closes and hands the ticked results to the choice window.
    void done(int r) override;

signals:
    void closedWithTicks(const QStringList& ids);

protected:
    void changeEvent(QEvent* e) override;

private:
    std::unique_ptr<Ui::CSyncSearchWnd> m_ui;
    QPointer<CSyncAccountWnd> m_owner;
    QString m_text;
    bool m_wasActive = false;
    bool m_closing = false;
};

class CSyncProgressWnd : public CWindowBase {
    Q_OBJECT
public:
    CSyncProgressWnd(QWidget* owner, int mode, const QStringList& planIds);
    ~CSyncProgressWnd() override;

    // Starts the download and the clock (false when another download still runs: the window shows
    // the refusal).
    bool Start();
    int Mode() const { return m_mode; }
    int Percent() const { return m_percent; }
    int ElapsedSeconds() const { return m_elapsed; }
    bool Ended() const { return m_ended; }
    bool Succeeded() const { return m_succeeded; }
    QString StatusText() const;
    QString TipText() const;
    // The skin, then the colour of the end's status text over it.
    void ApplySkin() override;
    // The completion box's countdown, shortened by tests (seconds).
    void SetDoneBoxSeconds(int s) { m_doneBoxSeconds = s; }

    // Shows the download's state and counts (at each batch of its progress reports).
    void ShowProgress();
    // One second more on the clock.
    void Tick();

signals:
    // The download ended; OK tells whether it completed.
    void downloadEnded(bool ok);

private:
    void OnFinished(int engineState, const QString& message);
    void ShowPercent(int percent);
    void ShowDoneBox();

    std::unique_ptr<Ui::CSyncProgressWnd> m_ui;
    const int m_mode;
    QStringList m_planIds;
    SyncProgressFlags m_flags;
    CTaskEventBridge* m_bridge = nullptr;
    QTimer m_clock;  // the elapsed time, once a second
    int m_elapsed = 0;
    int m_percent = 0;
    bool m_started = false;
    bool m_ended = false;
    bool m_succeeded = false;
    int m_doneBoxSeconds = 5;
    QString m_statusColor;  // "" until the download ended
};

}  // namespace kav::ui
