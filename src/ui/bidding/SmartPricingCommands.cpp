// CSmartPricingPage: the commands on the ticked keywords (strategies, bid changes, ranks, monitoring).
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

// Filter for the backup and restore file dialogs. It lists both the lower-case and the upper-case
// extension, so files of either spelling show.
constexpr const char* kStrategyFileFilter = "所有文件(*.celv;*.CELV) (*.celv *.CELV)";
// Converts a std::string to a QString with QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// --- strategies --------------------------------------------------------------------------------

void CSmartPricingPage::SetStrategy() {
    const std::vector<std::string> ids = CheckedIds();
    // Every command on ticked keywords starts the same way: with no ticks it shows a message and
    // stops before touching the database.
    if (ids.empty()) {
        Tell("请先选择要设置策略的关键词！");
        return;
    }
    const std::string dbPath = DbPath().toStdString();
    std::vector<kav::StrategyTarget> targets;
    std::string err;
    // When the targets do not load, the text in err is dropped and the page shows the fixed
    // strategy-failure message instead.
    if (!kav::LoadStrategyTargets(dbPath, ids, &targets, &err)) {
        Tell(kav::kMsgStrategySaveFailed);
        return;
    }
    // One keyword with a strategy opens with that strategy.
    std::string prefill;
    // Only a single ticked keyword can prefill the window. FindRow gives its row, RowAt copies it,
    // and a non-empty strategy text passes the id on. With two or more ticks the window opens with
    // no prefill.
    if (ids.size() == 1) {
        kav::STRUCT_SMARTLIST row;
        if (m_logic.RowAt(m_logic.FindRow(ids.front()), &row) && !m_logic.Text(row.strategy).empty())
            prefill = ids.front();
    }
    CStrategyWnd w(window(), dbPath, std::move(targets), prefill);
    w.CenterOver(window());
    // The list reloads only when the window closes with BoxOk, so cancelling leaves the shown rows
    // as they are.
    if (w.exec() == BoxOk) ReloadList();
}

void CSmartPricingPage::DeleteStrategy() {
    // The engine's refusal is checked before the ticks; an empty string means the deletion is
    // allowed.
    if (const std::string refusal = CMainEngine::Instance().CheckDeleteStrategies(); !refusal.empty()) {
        Tell(Q(refusal));
        return;
    }
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        Tell("请先选择要删除策略的关键词！");
        return;
    }
    // The confirmation shows the number of ticked keywords, for example 3 for three ticks.
    if (Ask(QStringLiteral("将删除选中的<c #DC4B38> %1 </c>个关键词的策略，确定继续吗？").arg(ids.size())) != BoxOk)
        return;
    const std::string dbPath = DbPath().toStdString();
    // The lambda holds its own copies of the path and the ids. CBusyBox::Run returns an empty
    // optional when it gives no result, and the page then returns without a message. The error
    // text from DeleteStrategies is not shown.
    const std::optional<bool> ok = CBusyBox::Run(window(), "正在删除所选关键词的策略，请稍等....", [dbPath, ids] {
        std::string err;
        return kav::DeleteStrategies(dbPath, ids, &err);
    });
    if (!ok) return;
    Tell(*ok ? kav::kMsgStrategyDeleted : kav::kMsgStrategyDeleteFailed);
    // The list reloads only after a successful deletion.
    if (*ok) ReloadList();
}

void CSmartPricingPage::BackupStrategies() {
    if (CMessageBox::Show(window(), "我们将备份所有关键词的策略，确定要执行此操作吗？", "备份策略", 0,
                          CMessageBox::OkCancel) != BoxOk)
        return;
    const std::string dbPath = DbPath().toStdString();
    // A negative count means the database could not be read, and zero means there are no
    // strategies to back up. Both cases stop before the save dialog opens.
    const int count = kav::StrategyCount(dbPath);
    if (count < 0) {
        Tell("无法读取账户数据库，请重试或者联系我们！");
        return;
    }
    if (count == 0) {
        Tell("您还没有设置任何策略，无法备份！");
        return;
    }
    // The proposed file name is built from the display title, the account name and the current
    // time in seconds.
    const QString proposed = Q(kav::StrategyBackupFileName(kav::kDisplayTitle, CMainEngine::Instance().AccountName(),
                                                           static_cast<int64_t>(std::time(nullptr))));
    const QString path = ChooseSaveFile(window(), "备份策略", proposed, kStrategyFileFilter);
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty()) return;
    const std::string file = path.toStdString();
    const std::optional<bool> ok = CBusyBox::Run(window(), "正在执行备份策略操作，请稍等....",
                                                 [dbPath, file] { return WriteStrategyFile(dbPath, file); });
    if (!ok) return;
    Tell(*ok ? "备份策略成功，您随时可以恢复此备份！" : "备份策略失败，请重试！");
}

