// CMonitorPage: the monitoring run (start, pause, stop, its end).
#include "ui/bidding/MonitorPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <QRegularExpression>

#include "api/ApiManager.h"
#include "app/AccountQueries.h"
#include "app/MainEngine.h"
#include "bidding/RunRules.h"
#include "common/Settings.h"
#include "ranking/RankingCore.h"
#include "records/CsvExport.h"
#include "ui/bidding/AddMonitorWnd.h"
#include "ui/main/MainWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/records/PageCommands.h"
#include "ui/report/ExportFlow.h"
#include "ui/toolkit/AsyncTask.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/KeywordListModel.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/toolkit/TaskEventBridge.h"
#include "ui_smart_monitor.h"

namespace kav::ui {

namespace {

QString U(const std::string& s) { return QString::fromStdString(s); }
constexpr const char* kMsgStopping = "正在为您停止监控，请稍等....";
constexpr const char* kMsgRunning = "正在监控";
constexpr const char* kMsgPaused = "监控已暂停";
CMainEngine& Engine() { return CMainEngine::Instance(); }
std::string DbPath() { return Engine().AccountDbPath(); }
kav::RegionLookup Regions() { return kav::RegionLookup::FromApi(kav::Settings::Instance().Str("current_location")); }

}  // namespace

// ---- the run -----------------------------------------------------------------------------------

void CMonitorPage::StartMonitoring() {
    // The flag is set just before the worker starts and cleared first thing in its callback, so a
    // second start request while the strategy is being saved is ignored rather than starting a
    // second worker.
    if (m_starting) return;  // the start under way ends with the run started or a message
    CMainEngine& engine = Engine();
    CMonitorTiaoJia& monitor = CMonitorTiaoJia::Instance();
    const kav::RunConditions conditions = kav::ReadRunConditions(engine, true);
    // A first verdict comes from the run conditions alone; with no started account,
    // RequireStartedAccount shows its message and switches pages, and nothing else happens.
    kav::RunStartPlan plan = kav::CheckRunGate(conditions);
    if (plan.verdict == kav::RunStart::NoAccount) {
        RequireStartedAccount();
        return;
    }
    const std::string db = DbPath();
    // Only a Ready verdict needs the database. The count of monitored keywords is read and
    // PlanMonitorStart refines the plan with it, so a Ready plan can still end in another verdict
    // below.
    if (plan.verdict == kav::RunStart::Ready) {
        int64_t monitored = 0;
        try {
            monitored = kav::CountStructure(db).monitored;
        } catch (const CppSQLite3Exception& e) {
            CMessageBox::Show(this, U(e.what()));
            return;
        }
        plan = kav::PlanMonitorStart(conditions, monitored);
    }
    // Resume continues a paused engine without any database work. AlreadyRunning does nothing.
    // NothingChosen offers the add-words window on OK. Any verdict not listed here shows the
    // plan's message.
    switch (plan.verdict) {
        case kav::RunStart::Resume:
            monitor.Resume();
            m_paused = false;
            SetStatus(kMsgRunning);
            UpdateButtons();
            return;
        case kav::RunStart::AlreadyRunning:
            return;
        case kav::RunStart::NothingChosen:
            if (CMessageBox::Show(this, U(plan.message), kCaptionTip, 0, CMessageBox::OkCancel) == BoxOk)
                OpenAddWords();
            return;
        case kav::RunStart::Ready:
            break;
        default:
            CMessageBox::Show(this, U(plan.message));
            return;
    }
    // The controls are checked against the regions of the current location. The strategy the check
    // produces, not the raw form, is what the worker saves and the engine gets.
    const kav::MonitorCheck check = kav::ValidateMonitorForm(Form(), Regions());
    if (!check.ok) {
        CMessageBox::Show(this, U(check.message));
        return;
    }
    // Saving the strategy and resetting the run's marks are database writes that may wait for an
    // engine holding the account's database: a worker does them. The claim is held from here to the
    // engine's own, so that no other process starts in between; a refused one is told after the
    // strategy was saved, as before.
    auto claim = std::make_shared<TaskClaim>(engine.ClaimTask(TaskKind::Monitoring));
    struct Prepared {
        bool saved = false, prepared = false;
        std::vector<std::string> ids;
        std::string err;
    };
    m_starting = true;
    UpdateButtons();
    RunThenCallback(
        this,
        [db, strategy = check.strategy, claimed = static_cast<bool>(*claim)] {
            Prepared p;
            p.saved = kav::SaveMonitorStrategy(db, strategy, &p.err);
            if (p.saved && claimed) p.prepared = kav::PrepareMonitorRun(db, &p.ids, &p.err);
            return p;
        },
        [this, claim, strategy = check.strategy, account = m_account](const Prepared& p) {
            m_starting = false;
            // Another account was started meanwhile: these keywords are not its own.
            if (account != m_account) {
                claim->Release();
                UpdateButtons();
                return;
            }
            // The message reports the first failure in order: the save error, then the claim's
            // refusal, then the preparation error. For example, a save that succeeded with a
            // refused claim gives claim->Refusal().
            const std::string refusal = !p.saved ? p.err : !*claim ? claim->Refusal() : !p.prepared ? p.err : "";
            if (!p.saved || !*claim || !p.prepared) {
                claim->Release();
                UpdateButtons();
                CMessageBox::Show(this, U(refusal));
                return;
            }
            // The claim is released only after LaunchMonitoring, whether or not the engine
            // started, so the engine's own claim follows without a gap. Every failure path above
            // releases it too.
            LaunchMonitoring(p.ids, strategy);
            claim->Release();
        });
}

void CMonitorPage::LaunchMonitoring(const std::vector<std::string>& ids, const STRUCT_MONITOR_CELV& strategy) {
    CMonitorTiaoJia& monitor = CMonitorTiaoJia::Instance();
    // The rows of the prepared ids are shown as waiting before the engine starts. ApplyUpdates
    // returns the rows it changed, and RowsChanged repaints just those.
    m_model->RowsChanged(m_logic.ApplyUpdates(kav::WaitingMarks(ids)));
    // The bridge is attached before Start so no early event is lost. If Start fails, it is
    // detached again and the engine's own reason is shown.
    m_bridge->Attach(monitor.Events());
    monitor.SetStrategy(strategy);
    if (!monitor.Start()) {
        m_bridge->Detach();
        UpdateButtons();
        CMessageBox::Show(this, U(Engine().CheckAction(TaskAction::StartMonitoring)));
        return;
    }
    // Run state, the cleared log and the reset progress bar are set only once Start has succeeded.
    m_running = true;
    m_paused = false;
    m_lastRunMessage.clear();
    m_ui->richedit_monitor_tjinfo->clear();
    m_ui->progress_monitor->setValue(0);
    m_ui->progress_monitor->show();
    SetStatus(kMsgRunning);
    UpdateButtons();
}

void CMonitorPage::PauseMonitoring() {
    if (!m_running || m_paused) return;
    CMonitorTiaoJia::Instance().Pause();
    m_paused = true;
    SetStatus(kMsgPaused);
    UpdateButtons();
}

void CMonitorPage::StopMonitoring() {
    if (!m_running) return;
    CMonitorTiaoJia& monitor = CMonitorTiaoJia::Instance();
    // Stop only requests the end. The busy box then keeps the user waiting on WaitDone, and
    // m_running stays true until OnRunEnded clears it.
    monitor.Stop();
    SetStatus(kMsgStopping);
    CBusyBox::Run(this, kMsgStopping, [&monitor] { monitor.WaitDone(-1); });
}

void CMonitorPage::OnRunEnded(int state) {
    // Queued row updates and log lines are applied before the bridge is detached, so the run's
    // last updates still reach the list and log.
    ApplyQueued();
    m_bridge->Detach();
    m_running = false;
    m_paused = false;
    UpdateButtons();
    m_ui->progress_monitor->hide();
    // A load error gives its own message; every other end state is reported as stopped.
    m_lastRunMessage = state == TJENGINE_LOAD_ERROR ? kav::kMsgMonitorLoadError : kav::kMsgMonitorStopped;
    SetStatus(m_lastRunMessage);
    ReloadList();
    // The signal is emitted before the modal message box, so listeners learn of the end without
    // waiting for the user to close it.
    emit runEnded(state);
    CMessageBox::Show(this, m_lastRunMessage);
}

void CMonitorPage::ApplyQueued() { m_bridge->Flush(); }

void CMonitorPage::ShowProgress(const kav::TaskProgress& progress) {
    if (!m_running) return;
    // The percentage uses integer division, for example 3 of 8 done gives 300 / 8 = 37. A total of
    // zero gives 0.
    const int percent = progress.total > 0 ? static_cast<int>(progress.done * 100 / progress.total) : 0;
    m_ui->progress_monitor->setValue(percent);
    // While paused, the paused status text is kept and only the bar moves.
    if (!m_paused) SetStatus(QStringLiteral("%1 - %2").arg(kMsgRunning, U(progress.text)));
}

void CMonitorPage::OnRunState(int state) {
    // The buttons follow the engine: a pause or resume from elsewhere shows here too.
    if (!m_running) return;
    // Only the paused and running states change m_paused; any other state leaves it as it was and
    // just refreshes the buttons.
    if (state == TJENGINE_PAUSED || state == TJENGINE_RUNNING) m_paused = state == TJENGINE_PAUSED;
    UpdateButtons();
}

}  // namespace kav::ui
