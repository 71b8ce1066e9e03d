/*
 * Runs the monitoring page: a keyword list over m_logic, strategy controls, run buttons and a
 * bridge that relays the monitoring run's events. Each button's object name is routed through
 * RouteCommand into RunCommand, and the context menu goes through the same switch. The list
 * reloads on account start, on a search, and on the app-wide accountDataChanged and
 * keywordsChanged events, which the add window and DeleteWords emit. Row updates, log lines and
 * progress come from the bridge. When the bridge reports the end, EndRun runs off the UI thread
 * and OnRunEnded gets its state. The start, pause and stop buttons follow m_running, m_paused and
 * m_starting.
 */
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
#include "ui/toolkit/CommandMenu.h"
#include "ui/toolkit/KeywordListModel.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/toolkit/TaskEventBridge.h"
#include "ui_smart_monitor.h"

namespace kav::ui {

namespace {

QString U(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
// Each call asks the engine again, so lambdas capture the path current when the work is started.
CMainEngine& Engine() { return CMainEngine::Instance(); }
std::string DbPath() { return Engine().AccountDbPath(); }

}  // namespace

CMonitorPage::CMonitorPage(QWidget* parent) : CPageBase(parent), m_ui(std::make_unique<Ui::smart_monitor>()) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);  // the skin's page colour
    auto* list = m_ui->list_smartmonitor_keyword;
    m_model = new CKeywordListModel(m_logic, {}, list);  // the list owns its model
    list->setModel(m_model);
    if (auto* header = qobject_cast<CKeywordListHeader*>(list->horizontalHeader())) header->SetCheckBoxShown(false);
    // View column i takes page column i's width and is sortable unless that column's sort kind is
    // None.
    const auto& columns = m_logic.Columns();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        list->setColumnWidth(i, columns[i].width);
        list->SetSortable(i, columns[i].sort != kav::ColumnSort::None);
    }
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(24);
    list->setWordWrap(false);
    list->setTextElideMode(Qt::ElideRight);

    connect(list, &CKeywordListView::checksChanged, this, &CMonitorPage::UpdateCounter);
    // The view column is mapped to a page column before sorting. On failure the error, if any, is
    // shown, and the rows and counter stay as they were.
    connect(list, &CKeywordListView::sortRequested, this, [this](int column, int direction) {
        std::string error;
        if (!m_logic.HeaderClick(DbPath(), m_model->PageColumn(column), direction == SortDescending, nullptr, &error)) {
            if (!error.empty()) CMessageBox::Show(this, U(error));
            return;
        }
        // The model is reset after a successful sort.
        m_model->Reset();  // the ticks stay with their keywords
        UpdateCounter();
    });
    // When CopyCell succeeds, the text goes to the clipboard and the notice goes both to the
    // page's status label and out through statusTip. When it fails, nothing happens.
    connect(list, &CKeywordListView::cellDoubleClicked, this, [this](int column, int row, int, int) {
        std::string text, notice;
        if (!m_logic.CopyCell(row, m_model->PageColumn(column), &text, &notice)) return;
        QApplication::clipboard()->setText(U(text));
        SetStatus(U(notice));
        emit statusTip(U(notice));
    });
    connect(list, &CKeywordListView::contextMenuRequested, this,
            [this](int row, int column, const QPoint& pos) { ContextMenu(row, column, pos); });

    // The object name is captured by value, and RunCommand routes by that name, so renaming a
    // button in the form changes which command it runs.
    for (QPushButton* b : {m_ui->btn_monitor_start, m_ui->btn_monitor_pause, m_ui->btn_monitor_stop,
                           m_ui->btn_monitor_addword, m_ui->btn_monitor_delword, m_ui->btn_monitor_search_wordone}) {
        const QString name = b->objectName();
        connect(b, &QPushButton::clicked, this, [this, name] { RunCommand(name); });
    }
    connect(m_ui->edit_monitor_search_wordone, &QLineEdit::returnPressed, this, &CMonitorPage::Search);
    // The toggle's bool is dropped; Search reads the box's state itself.
    connect(m_ui->opt_monitor_jingque, &QCheckBox::toggled, this, [this] { Search(); });
    connect(m_ui->opt_monitor_device_pc, &QRadioButton::toggled, this, &CMonitorPage::SetDeviceCaptions);
    connect(m_ui->combo_monitor_province, &QComboBox::currentIndexChanged, this, &CMonitorPage::FillCities);
    // "All" ticks hours 0 to 23 and "none" passes an empty list.
    connect(m_ui->btn_monitor_time_all, &QPushButton::clicked, this, [this] {
        std::vector<int> all;
        for (int h = 0; h < 24; ++h) all.push_back(h);
        SetHours(all);
    });
    connect(m_ui->btn_monitor_time_none, &QPushButton::clicked, this, [this] { SetHours({}); });
    m_ui->combo_monitor_tiaoci_type->addItems({"抢占排名", "节约成本"});
    m_ui->combo_monitor_notreached->addItems({"最优排名", "还原出价", "保持最高价"});
    for (QLineEdit* e : {m_ui->edit_monitor_heightpm1, m_ui->edit_monitor_lowpm1, m_ui->edit_monitor_heightpm2,
                         m_ui->edit_monitor_lowpm2})
        e->setAlignment(Qt::AlignCenter);
    // Until an account starts, the strategy controls show what ShowStrategy gives for no saved
    // strategy.
    ShowStrategy(nullptr);
    // The progress bar uses a 0 to 100 range and stays hidden until ShowProgress runs.
    m_ui->progress_monitor->setRange(0, 100);
    m_ui->progress_monitor->hide();

    // The run's events: rows, log lines and progress in batches; its state and end at once.
    m_bridge = new CTaskEventBridge(this);
    // Only the rows that ApplyUpdates reports as changed are repainted; the model is not reset.
    connect(m_bridge, &CTaskEventBridge::rowsChanged, this, [this](const std::vector<STRUCT_UPDATE_LISTITEM>& items) {
        m_model->RowsChanged(m_logic.ApplyUpdates(items));
    });
    connect(m_bridge, &CTaskEventBridge::logLines, this,
            [this](const QStringList& lines) { m_ui->richedit_monitor_tjinfo->appendPlainText(lines.join('\n')); });
    connect(m_bridge, &CTaskEventBridge::progress, this, &CMonitorPage::ShowProgress);
    connect(m_bridge, &CTaskEventBridge::runStateChanged, this, &CMonitorPage::OnRunState);
    connect(m_bridge, &CTaskEventBridge::finished, this, [this] {
        // The run has reported its end; its last marks are written off the UI thread.
        RunThenCallback(
            this, [] { return CMonitorTiaoJia::Instance().EndRun(); }, [this](int state) { OnRunEnded(state); });
    });

    connect(&CUiEvents::Instance(), &CUiEvents::accountDataChanged, this, &CMonitorPage::ReloadList);
    connect(&CUiEvents::Instance(), &CUiEvents::keywordsChanged, this, &CMonitorPage::ReloadList);
    UpdateButtons();
    UpdateCounter();
}

