// CSmartPricingPage: the smart run (start, pause, stop, its end) and the engines' events.
#include "ui/bidding/SmartPricingPage.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <ctime>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "bidding/MonitorEngine.h"
#include "bidding/PriceSubmit.h"
#include "bidding/RunRules.h"
#include "bidding/SmartEngine.h"
#include "bidding/Strategy.h"
#include "bidding/StrategyFile.h"
#include "common/Settings.h"
#include "ranking/RankingCore.h"
#include "records/CsvExport.h"
#include "ui/bidding/ModifyPriceWnd.h"
#include "ui/bidding/RankQueryWnd.h"
#include "ui/bidding/RehearsalWnd.h"
#include "ui/bidding/StrategyWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/records/BidStatisticsWnd.h"
#include "ui/records/PageCommands.h"
#include "ui/report/ExportFlow.h"
#include "ui/toolkit/AsyncTask.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/FileDialogs.h"
#include "ui/toolkit/KeywordListModel.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/toolkit/TaskEventBridge.h"
#include "ui_smart_pricing.h"

namespace kav::ui {

namespace {

// Converts the engines' std::string texts (taken as UTF-8) into QString for widgets and message
// boxes.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// --- smart bidding -----------------------------------------------------------------------------

void CSmartPricingPage::StartBidding() {
    // Pairs each ticked id with whether its row has a non-empty strategy text; PlanSmartStart
    // turns these flags and the run conditions into one verdict, and only Ready and a confirmed
    // SomeWithoutStrategy get past the switch.
    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    const std::vector<std::string> chosen = CheckedIds();
    std::vector<bool> hasStrategy;
    for (const std::string& id : chosen) {
        kav::STRUCT_SMARTLIST row;
        // hasStrategy runs parallel to chosen, so index i describes chosen[i]; an id whose row is
        // not found counts as having no strategy.
        hasStrategy.push_back(m_logic.RowAt(m_logic.FindRow(id), &row) && !m_logic.Text(row.strategy).empty());
    }
    const kav::RunStartPlan plan =
        kav::PlanSmartStart(kav::ReadRunConditions(CMainEngine::Instance(), false), chosen, hasStrategy);
    switch (plan.verdict) {
        case kav::RunStart::Resume:
            smart.Resume();
            m_progressText = QStringLiteral("正在调价");  // the next progress report fills in the counts
            UpdateButtons();
            return;
        case kav::RunStart::AlreadyRunning:
            return;
        case kav::RunStart::NoStrategy:
            // The strategy window is offered, but this click never starts a run.
            if (Ask(Q(plan.message)) == BoxOk) SetStrategy();
            return;
        case kav::RunStart::SomeWithoutStrategy:
            if (Ask(Q(plan.message)) != BoxOk) return;
            break;
        case kav::RunStart::Ready:
            break;
        default:
            Tell(Q(plan.message));
            return;
    }
    // From here on the run uses the plan's ids, not the raw ticked list.
    const std::vector<std::string>& ids = plan.ids;
    // Preparing the keywords is database work done off the UI thread; the claim keeps another
    // process's run, and an account switch here, out until the engine holds its own.
    auto claim = std::make_shared<TaskClaim>(CMainEngine::Instance().ClaimTask(TaskKind::Bidding));
    // A refused claim returns before any page state, mark or button has changed.
    if (!*claim) {
        Tell(Q(claim->Refusal()));
        return;
    }

    // m_runIds is kept so that OnRunEnd can mark the rows the run never reached.
    m_runIds = ids;
    m_stopping = false;
    // Pause and stop follow once the engine runs (UpdateButtons).
    m_ui->btn_smart_start->setEnabled(false);
    // Unix seconds; m_runEnd stays 0 while the run is open, and the statistics window gets
    // m_runStart once the engine has really started.
    m_runStart = static_cast<int64_t>(std::time(nullptr));
    m_runEnd = 0;
    m_logLines.clear();
    m_ui->richedit_smart_tjinfo->clear();
    // With 12 ids this reads "正在调价：已完成 0 / 12 个关键词" and the bar shows 0.
    m_progressText = QStringLiteral("正在调价：已完成 0 / %1 个关键词").arg(ids.size());
    m_progressValue = 0;
    // Attaching the bridge makes Watching(Smart) true, which UpdateButtons treats as the page
    // owning the run and OnTaskFinished requires.
    StartWatch(Source::Smart, smart.Events());
    // The chosen rows show that they wait for their turn; marked before the engine starts, so that
    // a fast run's own statuses are never overwritten by this mark.
    m_model->RowsChanged(m_logic.ApplyUpdates(kav::WaitingMarks(ids)));
    const std::string dbPath = DbPath().toStdString();
    struct StartResult {
        bool started = false;
        std::string err;
    };
    // Stays true until the callback runs; Starting() reports it.
    m_starting = true;
    RunThenCallback(
        this,
        [dbPath, ids] {
            StartResult r;
            // A preparation failure returns with started false and the preparation's error text.
            if (!kav::PrepareSmartRun(dbPath, ids, &r.err)) return r;
            CSmartTiaoJia& run = CSmartTiaoJia::Instance();
            r.started = run.Start();
            if (!r.started) r.err = run.PageMessage();
            return r;
        },
        [this, ids, claim](const StartResult& r) {
            m_starting = false;
            claim->Release();  // the engine holds its own from its start
            if (!r.started) {
                // On failure the waiting marks are removed again and EndTask detaches the bridge,
                // clears the progress line and shows the engine's text, or the generic start
                // failure when it is empty.
                m_model->RowsChanged(m_logic.ApplyUpdates(kav::ClearedMarks(ids)));
                m_runIds.clear();
                EndTask(Source::Smart, {}, Q(r.err.empty() ? std::string(kav::kMsgBidStartFailed) : r.err));
                return;
            }
            // The statistics window follows the run from its real start.
            CBidStatisticsWnd* stats = StatisticsWindow(window(), true);
            stats->RunStarted(m_runStart);
            if (!stats->isVisible()) OpenStatistics(window());
            UpdateButtons();
        });
}

void CSmartPricingPage::StartBiddingOnStrategies() {
    kav::KeywordFilter filter = m_logic.Filter();
    // Widens the filter to every plan so the whole account is listed before ticking.
    filter.allPlans = true;
    m_logic.SetFilter(filter);
    ReloadList();
    // A large account shows its first screen before the rest: the keywords with a strategy are
    // ticked once the last row is in (RowsArrived), not only those of the first screen.
    m_startWhenLoaded = m_logic.Loading();
    if (!m_startWhenLoaded) StartOnLoadedStrategies();
}

void CSmartPricingPage::StartOnLoadedStrategies() {
    // One byte per loaded row; for example, five rows with strategies on rows 0 and 3 give
    // {1,0,0,1,0}, and StartBidding then reads these ticks back through CheckedIds.
    std::vector<uint8_t> checks(static_cast<size_t>(m_logic.RowCount()), 0);
    for (int r = 0; r < m_logic.RowCount(); ++r) {
        kav::STRUCT_SMARTLIST row;
        if (m_logic.RowAt(r, &row) && !m_logic.Text(row.strategy).empty()) checks[static_cast<size_t>(r)] = 1;
    }
    m_list->SetChecks(checks);
    StartBidding();
}

void CSmartPricingPage::PauseBidding() {
    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    // Pausing acts only on a running engine; in any other state the click does nothing.
    if (smart.GetState() != TJENGINE_RUNNING) return;
    smart.Pause();
    UpdateButtons();
}

void CSmartPricingPage::StopBidding() {
    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    const int state = smart.GetState();
    if (state != TJENGINE_RUNNING && state != TJENGINE_PAUSED) return;
    // Set before Stop so that a finished event arriving from the engine does not start a second
    // EndRun in OnTaskFinished.
    m_stopping = true;
    smart.Stop();
    // The run ends its waiting keywords; the engine is idle again afterwards.
    const std::optional<int> final =
        CBusyBox::Run(window(), "正在为您停止调价，请稍等....", [] { return CSmartTiaoJia::Instance().EndRun(); });
    // An empty result from the busy box skips OnRunEnd, which leaves the end to nobody here.
    if (final) OnRunEnd(*final);
}

void CSmartPricingPage::OnRunEnd(int finalState) {
    // The last queued statuses are applied first, so only rows still waiting afterwards get the
    // unreached mark.
    ApplyQueuedUpdates();
    m_stopping = false;
    // Rows still waiting for their turn were never reached.
    m_model->RowsChanged(m_logic.ApplyUpdates(kav::UnreachedMarks(m_logic, m_runIds)));
    m_runIds.clear();
    m_runEnd = static_cast<int64_t>(std::time(nullptr));
    if (CBidStatisticsWnd* stats = StatisticsWindow(window(), false)) stats->RunEnded(m_runEnd);
    // A load error and a finished run have their own texts; any other final state counts as
    // stopped, and the same text is shown as status and told.
    const QString message = finalState == TJENGINE_LOAD_ERROR ? kav::kMsgBidLoadError
                            : finalState == TJENGINE_FINISHED ? kav::kMsgBidFinished
                                                              : kav::kMsgBidStopped;
    EndTask(Source::Smart, message, message);
    emit runEnded(finalState);
}

// --- engine events -----------------------------------------------------------------------------

void CSmartPricingPage::StartWatch(Source source, kav::TaskEventHub& hub) { Bridge(source)->Attach(hub); }

void CSmartPricingPage::StopWatch(Source source) { Bridge(source)->Detach(); }

bool CSmartPricingPage::Watching(Source source) const { return m_bridges[static_cast<int>(source)]->Attached(); }

// Only the smart source ends through EndRun; rank and price tasks end directly with their text.
void CSmartPricingPage::OnTaskFinished(Source source, const kav::TaskFinished& end) {
    switch (source) {
        case Source::Smart: {
            // A stop from the page ends the run itself; anything else (a load error) ends it here.
            if (m_stopping || !Watching(Source::Smart)) return;
            // The flag blocks a repeated finished event until OnRunEnd clears it again.
            m_stopping = true;
            RunThenCallback(
                this, [] { return CSmartTiaoJia::Instance().EndRun(); }, [this](int final) { OnRunEnd(final); });
            return;
        }
        case Source::Rank:
        case Source::Price: {
            ApplyQueuedUpdates();
            // A rank query reports the ranking core's last error text, a price task the event's
            // own message; that text is shown, told and emitted.
            const QString text = source == Source::Rank ? Q(CMainEngine::Instance().Task<CRankingCore>().GetLastError())
                                                        : Q(end.message);
            EndTask(source, text, text);
            emit taskEnded(text);
            return;
        }
    }
}

void CSmartPricingPage::EndTask(Source source, const QString& status, const QString& told) {
    StopWatch(source);
    m_progressText = status;
    // -1 hides the progress bar in ShowProgressLine and UpdateButtons.
    m_progressValue = -1;
    UpdateButtons();
    if (!status.isEmpty()) emit statusTip(status);
    if (!told.isEmpty()) Tell(told);
}

void CSmartPricingPage::ApplyQueuedUpdates() {
    // Each of the three bridges is flushed, then the line is redrawn because flushed progress may
    // have changed m_progressText.
    for (CTaskEventBridge* bridge : m_bridges) bridge->Flush();
    ShowProgressLine();
}

void CSmartPricingPage::AppendLog(const QStringList& lines) {
    m_logLines << lines;
    while (m_logLines.size() > 2000) m_logLines.removeFirst();
    m_ui->richedit_smart_tjinfo->appendPlainText(lines.join('\n'));
}

void CSmartPricingPage::ShowProgress(Source source, const kav::TaskProgress& progress) {
    // Price tasks get no prefix.
    const QString what = source == Source::Smart  ? QStringLiteral("正在调价：")
                         : source == Source::Rank ? QStringLiteral("正在查询排名：")
                                                  : QString();
    // Without a text the counts are shown: done 7 of total 20 reads "正在调价：7 / 20" and the bar gets
    // 7*100/20 = 35; a total of 0 gives 0.
    m_progressText = progress.text.empty() ? what + QStringLiteral("%1 / %2").arg(progress.done).arg(progress.total)
                                           : what + Q(progress.text);
    m_progressValue = progress.total > 0 ? static_cast<int>(progress.done * 100 / progress.total) : 0;
    emit statusTip(m_progressText);
    ShowProgressLine();
}

void CSmartPricingPage::ShowProgressLine() {
    m_ui->label_smart_progress->setText(m_progressText);
    m_ui->progress_smart->setVisible(m_progressValue >= 0);
    if (m_progressValue >= 0) m_ui->progress_smart->setValue(m_progressValue);
}

QString CSmartPricingPage::ProgressText() const { return m_progressText; }
int CSmartPricingPage::ProgressValue() const { return m_progressValue; }
QStringList CSmartPricingPage::LogLines() const { return m_logLines; }

void CSmartPricingPage::UpdateButtons() {
    // With no account started the smart state stays idle and rank and price count as not busy.
    const bool started = CMainEngine::Instance().IsAccountStarted();
    int smartState = TJENGINE_IDLE;
    bool rank = false, price = false;
    if (started) {
        smartState = CSmartTiaoJia::Instance().GetState();
        // A rank or price task counts as busy while the engine says so or while the page still
        // watches its events.
        rank = CMainEngine::Instance().Task<CRankingCore>().GetRankState() == RANK_RUNNING || Watching(Source::Rank);
        price = CModifyPrice::Instance().GetState() == PRICE_RUNNING ||
                CRestorePrice::Instance().GetState() == PRICE_RUNNING || Watching(Source::Price);
    }
    const bool running = smartState == TJENGINE_RUNNING;
    const bool paused = smartState == TJENGINE_PAUSED;
    // Pause and stop need the page's own bridge attached; start stays enabled while the page owns
    // no run, or to resume a paused one.
    const bool runOwned = Watching(Source::Smart);
    m_ui->btn_smart_start->setEnabled(!runOwned || paused);
    m_ui->btn_smart_pause->setEnabled(runOwned && running);
    m_ui->btn_smart_stop->setEnabled(runOwned && (running || paused));
    m_ui->btn_smart_stopprice->setEnabled(price);
    m_ui->btn_smart_ranking->setEnabled(!rank);
    m_ui->btn_smart_ranking_stop->setEnabled(rank);
    // A paused owned run replaces whatever progress text was there.
    if (runOwned && paused) m_progressText = QStringLiteral("调价已暂停");
    m_ui->label_smart_progress->setText(m_progressText);
    m_ui->progress_smart->setVisible(m_progressValue >= 0);
}

}  // namespace kav::ui
