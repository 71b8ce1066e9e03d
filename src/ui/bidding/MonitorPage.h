// The monitor page "监控": the monitored keywords, the monitoring strategy and the monitoring run.
#pragma once

#include <QTimer>
#include <memory>
#include <mutex>
#include <vector>

#include "bidding/KeywordPage.h"
#include "bidding/MonitorEngine.h"
#include "ui/main/PageBase.h"

namespace Ui {
class smart_monitor;
}

class QMenu;

namespace kav::ui {

class CKeywordListModel;
class CKeywordListView;
class CTaskEventBridge;

class CMonitorPage : public CPageBase {
    Q_OBJECT
public:
    explicit CMonitorPage(QWidget* parent = nullptr);
    ~CMonitorPage() override;

    void AccountStarted(const QString& account) override;
    void ApplyPageSkin(int skin) override;
    void PageShown() override;

    kav::CMonitorLogic& Logic() { return m_logic; }
    CKeywordListView* List() const;
    CKeywordListModel* Model() const { return m_model; }
    // Loads the rows again (current filter and sort).
    void ReloadList();
    std::vector<std::string> CheckedIds() const;

    // The page's commands by control or menu item name (buttons, the list menu).
    void RunCommand(const QString& name);
    void StartMonitoring();
    void PauseMonitoring();
    void StopMonitoring();
    void OpenAddWords();
    void DeleteWords();
    void CopyWords();
    void ExportWords();
    void OpenBidLogOfRow(int row);
    void Search();

    // The strategy as the controls hold it.
    kav::MonitorForm Form() const;
    // The controls from a saved strategy (or the defaults without one).
    void ShowStrategy(const STRUCT_MONITOR_CELV* saved);
    // Applies the run's gathered row updates, log lines and progress now (the bridge does it by
    // itself a moment after they arrive).
    void ApplyQueued();
    // The list menu at GLOBAL_POS for ROW and COLUMN (null: not shown).
    QMenu* ContextMenu(int row, int column, const QPoint& globalPos, bool show = true);

    QString StatusText() const;
    // The last run's end message ("" while none ended yet).
    QString LastRunMessage() const { return m_lastRunMessage; }
    bool Running() const { return m_running; }

signals:
    // The run's end reached the page (final engine state).
    void runEnded(int state);

private:
    // No started account: the message, then the home page where accounts are started. False then.
    bool RequireStartedAccount();
    // The rest of a start once its database work is done: marks, events, the engine.
    void LaunchMonitoring(const std::vector<std::string>& ids, const STRUCT_MONITOR_CELV& strategy);
    void UpdateCounter();
    void ShowProgress(const kav::TaskProgress& progress);
    void OnRunState(int state);
    void UpdateButtons();
    void SetStatus(const QString& text);
    void FillProvinces();
    void FillCities(int provinceIndex);
    void SetDeviceCaptions();
    void OnRunEnded(int state);
    void SetHours(const std::vector<int>& hours);

    std::unique_ptr<Ui::smart_monitor> m_ui;
    kav::CMonitorLogic m_logic;
    CKeywordListModel* m_model = nullptr;
    CTaskEventBridge* m_bridge = nullptr;
    bool m_running = false;
    bool m_paused = false;
    bool m_starting = false;  // a start's database work is under way on a worker
    QString m_account;
    QString m_lastRunMessage;
    QString m_status;
    QMenu* m_menu = nullptr;
};

}  // namespace kav::ui