// If no account is started, this shows the not-started text, switches the main window to its home
// page when the page sits in a CMainWnd, and returns false.
bool CMonitorPage::RequireStartedAccount() {
    if (Engine().IsAccountStarted()) return true;
    CMessageBox::Show(this, CMainEngine::kNotStartedText);
    if (auto* wnd = qobject_cast<CMainWnd*>(window())) wnd->SelectPage(CMainWnd::PageHome);
    return false;
}

CMonitorPage::~CMonitorPage() { m_bridge->Detach(); }

CKeywordListView* CMonitorPage::List() const { return m_ui->list_smartmonitor_keyword; }

// Order matters here. The logic and ticks are cleared before the reload, and the provinces are
// filled before ShowStrategy so the saved strategy's selections can be shown. The list loads last.
void CMonitorPage::AccountStarted(const QString& account) {
    m_account = account;
    m_logic.ResetForAccount();
    m_model->UncheckAll();
    m_ui->edit_monitor_search_wordone->clear();
    STRUCT_MONITOR_CELV saved;
    const bool have = kav::LoadMonitorStrategy(DbPath(), &saved);
    FillProvinces();
    ShowStrategy(have ? &saved : nullptr);
    ReloadList();
}

void CMonitorPage::ApplyPageSkin(int skin) {
    // The list's colours and the page's controls come with the main window's skin section.
    m_ui->list_smartmonitor_keyword->SetSkin(skin);
}

