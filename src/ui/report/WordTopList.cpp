/*
 * Shows the keyword report one page at a time. CWordTopList keeps all the rows, asks PageOf which
 * slice a page number maps to, and gives the model the rows with that slice's start and length.
 * The model serves nine text columns of that slice only, where row 0 is the page's first row, and
 * takes its headers from KeywordReportCaptions.
 */
#include "ui/report/WordTopList.h"

#include <QHeaderView>

namespace kav::ui {

void CWordTopModel::SetRows(std::vector<kav::KeywordReportRow> rows, size_t first, size_t count) {
    beginResetModel();
    m_rows = std::move(rows);
    // Clamped so that a start past the end gives an empty page and the subtraction below cannot
    // wrap; 25 rows with first 20 and count 10 give 5 rows.
    m_first = std::min(first, m_rows.size());
    m_count = std::min(count, m_rows.size() - m_first);
    endResetModel();
}

int CWordTopModel::rowCount(const QModelIndex& parent) const {
    // A flat table: child indexes have no rows or columns.
    return parent.isValid() ? 0 : static_cast<int>(m_count);
}

int CWordTopModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kav::KeywordReportCaptions().size());
}

QVariant CWordTopModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= m_count) return {};
    const kav::KeywordReportRow& r = m_rows[m_first + static_cast<size_t>(index.row())];
    if (role == Qt::TextAlignmentRole)
        return index.column() <= 3 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const std::string* texts[] = {&r.number, &r.keyword,   &r.plan, &r.group,   &r.views,
                                  &r.clicks, &r.clickRate, &r.cost, &r.avgPrice};
    // Only nine texts exist, so any column past them shows empty even when there are more
    // captions.
    if (index.column() < 0 || index.column() >= 9) return {};
    return QString::fromStdString(*texts[index.column()]);
}

QVariant CWordTopModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const auto& c = kav::KeywordReportCaptions();
    return section >= 0 && static_cast<size_t>(section) < c.size() ? QString::fromStdString(c[section]) : QVariant();
}

CWordTopList::CWordTopList(QWidget* parent) : CKeywordListView(parent), m_model(new CWordTopModel(this)) {
    setModel(m_model);
    // The header's checkbox is hidden for this list.
    if (auto* h = qobject_cast<CKeywordListHeader*>(horizontalHeader())) h->SetCheckBoxShown(false);
    const int widths[] = {48, 200, 150, 150, 72, 72, 80, 90, 90};
    for (int i = 0; i < 9; ++i) setColumnWidth(i, widths[i]);
    horizontalHeader()->setStretchLastSection(false);
    // Only the keyword column stretches; the other columns keep the widths set above.
    horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    SetRows({});
}

void CWordTopList::SetRows(std::vector<kav::KeywordReportRow> rows) {
    m_rows = std::move(rows);
    ShowPage(1);
}

void CWordTopList::ShowPage(int page) {
    m_page = kav::PageOf(m_rows.size(), kav::kKeywordReportPageSize, page);
    // The by-value parameter gets a copy of the whole row vector on each page change, not just the
    // page's slice.
    m_model->SetRows(m_rows, m_page.first, m_page.count);
    scrollToTop();  // another page is read from its first row
    emit pageChanged();
}

QString CWordTopList::PageText() const { return QString::fromStdString(kav::PageText(m_page, m_rows.size())); }

QString CWordTopList::Cell(int row, int column) const {
    return m_model->data(m_model->index(row, column), Qt::DisplayRole).toString();
}

}  // namespace kav::ui
