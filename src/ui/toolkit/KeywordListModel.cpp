/*
 * Serves a Qt table model over a keyword page's logic. m_ids holds the keyword id of each row the
 * view knows of, and m_columns maps view columns to page columns. Cell text and alignment are
 * fetched from the logic on every data() call. The logic's owner must call Reset, Reordered, Grow,
 * ShowNone, RowsChanged or AllChanged after the logic's rows change, since nothing here watches
 * the logic. On each of these, Place maps the ticked ids onto the new rows, and ids not yet found
 * while the logic is still loading wait in m_unplaced for Grow.
 */
#include "ui/toolkit/KeywordListModel.h"

#include <algorithm>

namespace kav::ui {

namespace {

// Any alignment other than Center or Right is left. The result is always vertically centred and is
// packed into an int for the alignment role.
QVariant Alignment(const kav::KeywordColumn& column) {
    const Qt::Alignment h = column.alignment == kav::ColumnAlign::Center  ? Qt::AlignHCenter
                            : column.alignment == kav::ColumnAlign::Right ? Qt::AlignRight
                                                                          : Qt::AlignLeft;
    return (h | Qt::AlignVCenter).toInt();
}

}  // namespace

// An empty COLUMNS shows every page column in page order. A view column whose page column has the
// Check field becomes the check column; if several do, the last one wins.
CKeywordListModel::CKeywordListModel(kav::CKeywordPageLogic& logic, std::vector<int> columns, QObject* parent)
    : CCheckableTableModel(parent), m_logic(logic), m_columns(std::move(columns)) {
    if (m_columns.empty())
        for (int i = 0; i < m_logic.ColumnCount(); ++i) m_columns.push_back(i);
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_logic.Columns()[static_cast<size_t>(m_columns[i])].field == kav::KeywordField::Check)
            SetCheckColumn(static_cast<int>(i));
}

int CKeywordListModel::rowCount(const QModelIndex& parent) const {
    // The size of m_ids, not the logic's row count, so rows the logic already has stay hidden
    // until Grow or Reset announces them.
    return parent.isValid() ? 0 : static_cast<int>(m_ids.size());
}

int CKeywordListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// A linear search of m_columns: with {0,3,5}, ViewColumn(3) is 1 and ViewColumn(4) is -1.
int CKeywordListModel::ViewColumn(int pageColumn) const {
    const auto it = std::find(m_columns.begin(), m_columns.end(), pageColumn);
    return it == m_columns.end() ? -1 : static_cast<int>(it - m_columns.begin());
}

// Bounds are checked against what the view knows, then the view column is mapped to its page
// column. Display and tooltip share the same text, looked up by row position in the logic.
QVariant CKeywordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const int column = PageColumn(index.column());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return QString::fromStdString(m_logic.CellText(index.row(), column));
        case Qt::TextAlignmentRole:
            return Alignment(m_logic.Columns()[static_cast<size_t>(column)]);
        case Qt::CheckStateRole:
            return CheckStateData(index);
        default:
            return {};
    }
}

// Only horizontal sections have content. A caption set through setHeaderData replaces the page's
// caption for that view section.
QVariant CKeywordListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    const kav::KeywordColumn& c = m_logic.Columns()[static_cast<size_t>(PageColumn(section))];
    if (role == Qt::DisplayRole) {
        const auto it = m_captions.find(section);
        return it != m_captions.end() ? it->second : QString::fromUtf8(c.caption);
    }
    if (role == Qt::TextAlignmentRole) return Alignment(c);
    return {};
}