void CSmartPricingPage::RestoreStrategies() {
    if (const std::string refusal = CMainEngine::Instance().CheckRestoreStrategyBackup(); !refusal.empty()) {
        Tell(Q(refusal));
        return;
    }
    const QString path = ChooseOpenFile(window(), "恢复策略", kStrategyFileFilter);
    // A null path means the dialog was cancelled and returns quietly. A path that is empty but not
    // null gets the cannot-locate message instead.
    if (path.isNull()) return;
    if (path.isEmpty()) {
        Tell("无法定位想要恢复的策略文件！");
        return;
    }
    // The overwrite warning comes only after a file was chosen, so cancelling the dialog never
    // shows it.
    if (CMessageBox::Show(window(), "恢复策略将覆盖当前所有策略，确定要执行此操作吗？", "恢复策略", 0,
                          CMessageBox::OkCancel) != BoxOk)
        return;
    const std::string dbPath = DbPath().toStdString();
    const std::string file = path.toStdString();
    const std::optional<bool> ok = CBusyBox::Run(window(), "正在执行恢复策略操作，请稍等....",
                                                 [dbPath, file] { return ReadStrategyFile(dbPath, file); });
    if (!ok) return;
    Tell(*ok ? "恢复策略成功！" : "恢复策略失败，请重试！");
    // Every list of the account loads again, this one included.
    if (*ok && CMainEngine::Instance().IsAccountStarted()) emit CUiEvents::Instance().accountDataChanged();
}

// --- bid changes -------------------------------------------------------------------------------

void CSmartPricingPage::Rehearse() {
    // A rehearsal needs only ticked keywords, with no engine refusal check. The modal window gets
    // the engine's account database path and the ids, and the list does not reload afterwards.
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        Tell("请先选择要演练的关键词！");
        return;
    }
    CRehearsalWnd w(window(), CMainEngine::Instance().AccountDbPath(), ids);
    w.CenterOver(window());
    w.exec();
}

void CSmartPricingPage::ModifyPrice() {
    if (const std::string refusal = CMainEngine::Instance().CheckChangeBids(); !refusal.empty()) {
        Tell(Q(refusal));
        return;
    }
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        Tell("请先选择要修改出价的关键词！");
        return;
    }
    CModifyPriceWnd w(window(), static_cast<int>(ids.size()));
    w.CenterOver(window());
    // Only BoxOk continues. The window's mode and value are set on the singleton before the start.
    if (w.exec() != BoxOk) return;
    CModifyPrice& core = CModifyPrice::Instance();
    core.SetChange(w.Mode(), w.Value());
    // The watch is attached before the start, so the events the engine sends once it runs reach
    // the page. A refused start removes the watch again and shows the busy message.
    StartWatch(Source::Price, core.Events());
    if (!core.StartForKeywords(ids)) {
        StopWatch(Source::Price);
        Tell("正在提交出价，请任务完成后再操作！");
        return;
    }
    // Progress starts at 0 of the ticked count, for example "0 / 5". UpdateButtons then reflects
    // the running engine.
    m_progressText = QStringLiteral("正在修改出价：0 / %1").arg(ids.size());
    m_progressValue = 0;
    UpdateButtons();
}

void CSmartPricingPage::RestorePrice() {
    if (const std::string refusal = CMainEngine::Instance().CheckRestoreBids(); !refusal.empty()) {
        Tell(Q(refusal));
        return;
    }
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        Tell("请先选择要还原出价的关键词！");
        return;
    }
    if (Ask("确定将所选词的出价还原到原出价吗？") != BoxOk) return;
    // This is the same pattern as ModifyPrice but has no value to choose; the confirmation is the
    // only dialog.
    CRestorePrice& core = CRestorePrice::Instance();
    StartWatch(Source::Price, core.Events());
    if (!core.StartForKeywords(ids)) {
        StopWatch(Source::Price);
        Tell("正在提交出价，请任务完成后再操作！");
        return;
    }
    m_progressText = QStringLiteral("正在还原出价：0 / %1").arg(ids.size());
    m_progressValue = 0;
    UpdateButtons();
}

