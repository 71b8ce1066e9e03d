/*
 * Shows the bid history list in a checkable table model. The model copies the logic's rows on
 * Reset and formats each cell through the logic. The page sends sort, search and reload requests
 * to the logic using the started account's database, and repaints only when the logic reports
 * success. A one-minute timer reloads the list while a bidding run is running or paused. It starts
 * when the page is shown and stops when another page takes the tab.
 */
#include "ui/records/PriceRecordPage.h"

#include <algorithm>

#include <QHideEvent>

#include "app/MainEngine.h"
#include "bidding/SmartEngine.h"
#include "records/CsvExport.h"
#include "ui/report/ExportFlow.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/Skin.h"
#include "ui_pricing_history.h"

namespace kav::ui {

namespace {
// Width and alignment of each list column, in the order of the logic's columns.
struct ColumnLook {
    int width;
    Qt::Alignment align;
};
// Twelve entries. Columns past the end get no width or alignment here.
const ColumnLook kLook[] = {
    {48, Qt::AlignCenter}, {135, Qt::AlignLeft}, {180, Qt::AlignLeft}, {200, Qt::AlignLeft},
    {80, Qt::AlignRight},  {80, Qt::AlignRight}, {80, Qt::AlignLeft},  {100, Qt::AlignLeft},
    {100, Qt::AlignLeft},  {120, Qt::AlignLeft}, {120, Qt::AlignLeft}, {80, Qt::AlignLeft},
};
// One minute, in milliseconds.
constexpr int kRefreshMs = 60000;
}  // namespace

// False whenever no account is started, whatever the engine's state.
bool BiddingRunInProgress() {
    if (!CMainEngine::Instance().IsAccountStarted()) return false;
    const int state = CSmartTiaoJia::Instance().GetState();
    return state == TJENGINE_RUNNING || state == TJENGINE_PAUSED;
}

CHistoryModel::CHistoryModel(CPricingHistoryLogic& logic, QObject* parent)
    : CCheckableTableModel(parent), m_logic(logic) {}

// The view reads only this copy, so the logic can load again without changing rows the view is
// showing until Reset is called.
void CHistoryModel::Reset() {
    beginResetModel();
    m_rows = m_logic.Rows();
    endResetModel();
}

int CHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CHistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kav::HistoryColumns().size());
}

QVariant CHistoryModel::data(const QModelIndex& index, int role) const {
    // Rows past the copied list give an empty QVariant, not an out-of-range read.
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(
            CPricingHistoryLogic::CellText(m_rows[static_cast<size_t>(index.row())], index.row(), index.column()));
    // Vertical centring is always added to the column's horizontal alignment.
    if (role == Qt::TextAlignmentRole && index.column() < static_cast<int>(std::size(kLook)))
        return QVariant::fromValue(kLook[index.column()].align | Qt::AlignVCenter);
    return {};
}

QVariant CHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const auto& cols = kav::HistoryColumns();
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(cols.size()))
        return QString::fromUtf8(cols[static_cast<size_t>(section)].caption);
    return {};
}

CPriceRecordPage::CPriceRecordPage(QWidget* parent)
    : CPageBase(parent), m_ui(std::make_unique<Ui::CPriceRecordPage>()) {
    m_ui->setupUi(this);
    m_model = new CHistoryModel(m_logic, this);
    auto* list = m_ui->list_pricing_history;
    list->setModel(m_model);
    list->SetCheckColumn(-1);
    // The header check box is hidden.
    static_cast<CKeywordListHeader*>(list->horizontalHeader())->SetCheckBoxShown(false);
    // The time column is at least as wide as a whole time stamp in the list's font.
    const int timeWidth = list->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-14 00:00:00")) + 16;
    for (int c = 0; c < static_cast<int>(std::size(kLook)); ++c) {
        list->setColumnWidth(c, c == 1 ? std::max(kLook[c].width, timeWidth) : kLook[c].width);
        // Column 0 cannot be sorted; every other column in kLook can.
        list->SetSortable(c, c > 0);
    }
    list->horizontalHeader()->setStretchLastSection(true);
    connect(list, &CKeywordListView::sortRequested, this, &CPriceRecordPage::Sort);
    connect(m_ui->btn_history_search_wordone, &QPushButton::clicked, this, &CPriceRecordPage::Search);
    connect(m_ui->edit_history_search_wordone, &QLineEdit::returnPressed, this, &CPriceRecordPage::Search);
    connect(m_ui->btn_history_export, &QPushButton::clicked, this, &CPriceRecordPage::Export);
    // Only the interval is set here; PageShown and showEvent start the timer.
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &CPriceRecordPage::Reload);
}

