// The download's choice window (whole account or chosen plans) and the functions that open the
// download windows. The plan search is CSyncSearchWnd, the progress window CSyncProgressWnd.
#pragma once

#include <QPointer>
#include <QStringList>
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
}  // namespace Ui

namespace kav::ui {

// `btn_sync_account`: the task checks, then the choice window and the download it starts.
void OpenSyncChoice(QWidget* owner);
// The progress window of a whole-account download, opened by itself for an account never downloaded.
void OpenFirstSyncProgress(QWidget* owner);

class CSyncProgressWnd;
class CTriStateTree;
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

// The plan trees of the choice and search windows: a node's plan id and its tag.
inline constexpr int kSyncPlanIdRole = Qt::UserRole;
inline constexpr int kSyncTagRole = Qt::UserRole + 1;
// One node per plan of PLANS under ROOT.
void FillSyncPlanNodes(CTriStateTree* tree, QTreeWidgetItem* root, const std::vector<kav::SyncPlanChoice>& plans);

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

}  // namespace kav::ui