void CSmartPricingPage::StopPrice() {
    CModifyPrice& modify = CModifyPrice::Instance();
    CRestorePrice& restore = CRestorePrice::Instance();
    // Nothing happens unless one of the two engines is PRICE_RUNNING. StopPriceEngines is then
    // given both engines, so whichever one runs is stopped.
    if (modify.GetState() != PRICE_RUNNING && restore.GetState() != PRICE_RUNNING) return;
    CBusyBox::Run(window(), "正在为您停止出价，请稍等....", [] {
        kav::StopPriceEngines({&CModifyPrice::Instance(), &CRestorePrice::Instance()});
    });
}

// --- ranks -------------------------------------------------------------------------------------

void CSmartPricingPage::QueryRank() {
    if (const std::string refusal = CMainEngine::Instance().CheckQueryRanks(); !refusal.empty()) {
        Tell(Q(refusal));
        return;
    }
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        Tell("请先选择要查询排名的关键词！");
        return;
    }
    CRankQueryWnd w(window(), static_cast<int>(ids.size()));
    w.CenterOver(window());
    if (w.exec() != BoxOk) return;
    // The query parameters are taken from the dialog before it goes away and are captured by value
    // in both lambdas below.
    const STRUCT_RANKING_PARAM param = w.Param();
    CRankingCore& core = CMainEngine::Instance().Task<CRankingCore>();
    StartWatch(Source::Rank, core.Events());
    const std::string dbPath = DbPath().toStdString();
    m_progressText = QStringLiteral("正在查询排名：0 / %1").arg(ids.size());
    m_progressValue = 0;
    // The rank button stays disabled while the preparation runs. The callback ends either in
    // EndTask or in UpdateButtons.
    m_ui->btn_smart_ranking->setEnabled(false);
    RunThenCallback(
        this,
        [dbPath, ids, param] {
            std::string err;
            // Success clears err, so an empty string is the only success signal passed to the
            // callback. A failure that left no text gets the fixed error message.
            if (CRankingCore::PrepareRankQuery(dbPath, ids, param.device, &err))
                err.clear();
            else if (err.empty())
                err = "查询排名时发生错误[0x002]！";
            return err;
        },
        [this, ids, param](const std::string& err) {
            if (!err.empty()) {
                EndTask(Source::Rank, {}, Q(err));
                return;
            }
            // The rank cells of the chosen rows wait for their query.
            std::vector<STRUCT_UPDATE_LISTITEM> items;
            for (const auto& id : ids) {
                // device 1 marks only rank cell 1, device 2 only cell 2, and any other value marks
                // both. For example, device 0 with three ids gives six waiting items.
                if (param.device != 2) items.push_back(kav::RankItem(id, 1, kav::kMsgWaiting));
                if (param.device != 1) items.push_back(kav::RankItem(id, 2, kav::kMsgWaiting));
            }
            // ApplyUpdates returns the rows it changed, and only those are repainted.
            m_model->RowsChanged(m_logic.ApplyUpdates(items));
            CRankingCore& ranks = CMainEngine::Instance().Task<CRankingCore>();
            // The query starts only after the waiting marks are shown. If the start fails, the
            // task ends with the same error text as a failed preparation.
            if (!ranks.StartRankQuery(param))
                EndTask(Source::Rank, {}, QStringLiteral("查询排名时发生错误[0x002]！"));
            else
                UpdateButtons();
        });
}

void CSmartPricingPage::StopRank() {
    // Without a started account there is no task to ask. The query is stopped only while it is
    // RANK_RUNNING.
    if (!CMainEngine::Instance().IsAccountStarted()) return;
    CRankingCore& core = CMainEngine::Instance().Task<CRankingCore>();
    if (core.GetRankState() == RANK_RUNNING) core.StopRankQuery();
}

// --- monitoring --------------------------------------------------------------------------------

void CSmartPricingPage::AddMonitorWords() {
    if (const std::string refusal = CMainEngine::Instance().CheckAddMonitorFromBidding(); !refusal.empty()) {
        Tell(Q(refusal));
        return;
    }
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        Tell("请先选择要添加到监控中的关键词！");
        return;
    }
    const std::string dbPath = DbPath().toStdString();
    const std::optional<kav::MonitorAddResult> result = CBusyBox::Run(
        window(), "正在添加监控词，请稍等....", [dbPath, ids] { return kav::AddMonitorWords(dbPath, ids); });
    if (!result) return;
    // An empty message from the add falls back to a fixed error text.
    Tell(Q(result->message.empty() ? std::string("添加监控词时发生错误！") : result->message));
    // Both keyword lists load again: the words moved to the monitor page.
    emit CUiEvents::Instance().keywordsChanged();
}

}  // namespace kav::ui
