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

constexpr const char* kStrategyFileFilter = "所有文件(*.celv;*.CELV) (*.celv *.CELV)";

struct MenuItem {
    const char* name;
    const char* text;
};
// The list's context menu and the "更多功能" menu, in their layouts' order (nullptr: a separator).
const MenuItem kContextItems[] = {
    {"smart_copyword", "复制关键词"},
    {"smart_exportword", "导出关键词"},
    {"smart_tjlog", "查看调价日志"},
    {nullptr, nullptr},
    {"smart_setcelv", "设置策略"},
    {"smart_delcelv", "删除策略"},
    {"smart_modifyprice", "修改出价"},
    {"smart_restoreprice", "还原出价"},
    {nullptr, nullptr},
    {"smart_ranking", "查询排名"},
    {"smart_rankingstop", "停止查询排名"},
    {nullptr, nullptr},
    {"smart_addmonitorword", "添加到监控"},
    {"smart_settag", "设置分组"},
    {"smart_deltag", "删除分组"},
    {nullptr, nullptr},
    {"smart_gaojisearch", "高级搜索"},
    {"smart_beifencelv", "备份策略"},
    {"smart_huifucelv", "恢复策略"},
};
const MenuItem kMoreItems[] = {
    {"smart_exportword", "导出关键词"}, {"smart_gaojisearch", "高级搜索"}, {nullptr, nullptr},
    {"smart_beifencelv", "备份策略"},   {"smart_huifucelv", "恢复策略"},
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------------------------------------
CSmartPricingPage::CSmartPricingPage(QWidget* parent)
    : CPageBase(parent), m_ui(std::make_unique<Ui::CSmartPricingPage>()) {
    m_ui->setupUi(this);
    m_leftHost = m_ui->left_panel;
    m_list = m_ui->list_smartpricing_keyword;
    SetUpList();

    for (QPushButton* b : findChildren<QPushButton*>()) {
        const QString name = b->objectName();
        if (name == "btn_smart_more") {
            connect(b, &QPushButton::clicked, this,
                    [this, b] { MoreMenu()->popup(b->mapToGlobal(QPoint(0, b->height()))); });
        } else if (kav::RouteCommand(kav::KeywordPageKind::Smart, name.toStdString()) != kav::PageCommand::None) {
            connect(b, &QPushButton::clicked, this, [this, name] { RunCommand(name); });
        }
    }
    connect(m_ui->btn_smart_rehearse, &QPushButton::clicked, this, &CSmartPricingPage::Rehearse);
    connect(m_ui->edit_smart_search_wordone, &QLineEdit::returnPressed, this, [this] { NameSearch(); });
    connect(m_ui->opt_smart_jingque, &QCheckBox::toggled, this, [this] { NameSearch(); });

    // The engines' events: rows, log lines and progress in batches, run states and ends at once.
    for (Source source : {Source::Smart, Source::Rank, Source::Price}) {
        auto* bridge = new CTaskEventBridge(this);
        m_bridges[static_cast<int>(source)] = bridge;
        connect(bridge, &CTaskEventBridge::rowsChanged, this, [this](const std::vector<STRUCT_UPDATE_LISTITEM>& items) {
            m_model->RowsChanged(m_logic.ApplyUpdates(items));
        });
        connect(bridge, &CTaskEventBridge::logLines, this, &CSmartPricingPage::AppendLog);
        connect(bridge, &CTaskEventBridge::progress, this,
                [this, source](const kav::TaskProgress& p) { ShowProgress(source, p); });
        connect(bridge, &CTaskEventBridge::runStateChanged, this, &CSmartPricingPage::UpdateButtons);
        connect(bridge, &CTaskEventBridge::finished, this,
                [this, source](const kav::TaskFinished& end) { OnTaskFinished(source, end); });
    }
    m_noticeTimer.setObjectName("noticeClearTimer");
    m_noticeTimer.setSingleShot(true);
    m_noticeTimer.setInterval(3000);
    connect(&m_noticeTimer, &QTimer::timeout, m_ui->label_smart_notice, &QLabel::clear);
    m_ui->richedit_smart_tjinfo->setMaximumBlockCount(2000);
    // Downloads, restored strategies and monitoring changes elsewhere change these rows.
    connect(&CUiEvents::Instance(), &CUiEvents::accountDataChanged, this, &CSmartPricingPage::ReloadList);
    connect(&CUiEvents::Instance(), &CUiEvents::keywordsChanged, this, &CSmartPricingPage::ReloadList);
    // A large account shows its first screen at once; the rest arrives on the list's own thread.
    m_logic.SetFirstScreen(kFirstScreenRows);
    m_logic.SetLoadListener([this](int, bool complete) {
        QMetaObject::invokeMethod(
            this, [this, complete] { RowsArrived(complete); }, Qt::QueuedConnection);
    });
    UpdateButtons();
    UpdateRowCounter();
}

CSmartPricingPage::~CSmartPricingPage() {
    // The list's loader tells nobody any more; engines stop calling the page before it goes.
    m_logic.SetLoadListener({});
    for (CTaskEventBridge* bridge : m_bridges) bridge->Detach();
}

void CSmartPricingPage::SetUpList() {
    m_model = new CKeywordListModel(m_logic, {}, m_list);  // the list owns its model
    m_list->setModel(m_model);
    const auto& cols = m_logic.Columns();
    for (size_t i = 0; i < cols.size(); ++i) {
        const int c = static_cast<int>(i);
        m_list->setColumnWidth(c, cols[i].width);
        m_list->SetSortable(c, cols[i].sort != kav::ColumnSort::None);
        if (cols[i].field == kav::KeywordField::Check) m_list->SetColumnKind(c, CKeywordListView::CheckBox);
    }
    connect(m_list, &CKeywordListView::checksChanged, this, &CSmartPricingPage::UpdateRowCounter);
    connect(m_list, &CKeywordListView::sortRequested, this, &CSmartPricingPage::OnSort);
    connect(m_list, &CKeywordListView::cellDoubleClicked, this,
            [this](int column, int row, int, int) { OnDoubleClick(column, row); });
    connect(m_list, &CKeywordListView::contextMenuRequested, this, &CSmartPricingPage::OnContextMenu);
}

QString CSmartPricingPage::DbPath() const {
    return CMainEngine::Instance().IsAccountStarted() ? Q(CMainEngine::Instance().AccountDbPath()) : QString();
}

bool CSmartPricingPage::RequireAccount() {
    const kav::RunStartPlan gate = kav::CheckRunGate(kav::ReadRunConditions(CMainEngine::Instance(), false));
    if (gate.verdict != kav::RunStart::NoAccount) return true;
    Tell(Q(gate.message));
    return false;
}

int CSmartPricingPage::Ask(const QString& text, const QString& caption) {
    return CMessageBox::Show(window(), text, caption, 0, CMessageBox::OkCancel);
}

void CSmartPricingPage::Tell(const QString& text, const QString& caption) {
    CMessageBox::Show(window(), text, caption);
}

void CSmartPricingPage::AccountStarted(const QString& account) {
    Q_UNUSED(account);
    m_logLines.clear();
    m_ui->richedit_smart_tjinfo->clear();
    m_progressText.clear();
    m_progressValue = -1;
    // Nothing of the previous account stays: its rows, ticks, trees' filter and searches, its
    // statistics and its keywords' bid log windows.
    m_logic.ResetForAccount();
    if (CBidStatisticsWnd* stats = StatisticsWindow(window(), false)) stats->AccountStarted();
    CloseBidLogWindows();
    m_model->UncheckAll();
    m_model->Reset();
    m_ui->edit_smart_search_wordone->clear();
    m_ui->label_smart_notice->clear();
    UpdateSearchBox();
    UpdateRowCounter();
    ReloadList();
    UpdateButtons();
}

void CSmartPricingPage::PageShown() { UpdateButtons(); }

void CSmartPricingPage::ApplyPageSkin(int skin) {
    // The list's colours come with the main window's skin section, by the list's name.
    m_list->SetSkin(skin);
    if (m_contextMenu) m_contextMenu->setStyleSheet({});
}

// --- list --------------------------------------------------------------------------------------

void CSmartPricingPage::ReloadList() {
    std::string err;
    const uint64_t loads = m_logic.LoadCount();
    if (!m_logic.Load(DbPath().toStdString(), "", "", &err)) {
        if (!err.empty()) emit statusTip(Q(err));
    }
    // The ticks stay with their keywords (a strategy just set, then "开始调价" on the same words).
    if (m_logic.LoadCount() != loads) m_model->Reset();
    m_shownRowSets = m_logic.LoadCount();
    UpdateSearchBox();
    UpdateRowCounter();
}

void CSmartPricingPage::RowsArrived(bool complete) {
    if (m_logic.LoadCount() != m_shownRowSets) {
        // The rows were sorted once the last one was in (or another load began): show them anew.
        m_model->Reset();
        m_shownRowSets = m_logic.LoadCount();
    } else {
        m_model->Grow();
        if (complete) m_model->AllChanged();  // row updates that waited for the last row
    }
    UpdateRowCounter();
}

std::vector<std::string> CSmartPricingPage::CheckedIds() const { return m_model->CheckedIds(); }

void CSmartPricingPage::UpdateRowCounter() {
    m_ui->label_smart_xtp_rowcount->setText(Q(m_logic.RowCounterText(m_model->Checks())));
}

void CSmartPricingPage::UpdateSearchBox() {
    const kav::KeywordFilter f = m_logic.Filter();
    const bool search = f.HasSearch();
    m_ui->btn_smart_gaoji_text->setVisible(search);
    m_ui->btn_smart_close_gaoji->setVisible(search);
    if (search) m_ui->btn_smart_gaoji_text->setText(Q(f.searchType + " " + f.searchAction + " " + f.searchValue));
}

void CSmartPricingPage::OnSort(int column, int direction) {
    std::string err;
    const uint64_t loads = m_logic.LoadCount();
    if (!m_logic.HeaderClick(DbPath().toStdString(), column, direction == SortDescending, nullptr, &err)) {
        if (!err.empty()) emit statusTip(Q(err));
        return;
    }
    m_shownRowSets = m_logic.LoadCount();
    // The ticks move with their keywords either way.
    if (m_logic.LoadCount() != loads)
        m_model->Reset();  // a database sort loaded the rows again
    else if (m_logic.Columns()[static_cast<size_t>(column)].sort == kav::ColumnSort::Memory)
        m_model->Reordered();
    UpdateRowCounter();
}

void CSmartPricingPage::OnDoubleClick(int column, int row) {
    std::string text, notice;
    if (!m_logic.CopyCell(row, column, &text, &notice)) return;
    QApplication::clipboard()->setText(Q(text));
    ShowNotice(Q(notice));
}

void CSmartPricingPage::ShowNotice(const QString& text) {
    m_ui->label_smart_notice->setText(text);
    m_noticeTimer.start();
    emit statusTip(text);
}

QString CSmartPricingPage::Notice() const { return m_ui->label_smart_notice->text(); }

void CSmartPricingPage::OnContextMenu(int row, int column, const QPoint& globalPos) {
    // The request carries the row and column as the main window's list menus expect them.
    const std::string request = kav::CKeywordPageLogic::ContextMenuRequest(row, column);
    QMenu* menu = ContextMenu();
    menu->setProperty("request", Q(request));
    m_menuRow = row;
    // Below the row, above it when the menu would leave the screen.
    QPoint at = globalPos;
    if (const QScreen* s = QApplication::screenAt(globalPos)) {
        const QSize size = menu->sizeHint();
        if (at.y() + size.height() > s->availableGeometry().bottom()) at.ry() -= size.height();
    }
    menu->popup(at);
}

QMenu* CSmartPricingPage::ContextMenu() {
    if (!m_contextMenu) {
        m_contextMenu = new QMenu(this);
        m_contextMenu->setObjectName("smart_xtp_menu");
        for (const MenuItem& it : kContextItems) {
            if (!it.name) {
                m_contextMenu->addSeparator();
                continue;
            }
            QAction* a = m_contextMenu->addAction(QString::fromUtf8(it.text));
            a->setObjectName(it.name);
            const QString name = it.name;
            // Run once the menu has closed, so that a command's own box does not open over it.
            connect(a, &QAction::triggered, this, [this, name] {
                const int row = m_menuRow;
                QMetaObject::invokeMethod(
                    this, [this, name, row] { RunCommand(name, row); }, Qt::QueuedConnection);
            });
        }
    }
    return m_contextMenu;
}

QMenu* CSmartPricingPage::MoreMenu() {
    if (!m_moreMenu) {
        m_moreMenu = new QMenu(this);
        m_moreMenu->setObjectName("smart_more_menu");
        for (const MenuItem& it : kMoreItems) {
            if (!it.name) {
                m_moreMenu->addSeparator();
                continue;
            }
            QAction* a = m_moreMenu->addAction(QString::fromUtf8(it.text));
            a->setObjectName(it.name);
            const QString name = it.name;
            connect(a, &QAction::triggered, this, [this, name] {
                QMetaObject::invokeMethod(
                    this, [this, name] { RunCommand(name); }, Qt::QueuedConnection);
            });
        }
    }
    return m_moreMenu;
}

// --- commands ----------------------------------------------------------------------------------

void CSmartPricingPage::RunCommand(const QString& name, int row) {
    using C = kav::PageCommand;
    const C command = kav::RouteCommand(kav::KeywordPageKind::Smart, name.toStdString());
    if (command == C::None) return;
    if (!RequireAccount()) return;
    switch (command) {
        case C::SmartStart:
            return StartBidding();
        case C::SmartPause:
            return PauseBidding();
        case C::SmartStop:
            return StopBidding();
        case C::SetStrategy:
            return SetStrategy();
        case C::DeleteStrategy:
            return DeleteStrategy();
        case C::ModifyPrice:
            return ModifyPrice();
        case C::RestorePrice:
            return RestorePrice();
        case C::StopPrice:
            return StopPrice();
        case C::QueryRank:
            return QueryRank();
        case C::StopRank:
            return StopRank();
        case C::SetTag:
            return SetWordTag(this);
        case C::DeleteTag:
            return RemoveWordTag(this);
        case C::AddMonitorWords:
            return AddMonitorWords();
        case C::ExportWords:
            return ExportWords();
        case C::BidLog:
            return OpenBidLog(row);
        case C::AdvancedSearch:
            return OpenAdvancedSearch(this);
        case C::ClearAdvancedSearch:
            return ClearAdvancedSearch();
        case C::BackupStrategies:
            return BackupStrategies();
        case C::RestoreStrategies:
            return RestoreStrategies();
        case C::Statistics:
            return OpenStatistics(m_list);
        case C::NameSearch:
            return NameSearch();
        case C::CopyWords:
            return CopyWords();
        default:
            return;
    }
}

void CSmartPricingPage::NameSearch() {
    kav::KeywordFilter f = m_logic.Filter();
    f.name = m_ui->edit_smart_search_wordone->text().trimmed().toStdString();
    f.exact = m_ui->opt_smart_jingque->isChecked();
    m_logic.SetFilter(f);
    ReloadList();
}

void CSmartPricingPage::ClearAdvancedSearch() {
    kav::KeywordFilter f = m_logic.Filter();
    f.searchAction.clear();
    f.searchType.clear();
    f.searchValue.clear();
    m_logic.SetFilter(f);
    ReloadList();
}

void CSmartPricingPage::CopyWords() {
    std::string text, message;
    if (!m_logic.CopyWordsText(m_model->Checks(), &text, &message)) {
        Tell(Q(message));
        return;
    }
    QApplication::clipboard()->setText(Q(text));
}

void CSmartPricingPage::OpenBidLog(int row) {
    kav::STRUCT_TJLOG_KEYWORD keyword;
    std::string message;
    if (row < 0) {
        // From a button: the first ticked keyword.
        const std::vector<int> rows = m_list->CheckedRows();
        row = rows.empty() ? -1 : rows.front();
    }
    const std::string link = row < 0 ? std::string() : "row=" + std::to_string(row);
    if (!m_logic.BidLogKeyword(link, &keyword, &message)) {
        Tell(Q(message));
        return;
    }
    kav::ui::OpenBidLog(window(), keyword);
}

void CSmartPricingPage::ExportWords() {
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        Tell("请先选择要导出的关键词！");
        return;
    }
    const std::string dbPath = DbPath().toStdString();
    RunExport(window(), kav::kExportSmartKeywords, Q(CMainEngine::Instance().AccountName()),
              [dbPath, ids]() -> std::unique_ptr<kav::CExportRows> {
                  auto rows = std::make_unique<kav::CTableRows>();
                  std::string err;
                  if (!kav::LoadKeywordExportRows(dbPath, kav::kExportSmartKeywords, ids, false, rows.get(), &err))
                      return nullptr;
                  return rows;
              });
}