CPriceRecordPage::~CPriceRecordPage() = default;

CKeywordListView* CPriceRecordPage::List() const { return m_ui->list_pricing_history; }

void CPriceRecordPage::AccountStarted(const QString& account) {
    m_account = account;
    // The new account's rows without the last account's search, shown or not.
    m_ui->edit_history_search_wordone->clear();
    auto& engine = CMainEngine::Instance();
    // An empty search text loads every row of the new account.
    if (engine.IsAccountStarted() && m_logic.Search(engine.AccountDbPath(), "")) ShowRows();
}

void CPriceRecordPage::ApplyPageSkin(int skin) {
    // The list's colours come with the main window's skin section, by the list's name.
    List()->SetSkin(skin);
}

// Reloads on every showing, and runs the timer only while a run is in progress.
void CPriceRecordPage::PageShown() {
    Reload();
    if (BiddingRunInProgress())
        m_refresh.start();
    else
        m_refresh.stop();
}

void CPriceRecordPage::hideEvent(QHideEvent* e) {
    // Another page took the tab, or the window went to the tray (a minimised window hides
    // spontaneously and keeps the timer).
    if (!e->spontaneous()) m_refresh.stop();
    CPageBase::hideEvent(e);
}

void CPriceRecordPage::showEvent(QShowEvent* e) {
    CPageBase::showEvent(e);
    // Back from the tray as the shown tab: the refresh goes on while a run works.
    if (!e->spontaneous() && !m_refresh.isActive() && BiddingRunInProgress()) {
        Reload();
        m_refresh.start();
    }
}

void CPriceRecordPage::Reload() {
    auto& engine = CMainEngine::Instance();
    if (!engine.IsAccountStarted()) return;
    if (m_logic.Load(engine.AccountDbPath())) ShowRows();  // a failed load leaves the list as it was
}

void CPriceRecordPage::ShowRows() {
    m_model->Reset();
    m_ui->lab_history_xtp_rowcount->setText(QString::fromStdString(m_logic.RowCountText()));
}

void CPriceRecordPage::Sort(int column, int direction) {
    auto& engine = CMainEngine::Instance();
    if (!engine.IsAccountStarted()) return;
    // Any direction other than SortDescending sorts ascending.
    if (m_logic.Sort(engine.AccountDbPath(), column, direction == SortDescending)) ShowRows();
}

void CPriceRecordPage::Search() {
    const std::string text = m_ui->edit_history_search_wordone->text().toStdString();
    // When both the box and the current search are empty, there is nothing to search or clear, so
    // nothing is reloaded.
    if (text.empty() && m_logic.SearchText().empty()) return;
    auto& engine = CMainEngine::Instance();
    if (!engine.IsAccountStarted()) return;
    if (m_logic.Search(engine.AccountDbPath(), text)) ShowRows();
}

void CPriceRecordPage::Export() {
    // The factory builds the export rows over the same logic that feeds the list, so the export
    // follows its sort and search.
    CPricingHistoryLogic* logic = &m_logic;
    RunExport(this, kav::kExportBidHistory, m_account, [logic]() -> std::unique_ptr<kav::CExportRows> {
        return std::make_unique<kav::CHistoryExportRows>(*logic);
    });
}

}  // namespace kav::ui