// Only EditRole on a shown horizontal section is stored. Any other call returns false and emits
// nothing.
bool CKeywordListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || role != Qt::EditRole || section < 0 || section >= columnCount()) return false;
    m_captions[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

// Walks up to the shorter of the tick array and m_ids, so the ids come out in row order.
std::vector<int64_t> CKeywordListModel::CheckedKeywordIds() const {
    std::vector<int64_t> ids;
    const std::vector<uint8_t>& ticks = Checks();
    for (size_t row = 0; row < ticks.size() && row < m_ids.size(); ++row)
        if (ticks[row]) ids.push_back(m_ids[row]);
    return ids;
}

std::vector<std::string> CKeywordListModel::CheckedIds() const {
    std::vector<std::string> out;
    for (int64_t id : CheckedKeywordIds()) out.push_back(std::to_string(id));
    return out;
}

// Gives one tick per row of IDS. KEEP is sorted so that each row is a binary search; for example
// keep {42,7} and ids {7,9,42} give ticks {1,0,1}. m_unplaced is cleared first and refilled only
// while the logic is loading, so ids missing from a finished list are dropped. KEEP is taken by
// value, which lets Grow pass m_unplaced itself even though this clears it.
std::vector<uint8_t> CKeywordListModel::Place(std::vector<int64_t> keep, const std::vector<int64_t>& ids) {
    std::vector<uint8_t> ticks(ids.size(), 0);
    m_unplaced.clear();
    if (keep.empty()) return ticks;
    std::sort(keep.begin(), keep.end());
    std::vector<uint8_t> placed(keep.size(), 0);
    for (size_t row = 0; row < ids.size(); ++row) {
        const auto it = std::lower_bound(keep.begin(), keep.end(), ids[row]);
        if (it != keep.end() && *it == ids[row]) {
            ticks[row] = 1;
            placed[static_cast<size_t>(it - keep.begin())] = 1;
        }
    }
    // A keyword further down a list still loading gets its tick when its row arrives.
    if (m_logic.Loading())
        for (size_t i = 0; i < keep.size(); ++i)
            if (!placed[i]) m_unplaced.push_back(keep[i]);
    return ticks;
}

void CKeywordListModel::Reset() {
    // Gathered before m_ids is replaced, because CheckedKeywordIds reads the old rows. Ids still
    // waiting for their rows are added to the set.
    std::vector<int64_t> keep = CheckedKeywordIds();
    keep.insert(keep.end(), m_unplaced.begin(), m_unplaced.end());
    beginResetModel();
    m_ids = m_logic.RowIds();
    // The ticks go to the base through StageTicks inside the reset bracket, before views re-read
    // the model.
    StageTicks(Place(std::move(keep), m_ids));
    endResetModel();
}

void CKeywordListModel::ShowNone() {
    beginResetModel();
    m_ids.clear();
    m_unplaced.clear();
    endResetModel();
}

// The ticked ids are read before m_ids changes. Persistent indexes are remapped by id: each old
// row gives an id, FindRow gives its new row, and the column is kept. An id no longer present, or
// a row past rowCount, becomes an invalid index. The ticks are applied after layoutChanged.
void CKeywordListModel::Reordered() {
    const std::vector<int64_t> keep = CheckedKeywordIds();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int64_t> beforeIds;
    for (const QModelIndex& i : before)
        beforeIds.push_back(i.row() < static_cast<int>(m_ids.size()) ? m_ids[static_cast<size_t>(i.row())] : -1);
    m_ids = m_logic.RowIds();
    // Same rows in another order: no reset, so the ticks are set here rather than staged.
    std::vector<uint8_t> ticks = Place(keep, m_ids);
    QModelIndexList after;
    for (size_t k = 0; k < beforeIds.size(); ++k) {
        const int row = beforeIds[k] < 0 ? -1 : m_logic.FindRow(beforeIds[k]);
        after.push_back(row < 0 || row >= rowCount() ? QModelIndex()
                                                     : index(row, before[static_cast<int>(k)].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    SetChecks(ticks);
}

// Fewer rows than known means a full Reset, and the same count does nothing. With more rows, only
// the tail from RowIds(known) is fetched and appended with an insert notification. Waiting ids are
// matched against the new rows only: with 100 known and a waiting id at offset 3 of the new batch,
// row 103 gets ticked.
void CKeywordListModel::Grow() {
    const int known = rowCount();
    const int rows = m_logic.RowCount();
    if (rows < known) return Reset();
    if (rows == known) return;
    std::vector<int64_t> more = m_logic.RowIds(known);
    if (more.empty()) return;
    std::vector<uint8_t> moreTicks;
    // Place receives a copy of m_unplaced, and while loading it refills m_unplaced with the ids
    // still not found.
    if (!m_unplaced.empty()) moreTicks = Place(m_unplaced, more);
    beginInsertRows({}, known, known + static_cast<int>(more.size()) - 1);
    m_ids.insert(m_ids.end(), more.begin(), more.end());
    endInsertRows();
    if (std::find(moreTicks.begin(), moreTicks.end(), uint8_t{1}) != moreTicks.end()) {
        std::vector<uint8_t> ticks = Checks();
        // The new ticks overwrite the base's tick array from row `known` on. This runs only when
        // at least one new row is ticked.
        std::copy(moreTicks.begin(), moreTicks.end(), ticks.begin() + known);
        SetChecks(ticks);
    }
}

// ROWS must be ascending and unique. The span is clamped to the shown rows. When the listed rows
// cover at least half the span, one range is sent: {2,3,5} gives 6 ≥ 4, so one range 2..5.
// Otherwise one range goes out per consecutive run: {1,2,50} gives ranges 1..2 and 50..50. A run
// reaching outside the shown rows is skipped whole.
void CKeywordListModel::RowsChanged(const std::vector<int>& rows) {
    const int shown = rowCount();
    if (rows.empty() || shown == 0) return;
    const int last = columnCount() - 1;
    const int first = std::max(rows.front(), 0);
    const int end = std::min(rows.back(), shown - 1);
    if (first > end) return;
    // Most rows of the span changed (a run's pass): one range; otherwise one range per run of rows.
    if (rows.size() * 2 >= static_cast<size_t>(end - first + 1)) {
        emit dataChanged(index(first, 0), index(end, last), {Qt::DisplayRole});
        return;
    }
    size_t i = 0;
    while (i < rows.size()) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        if (rows[i] >= 0 && rows[j] < shown)
            emit dataChanged(index(rows[i], 0), index(rows[j], last), {Qt::DisplayRole});
        i = j + 1;
    }
}

// A single range over the whole table, and nothing when it is empty.
void CKeywordListModel::AllChanged() {
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::DisplayRole});
}

}  // namespace kav::ui