// --- smart bidding -----------------------------------------------------------------------------

void CSmartPricingPage::StartBidding() {
    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    const std::vector<std::string> chosen = CheckedIds();
    std::vector<bool> hasStrategy;
    for (const std::string& id : chosen) {
        kav::STRUCT_SMARTLIST row;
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
    const std::vector<std::string>& ids = plan.ids;

    m_runIds = ids;
    m_stopping = false;
    // Pause and stop follow once the engine runs (UpdateButtons).
    m_ui->btn_smart_start->setEnabled(false);
    m_runStart = static_cast<int64_t>(std::time(nullptr));
    m_runEnd = 0;
    m_logLines.clear();
    m_ui->richedit_smart_tjinfo->clear();
    m_progressText = QStringLiteral("正在调价：已完成 0 / %1 个关键词").arg(ids.size());
    m_progressValue = 0;
    StartWatch(Source::Smart, smart.Events());
    // The chosen rows show that they wait for their turn; marked before the engine starts, so that
    // a fast run's own statuses are never overwritten by this mark.
    m_model->RowsChanged(m_logic.ApplyUpdates(kav::WaitingMarks(ids)));
    const std::string dbPath = DbPath().toStdString();
    struct StartResult {
        bool started = false;
        std::string err;
    };
    RunThenCallback(
        this,
        [dbPath, ids] {
            StartResult r;
            if (!kav::PrepareSmartRun(dbPath, ids, &r.err)) return r;
            CSmartTiaoJia& run = CSmartTiaoJia::Instance();
            r.started = run.Start();
            if (!r.started) r.err = run.PageMessage();
            return r;
        },
        [this, ids](const StartResult& r) {
            if (!r.started) {
                StopWatch(Source::Smart);
                m_model->RowsChanged(m_logic.ApplyUpdates(kav::ClearedMarks(ids)));
                m_runIds.clear();
                m_progressText.clear();
                m_progressValue = -1;
                UpdateButtons();
                Tell(Q(r.err.empty() ? std::string(kav::kMsgBidStartFailed) : r.err));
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
    filter.allPlans = true;
    m_logic.SetFilter(filter);
    ReloadList();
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
    if (smart.GetState() != TJENGINE_RUNNING) return;
    smart.Pause();
    UpdateButtons();
}

void CSmartPricingPage::StopBidding() {
    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    const int state = smart.GetState();
    if (state != TJENGINE_RUNNING && state != TJENGINE_PAUSED) return;
    m_stopping = true;
    smart.Stop();
    // The run ends its waiting keywords; the engine is idle again afterwards.
    const std::optional<int> final =
        CBusyBox::Run(window(), "正在为您停止调价，请稍等....", [] { return CSmartTiaoJia::Instance().EndRun(); });
    if (final) OnRunEnd(*final);
}

void CSmartPricingPage::OnRunEnd(int finalState) {
    ApplyQueuedUpdates();
    StopWatch(Source::Smart);
    m_stopping = false;
    // Rows still waiting for their turn were never reached.
    m_model->RowsChanged(m_logic.ApplyUpdates(kav::UnreachedMarks(m_logic, m_runIds)));
    m_runIds.clear();
    m_runEnd = static_cast<int64_t>(std::time(nullptr));
    if (CBidStatisticsWnd* stats = StatisticsWindow(window(), false)) stats->RunEnded(m_runEnd);
    const QString message = finalState == TJENGINE_LOAD_ERROR ? kav::kMsgBidLoadError
                            : finalState == TJENGINE_FINISHED ? kav::kMsgBidFinished
                                                              : kav::kMsgBidStopped;
    m_progressText = message;
    m_progressValue = -1;
    UpdateButtons();
    emit statusTip(message);
    Tell(message);
    emit runEnded(finalState);
}

// --- strategies --------------------------------------------------------------------------------

void CSmartPricingPage::SetStrategy() {
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        Tell("请先选择要设置策略的关键词！");
        return;
    }
    const std::string dbPath = DbPath().toStdString();
    std::vector<kav::StrategyTarget> targets;
    std::string err;
    if (!kav::LoadStrategyTargets(dbPath, ids, &targets, &err)) {
        Tell(kav::kMsgStrategySaveFailed);
        return;
    }
    // One keyword with a strategy opens with that strategy.
    std::string prefill;
    if (ids.size() == 1) {
        kav::STRUCT_SMARTLIST row;
        if (m_logic.RowAt(m_logic.FindRow(ids.front()), &row) && !m_logic.Text(row.strategy).empty())
            prefill = ids.front();
    }
    CStrategyWnd w(window(), dbPath, std::move(targets), prefill);
    w.CenterOver(window());
    if (w.exec() == BoxOk) ReloadList();
}

void CSmartPricingPage::DeleteStrategy() {
    if (const std::string refusal = CMainEngine::Instance().CheckDeleteStrategies(); !refusal.empty()) {
        Tell(Q(refusal));
        return;
    }
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        Tell("请先选择要删除策略的关键词！");
        return;
    }
    if (Ask(QStringLiteral("将删除选中的<c #DC4B38> %1 </c>个关键词的策略，确定继续吗？").arg(ids.size())) != BoxOk)
        return;
    const std::string dbPath = DbPath().toStdString();
    const std::optional<bool> ok = CBusyBox::Run(window(), "正在删除所选关键词的策略，请稍等....", [dbPath, ids] {
        std::string err;
        return kav::DeleteStrategies(dbPath, ids, &err);
    });
    if (!ok) return;
    Tell(*ok ? kav::kMsgStrategyDeleted : kav::kMsgStrategyDeleteFailed);
    if (*ok) ReloadList();
}

void CSmartPricingPage::BackupStrategies() {
    if (CMessageBox::Show(window(), "我们将备份所有关键词的策略，确定要执行此操作吗？", "备份策略", 0,
                          CMessageBox::OkCancel) != BoxOk)
        return;
    const std::string dbPath = DbPath().toStdString();
    const int count = kav::StrategyCount(dbPath);
    if (count < 0) {
        Tell("无法读取账户数据库，请重试或者联系我们！");
        return;
    }
    if (count == 0) {
        Tell("您还没有设置任何策略，无法备份！");
        return;
    }
    const QString proposed = Q(kav::StrategyBackupFileName(kav::kDisplayTitle, CMainEngine::Instance().AccountName(),
                                                           static_cast<int64_t>(std::time(nullptr))));
    const QString path = ChooseSaveFile(window(), "备份策略", proposed, kStrategyFileFilter);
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
    if (path.isNull()) return;
    if (path.isEmpty()) {
        Tell("无法定位想要恢复的策略文件！");
        return;
    }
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
    if (w.exec() != BoxOk) return;
    CModifyPrice& core = CModifyPrice::Instance();
    core.SetChange(w.Mode(), w.Value());
    StartWatch(Source::Price, core.Events());
    if (!core.StartForKeywords(ids)) {
        StopWatch(Source::Price);
        Tell("正在提交出价，请任务完成后再操作！");
        return;
    }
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
    const STRUCT_RANKING_PARAM param = w.Param();
    CRankingCore& core = CMainEngine::Instance().Task<CRankingCore>();
    StartWatch(Source::Rank, core.Events());
    const std::string dbPath = DbPath().toStdString();
    m_progressText = QStringLiteral("正在查询排名：0 / %1").arg(ids.size());
    m_progressValue = 0;
    m_ui->btn_smart_ranking->setEnabled(false);
    RunThenCallback(
        this,
        [dbPath, ids, param] {
            std::string err;
            if (CRankingCore::PrepareRankQuery(dbPath, ids, param.device, &err))
                err.clear();
            else if (err.empty())
                err = "查询排名时发生错误[0x002]！";
            return err;
        },
        [this, ids, param](const std::string& err) {
            if (!err.empty()) {
                StopWatch(Source::Rank);
                m_progressText.clear();
                m_progressValue = -1;
                UpdateButtons();
                Tell(Q(err));
                return;
            }
            // The rank cells of the chosen rows wait for their query.
            std::vector<STRUCT_UPDATE_LISTITEM> items;
            for (const auto& id : ids) {
                if (param.device != 2) items.push_back(kav::RankItem(id, 1, kav::kMsgWaiting));
                if (param.device != 1) items.push_back(kav::RankItem(id, 2, kav::kMsgWaiting));
            }
            m_model->RowsChanged(m_logic.ApplyUpdates(items));
            CRankingCore& ranks = CMainEngine::Instance().Task<CRankingCore>();
            if (!ranks.StartRankQuery(param)) {
                StopWatch(Source::Rank);
                m_progressText.clear();
                m_progressValue = -1;
                Tell("查询排名时发生错误[0x002]！");
            }
            UpdateButtons();
        });
}

void CSmartPricingPage::StopRank() {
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
    Tell(Q(result->message.empty() ? std::string("添加监控词时发生错误！") : result->message));
    // Both keyword lists load again: the words moved to the monitor page.
    emit CUiEvents::Instance().keywordsChanged();
}

// --- engine events -----------------------------------------------------------------------------

void CSmartPricingPage::StartWatch(Source source, kav::TaskEventHub& hub) { Bridge(source)->Attach(hub); }

void CSmartPricingPage::StopWatch(Source source) { Bridge(source)->Detach(); }

bool CSmartPricingPage::Watching(Source source) const { return m_bridges[static_cast<int>(source)]->Attached(); }

void CSmartPricingPage::OnTaskFinished(Source source, const kav::TaskFinished& end) {
    switch (source) {
        case Source::Smart: {
            // A stop from the page ends the run itself; anything else (a load error) ends it here.
            if (m_stopping || !Watching(Source::Smart)) return;
            m_stopping = true;
            RunThenCallback(
                this, [] { return CSmartTiaoJia::Instance().EndRun(); }, [this](int final) { OnRunEnd(final); });
            return;
        }
        case Source::Rank:
        case Source::Price: {
            ApplyQueuedUpdates();
            StopWatch(source);
            const QString text = source == Source::Rank ? Q(CMainEngine::Instance().Task<CRankingCore>().GetLastError())
                                                        : Q(end.message);
            m_progressText = text;
            m_progressValue = -1;
            UpdateButtons();
            emit statusTip(text);
            Tell(text);
            emit taskEnded(text);
            return;
        }
    }
}

void CSmartPricingPage::ApplyQueuedUpdates() {
    for (CTaskEventBridge* bridge : m_bridges) bridge->Flush();
    ShowProgressLine();
}

void CSmartPricingPage::AppendLog(const QStringList& lines) {
    m_logLines << lines;
    while (m_logLines.size() > 2000) m_logLines.removeFirst();
    m_ui->richedit_smart_tjinfo->appendPlainText(lines.join('\n'));
}

void CSmartPricingPage::ShowProgress(Source source, const kav::TaskProgress& progress) {
    const QString what = source == Source::Smart  ? QStringLiteral("正在调价：")
                         : source == Source::Rank ? QStringLiteral("正在查询排名：")
                                                  : QString();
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
    const bool started = CMainEngine::Instance().IsAccountStarted();
    int smartState = TJENGINE_IDLE;
    bool rank = false, price = false;
    if (started) {
        smartState = CSmartTiaoJia::Instance().GetState();
        rank = CMainEngine::Instance().Task<CRankingCore>().GetRankState() == RANK_RUNNING || Watching(Source::Rank);
        price = CModifyPrice::Instance().GetState() == PRICE_RUNNING ||
                CRestorePrice::Instance().GetState() == PRICE_RUNNING || Watching(Source::Price);
    }
    const bool running = smartState == TJENGINE_RUNNING;
    const bool paused = smartState == TJENGINE_PAUSED;
    const bool runOwned = Watching(Source::Smart);
    m_ui->btn_smart_start->setEnabled(!runOwned || paused);
    m_ui->btn_smart_pause->setEnabled(runOwned && running);
    m_ui->btn_smart_stop->setEnabled(runOwned && (running || paused));
    m_ui->btn_smart_stopprice->setEnabled(price);
    m_ui->btn_smart_ranking->setEnabled(!rank);
    m_ui->btn_smart_ranking_stop->setEnabled(rank);
    if (runOwned && paused) m_progressText = QStringLiteral("调价已暂停");
    m_ui->label_smart_progress->setText(m_progressText);
    m_ui->progress_smart->setVisible(m_progressValue >= 0);
}

}  // namespace kav::ui