void CMonitorPage::PageShown() { UpdateCounter(); }

void CMonitorPage::ReloadList() {
    // Without a started account this does nothing. A load failure goes to the status label rather
    // than a message box, and the model is reset either way.
    if (!Engine().IsAccountStarted()) return;
    std::string error;
    if (!m_logic.Load(DbPath(), "", "", &error) && !error.empty()) SetStatus(U(error));
    m_model->Reset();
    UpdateCounter();
}

std::vector<std::string> CMonitorPage::CheckedIds() const { return m_model->CheckedIds(); }

void CMonitorPage::UpdateCounter() {
    const auto* list = m_ui->list_smartmonitor_keyword;
    m_ui->label_monitor_xtp_rowcount->setText(QStringLiteral("%1/%2").arg(list->CheckedCount()).arg(list->RowCount()));
}

void CMonitorPage::SetStatus(const QString& text) {
    m_status = text;
    m_ui->label_monitor_status->setText(text);
}

QString CMonitorPage::StatusText() const { return m_status; }

// Example: while running and paused, start and stop are enabled and pause is disabled. While a
// start is pending, start stays disabled.
void CMonitorPage::UpdateButtons() {
    m_ui->btn_monitor_start->setEnabled((!m_running || m_paused) && !m_starting);
    m_ui->btn_monitor_pause->setEnabled(m_running && !m_paused);
    m_ui->btn_monitor_stop->setEnabled(m_running);
}

// ---- commands --------------------------------------------------------------------------------

void CMonitorPage::RunCommand(const QString& name) {
    // Names that route to no command listed here fall to the default case and do nothing.
    switch (kav::RouteCommand(kav::KeywordPageKind::Monitor, S(name))) {
        case kav::PageCommand::MonitorStart:
            StartMonitoring();
            break;
        case kav::PageCommand::MonitorPause:
            PauseMonitoring();
            break;
        case kav::PageCommand::MonitorStop:
            StopMonitoring();
            break;
        case kav::PageCommand::MonitorAddWords:
            OpenAddWords();
            break;
        case kav::PageCommand::MonitorDeleteWords:
            DeleteWords();
            break;
        case kav::PageCommand::ExportWords:
            ExportWords();
            break;
        case kav::PageCommand::CopyWords:
            CopyWords();
            break;
        case kav::PageCommand::NameSearch:
            Search();
            break;
        // The bid log uses the first ticked row, or -1 when none is ticked.
        case kav::PageCommand::BidLog: {
            const auto rows = m_ui->list_smartmonitor_keyword->CheckedRows();
            OpenBidLogOfRow(rows.empty() ? -1 : rows.front());
            break;
        }
        default:
            break;
    }
}

// Only the name and exact-match parts of the current filter change; the rest of m_logic's filter
// is kept.
void CMonitorPage::Search() {
    if (!Engine().IsAccountStarted()) return;
    kav::KeywordFilter f = m_logic.Filter();
    f.name = S(m_ui->edit_monitor_search_wordone->text().trimmed());
    f.exact = m_ui->opt_monitor_jingque->isChecked();
    m_logic.SetFilter(f);
    ReloadList();
}

void CMonitorPage::CopyWords() {
    std::string text, message;
    if (!m_logic.CopyWordsText(m_model->Checks(), &text, &message)) {
        CMessageBox::Show(this, U(message));
        return;
    }
    QApplication::clipboard()->setText(U(text));
}

