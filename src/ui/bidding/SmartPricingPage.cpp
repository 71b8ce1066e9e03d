/*
 * Hosts the smart pricing keyword list and routes every button, context menu and "more" menu
 * command by its object name through RouteCommand into RunCommand. The rows live in m_logic, and
 * m_model shows them and holds the ticks. Loading is incremental: the loader's listener queues
 * RowsArrived onto the page's thread, and comparing LoadCount with m_shownRowSets decides whether
 * the model resets or only grows. Engine events arrive through one CTaskEventBridge per source,
 * and application-wide signals reload the list.
 */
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
#include "ui/toolkit/CommandMenu.h"
#include "ui/toolkit/FileDialogs.h"
#include "ui/toolkit/KeywordListModel.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/toolkit/TaskEventBridge.h"
#include "ui_smart_pricing.h"

namespace kav::ui {

namespace {

// Each name is a command name that RouteCommand resolves, paired with its menu label.
const std::vector<CommandMenuItem> kContextItems = {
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
// The subset of commands offered by the "more" button.
const std::vector<CommandMenuItem> kMoreItems = {
    {"smart_exportword", "导出关键词"}, {"smart_gaojisearch", "高级搜索"}, {nullptr, nullptr},
    {"smart_beifencelv", "备份策略"},   {"smart_huifucelv", "恢复策略"},
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------------------------------------
CSmartPricingPage::CSmartPricingPage(QWidget* parent)
    : CPageBase(parent), m_ui(std::make_unique<Ui::CSmartPricingPage>()) {
    // m_list must be set before SetUpList, which attaches the model and the signals to it.
    m_ui->setupUi(this);
    m_leftHost = m_ui->left_panel;
    m_list = m_ui->list_smartpricing_keyword;
    SetUpList();

    // btn_smart_more pops up the more menu just below its own bottom-left corner. Any other button
    // is connected only when RouteCommand knows its name; unknown names stay unconnected here.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        const QString name = b->objectName();
        if (name == "btn_smart_more") {
            connect(b, &QPushButton::clicked, this,
                    [this, b] { MoreMenu()->popup(b->mapToGlobal(QPoint(0, b->height()))); });
        } else if (kav::RouteCommand(kav::KeywordPageKind::Smart, name.toStdString()) != kav::PageCommand::None) {
            connect(b, &QPushButton::clicked, this, [this, name] { RunCommand(name); });
        }
    }
    // The rehearse button calls Rehearse directly rather than going through RunCommand.
    connect(m_ui->btn_smart_rehearse, &QPushButton::clicked, this, &CSmartPricingPage::Rehearse);
    // Pressing Enter in the name box and toggling the exact option both rerun the name search.
    connect(m_ui->edit_smart_search_wordone, &QLineEdit::returnPressed, this, [this] { NameSearch(); });
    connect(m_ui->opt_smart_jingque, &QCheckBox::toggled, this, [this] { NameSearch(); });

    // The engines' events: rows, log lines and progress in batches, run states and ends at once.
    for (Source source : {Source::Smart, Source::Rank, Source::Price}) {
        // One bridge is created per source, stored by the source's index and parented to the page.
        // The destructor detaches every one of them.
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
    // A single-shot timer clears the notice 3 seconds after the last ShowNotice, because each
    // notice restarts it.
    m_noticeTimer.setObjectName("noticeClearTimer");
    m_noticeTimer.setSingleShot(true);
    m_noticeTimer.setInterval(3000);
    connect(&m_noticeTimer, &QTimer::timeout, m_ui->label_smart_notice, &QLabel::clear);
    // The log view keeps at most 2000 blocks, so older lines drop off the top.
    m_ui->richedit_smart_tjinfo->setMaximumBlockCount(2000);
    // Downloads, restored strategies and monitoring changes elsewhere change these rows.
    connect(&CUiEvents::Instance(), &CUiEvents::accountDataChanged, this, &CSmartPricingPage::ReloadList);
    connect(&CUiEvents::Instance(), &CUiEvents::keywordsChanged, this, &CSmartPricingPage::ReloadList);
    // A large account shows its first screen at once; the rest arrives on the list's own thread.
    m_logic.SetFirstScreen(kFirstScreenRows);
    // The listener is called from the loader's thread. The queued invoke runs RowsArrived on the
    // page's thread, and the count argument is ignored.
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
    // The model is parented to m_list, and m_list frees it.
    m_model = new CKeywordListModel(m_logic, {}, m_list);  // the list owns its model
    m_list->setModel(m_model);
    const auto& cols = m_logic.Columns();
    // Each column gets its width from the page logic, is sortable unless its sort is None, and the
    // check field is drawn as check boxes.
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
    // With no started account the path is an empty QString, and callers pass it on as it is.
    return CMainEngine::Instance().IsAccountStarted() ? Q(CMainEngine::Instance().AccountDbPath()) : QString();
}

bool CSmartPricingPage::RequireAccount() {
    const kav::RunStartPlan gate = kav::CheckRunGate(kav::ReadRunConditions(CMainEngine::Instance(), false));
    // Only the NoAccount verdict refuses here; every other verdict lets the command run.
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
    // The log, the progress and any start waiting for the load are cleared, so nothing of the
    // previous account triggers on the new rows.
    m_logLines.clear();
    m_ui->richedit_smart_tjinfo->clear();
    m_progressText.clear();
    m_progressValue = -1;
    m_startWhenLoaded = false;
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
    // Clearing the menu's own style sheet only matters once the context menu exists; a menu built
    // later is not touched here.
    if (m_contextMenu) m_contextMenu->setStyleSheet({});
}

// --- list --------------------------------------------------------------------------------------

void CSmartPricingPage::ReloadList() {
    std::string err;
    const uint64_t loads = m_logic.LoadCount();
    // A failed load shows its error in the status tip only when err has text.
    if (!m_logic.Load(DbPath().toStdString(), "", "", &err)) {
        if (!err.empty()) emit statusTip(Q(err));
    }
    // The ticks stay with their keywords (a strategy just set, then "开始调价" on the same words).
    if (m_logic.LoadCount() != loads) m_model->Reset();
    // Records which row set the model shows, so RowsArrived can tell new batches of it from a new
    // load.
    m_shownRowSets = m_logic.LoadCount();
    UpdateSearchBox();
    UpdateRowCounter();
}

void CSmartPricingPage::RowsArrived(bool complete) {
    // Example: with LoadCount and m_shownRowSets both at 5, a batch only grows the model; if
    // LoadCount is 6, the model resets to the new set.
    if (m_logic.LoadCount() != m_shownRowSets) {
        // The rows were sorted once the last one was in (or another load began): show them anew.
        m_model->Reset();
        m_shownRowSets = m_logic.LoadCount();
    } else {
        m_model->Grow();
        if (complete) m_model->AllChanged();  // row updates that waited for the last row
    }
    UpdateRowCounter();
    // A deferred start runs once, only after the last batch and when no further load is running;
    // the flag is cleared before the call.
    if (complete && m_startWhenLoaded && !m_logic.Loading()) {
        m_startWhenLoaded = false;
        StartOnLoadedStrategies();
    }
}

std::vector<std::string> CSmartPricingPage::CheckedIds() const { return m_model->CheckedIds(); }

void CSmartPricingPage::UpdateRowCounter() {
    // The counter text is built by the page logic from the model's current ticks.
    m_ui->label_smart_xtp_rowcount->setText(Q(m_logic.RowCounterText(m_model->Checks())));
}

void CSmartPricingPage::UpdateSearchBox() {
    const kav::KeywordFilter f = m_logic.Filter();
    const bool search = f.HasSearch();
    // The advanced-search buttons are shown only while the filter has a search. Their text joins
    // type, action and value with spaces.
    m_ui->btn_smart_gaoji_text->setVisible(search);
    m_ui->btn_smart_close_gaoji->setVisible(search);
    if (search) m_ui->btn_smart_gaoji_text->setText(Q(f.searchType + " " + f.searchAction + " " + f.searchValue));
}

void CSmartPricingPage::OnSort(int column, int direction) {
    std::string err;
    const uint64_t loads = m_logic.LoadCount();
    // A header click that fails reports its error, if any, and leaves the model untouched.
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
    // Double-clicking copies the cell to the clipboard and shows a notice, but only when the page
    // logic allows copying that cell.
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
    // The row is kept for the menu callback, which passes it to RunCommand.
    m_menuRow = row;
    // Below the row, above it when the menu would leave the screen.
    QPoint at = globalPos;
    // Example: with the point at y 900, a menu 200 high and the screen's usable bottom at 1040,
    // 1100 passes the bottom, so the menu opens at y 700. When no screen is found at the point,
    // the position stays as it is.
    if (const QScreen* s = QApplication::screenAt(globalPos)) {
        const QSize size = menu->sizeHint();
        if (at.y() + size.height() > s->availableGeometry().bottom()) at.ry() -= size.height();
    }
    menu->popup(at);
}

QMenu* CSmartPricingPage::ContextMenu() {
    if (!m_contextMenu)
        m_contextMenu = BuildCommandMenu(this, "smart_xtp_menu", kContextItems,
                                         [this](const QString& name) { RunCommand(name, m_menuRow); });
    return m_contextMenu;
}

QMenu* CSmartPricingPage::MoreMenu() {
    if (!m_moreMenu)
        m_moreMenu =
            BuildCommandMenu(this, "smart_more_menu", kMoreItems, [this](const QString& name) { RunCommand(name); });
    return m_moreMenu;
}

// --- commands ----------------------------------------------------------------------------------

void CSmartPricingPage::RunCommand(const QString& name, int row) {
    using C = kav::PageCommand;
    // Unknown names do nothing. Every known command first passes RequireAccount, and each case
    // returns the command's own void call.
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
            // OpenBidLog falls back to the first ticked row when row is negative.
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
    // Only the name and the exact flag change, so an advanced search that is set stays in force.
    f.name = m_ui->edit_smart_search_wordone->text().trimmed().toStdString();
    f.exact = m_ui->opt_smart_jingque->isChecked();
    m_logic.SetFilter(f);
    ReloadList();
}

void CSmartPricingPage::ClearAdvancedSearch() {
    kav::KeywordFilter f = m_logic.Filter();
    // Only the advanced-search parts are cleared; the name search stays.
    f.searchAction.clear();
    f.searchType.clear();
    f.searchValue.clear();
    m_logic.SetFilter(f);
    ReloadList();
}

void CSmartPricingPage::CopyWords() {
    std::string text, message;
    // When the copy is refused, the logic's message is shown and the clipboard is left as it was.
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
    // The row becomes a "row=N" link, for example "row=3", or an empty link when nothing is
    // ticked. BidLogKeyword then resolves it or gives the message to show.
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
                  // A failed load returns nullptr instead of the partly filled rows.
                  auto rows = std::make_unique<kav::CTableRows>();
                  std::string err;
                  if (!kav::LoadKeywordExportRows(dbPath, kav::kExportSmartKeywords, ids, false, rows.get(), &err))
                      return nullptr;
                  return rows;
              });
}

}  // namespace kav::ui