// The ticked ids and the path are copied into the loader. The loader returns nullptr on failure
// and drops its error text here.
void CMonitorPage::ExportWords() {
    const std::vector<std::string> ids = CheckedIds();
    const std::string db = DbPath();
    RunExport(this, kav::kExportMonitorKeywords, m_account, [ids, db]() -> std::unique_ptr<kav::CExportRows> {
        auto rows = std::make_unique<kav::CTableRows>();
        std::string err;
        if (!kav::LoadKeywordExportRows(db, kav::kExportMonitorKeywords, ids, false, rows.get(), &err)) return nullptr;
        return rows;
    });
}

void CMonitorPage::OpenBidLogOfRow(int row) {
    kav::STRUCT_TJLOG_KEYWORD keyword;
    std::string message;
    // A negative row sends an empty request, and row 5 sends "row=5".
    if (!m_logic.BidLogKeyword(row < 0 ? std::string() : "row=" + std::to_string(row), &keyword, &message)) {
        CMessageBox::Show(this, U(message));
        return;
    }
    OpenBidLog(this, keyword);
}

// No menu is built for a negative row. The previous menu is deleted and a fresh one is built on
// each call. With show false, the menu is returned without being shown.
QMenu* CMonitorPage::ContextMenu(int row, int column, const QPoint& globalPos, bool show) {
    if (row < 0) return nullptr;
    delete m_menu;
    const std::vector<CommandMenuItem> items = {{"monitor_copyword", "复制关键词"},
                                                {"monitor_exportword", "导出关键词"},
                                                {"monitor_tjlog", "查看调价日志"},
                                                {"monitor_deletemonitorword", "删除监控词"}};
    // The bid-log item is bound to the clicked row. The other items go through RunCommand, which
    // works on the ticked rows.
    m_menu = BuildCommandMenu(this, "monitor_xtp_menu", items, [this, row](const QString& name) {
        if (name == "monitor_tjlog")
            OpenBidLogOfRow(row);
        else
            RunCommand(name);
    });
    m_menu->setProperty("request", U(kav::CKeywordPageLogic::ContextMenuRequest(row, column)));
    if (show) m_menu->popup(globalPos);
    return m_menu;
}

// ---- the keyword set ---------------------------------------------------------------------------

void CMonitorPage::OpenAddWords() {
    CMainEngine& engine = Engine();
    if (!RequireStartedAccount()) return;
    if (const std::string refusal = engine.CheckOpenAddMonitorWords(); !refusal.empty()) {
        CMessageBox::Show(this, U(refusal));
        return;
    }
    CAddMonitorWnd wnd(this);
    wnd.CenterOver(window());
    // No reload is needed here: a successful addition emits keywordsChanged, which ReloadList is
    // connected to.
    wnd.exec();  // an addition tells every keyword list itself
}

// The refusal check, the tick check and the confirmation each end the call before anything is
// deleted.
void CMonitorPage::DeleteWords() {
    CMainEngine& engine = Engine();
    if (!RequireStartedAccount()) return;
    if (const std::string refusal = engine.CheckDeleteMonitorWords(); !refusal.empty()) {
        CMessageBox::Show(this, U(refusal));
        return;
    }
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        CMessageBox::Show(this, "请先选择要删除的监控词！");
        return;
    }
    const QString ask = QStringLiteral("将删除选中的<c #DC4B38> %1 </c>个监控词，确定继续吗？").arg(ids.size());
    if (CMessageBox::Show(this, ask, kCaptionTip, 0, CMessageBox::OkCancel) != BoxOk) return;
    const std::string db = DbPath();
    // DeleteMonitorWords' return value is not checked; only its message text is passed back and
    // shown.
    const std::optional<std::string> message = CBusyBox::Run(this, "正在删除所选监控词，请稍等....", [db, ids] {
        std::string text;
        kav::DeleteMonitorWords(db, ids, &text);
        return text;
    });
    // When the busy box returns no result, nothing is shown and the list is not reloaded.
    if (!message) return;
    CMessageBox::Show(this, U(*message));
    ReloadList();
    // The emit lets every other keyword list reload after the deletion.
    emit CUiEvents::Instance().keywordsChanged();
}

}  // namespace kav::ui
