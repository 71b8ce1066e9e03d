/*
 * Keeps one tick byte per row beside the subclass's data, in step with the row count through the
 * model's own reset, insert and remove signals; m_checked caches how many are ticked. Each public
 * tick operation calls Fit first, changes the bytes, and ends in Changed, which sends dataChanged
 * for the rows and one checksChanged. A subclass can stage ticks that survive its next reset.
 */
#include "ui/toolkit/CheckableTableModel.h"

#include <algorithm>

namespace kav::ui {

CCheckableTableModel::CCheckableTableModel(QObject* parent) : QAbstractTableModel(parent) {
    // Connected first, so the ticks fit the rows before any view hears of the change.
    connect(this, &QAbstractItemModel::modelReset, this, [this] {
        // Staged ticks are kept only when their count equals the new row count; otherwise every
        // row starts unticked. The stage is dropped either way, so it never reaches a later reset.
        const size_t rows = static_cast<size_t>(std::max(0, rowCount()));
        if (m_haveStaged && m_staged.size() == rows)
            m_ticks = std::move(m_staged);
        else
            m_ticks.assign(rows, 0);
        m_staged.clear();
        m_haveStaged = false;
        Recount();
    });
    connect(this, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // Inserted rows start unticked, which leaves m_checked as it was; first is clamped to the
        // vector's size.
        m_ticks.insert(m_ticks.begin() + std::min<size_t>(static_cast<size_t>(first), m_ticks.size()),
                       static_cast<size_t>(last - first + 1), 0);
    });
    connect(this, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        // Both ends are clamped to the vector, so a range beyond it erases only what exists;
        // Recount then takes the removed ticks out of the count.
        const auto begin = m_ticks.begin() + std::min<size_t>(static_cast<size_t>(first), m_ticks.size());
        const auto end = m_ticks.begin() + std::min<size_t>(static_cast<size_t>(last) + 1, m_ticks.size());
        m_ticks.erase(begin, end);
        Recount();
    });
}

void CCheckableTableModel::StageTicks(std::vector<uint8_t> ticks) {
    m_staged = std::move(ticks);
    m_haveStaged = true;
}

void CCheckableTableModel::Fit() {
    // A model that had its rows before anyone listened (set up in its constructor).
    const size_t rows = static_cast<size_t>(std::max(0, rowCount()));
    if (m_ticks.size() == rows) return;
    // New rows start unticked; bytes past the row count are dropped.
    m_ticks.resize(rows, 0);
    Recount();
}

void CCheckableTableModel::Recount() {
    m_checked = static_cast<int>(std::count_if(m_ticks.begin(), m_ticks.end(), [](uint8_t t) { return t != 0; }));
}

std::vector<int> CCheckableTableModel::CheckedRows() const {
    std::vector<int> rows;
    for (size_t i = 0; i < m_ticks.size(); ++i)
        if (m_ticks[i]) rows.push_back(static_cast<int>(i));
    return rows;
}

void CCheckableTableModel::Changed(int first, int last) {
    // A tick changes the row's colour, so every column of the rows is told.
    if (first <= last && last < rowCount())
        emit dataChanged(index(first, 0), index(last, columnCount() - 1), {Qt::CheckStateRole});
    emit checksChanged();
}

void CCheckableTableModel::SetChecks(const std::vector<uint8_t>& checks) {
    Fit();
    // A wrong-sized vector changes nothing and sends no signal; any nonzero byte counts as ticked.
    if (checks.size() != m_ticks.size()) return;
    for (size_t i = 0; i < checks.size(); ++i) m_ticks[i] = checks[i] ? 1 : 0;
    Recount();
    Changed(0, static_cast<int>(m_ticks.size()) - 1);
}

void CCheckableTableModel::CheckAll() {
    Fit();
    std::fill(m_ticks.begin(), m_ticks.end(), uint8_t{1});
    m_checked = static_cast<int>(m_ticks.size());
    Changed(0, static_cast<int>(m_ticks.size()) - 1);
}

void CCheckableTableModel::UncheckAll() {
    Fit();
    std::fill(m_ticks.begin(), m_ticks.end(), uint8_t{0});
    m_checked = 0;
    Changed(0, static_cast<int>(m_ticks.size()) - 1);
}

void CCheckableTableModel::CheckOnly(int from, int to) {
    Fit();
    const int rows = static_cast<int>(m_ticks.size());
    // Clamping keeps the loop inside the vector: 20..30 with 10 rows gives lo 10 and hi 9, so
    // nothing is ticked and the count is 0.
    const int lo = std::clamp(std::min(from, to), 0, rows);
    const int hi = std::clamp(std::max(from, to), -1, rows - 1);
    std::fill(m_ticks.begin(), m_ticks.end(), uint8_t{0});
    for (int r = lo; r <= hi; ++r) m_ticks[static_cast<size_t>(r)] = 1;
    m_checked = std::max(0, hi - lo + 1);
    Changed(0, rows - 1);
}

void CCheckableTableModel::Toggle(int row) {
    Fit();
    // An out-of-range row still sends checksChanged, so each gesture gives one signal.
    if (row < 0 || static_cast<size_t>(row) >= m_ticks.size()) {
        emit checksChanged();
        return;
    }
    uint8_t& t = m_ticks[static_cast<size_t>(row)];
    t = t ? 0 : 1;
    m_checked += t ? 1 : -1;
    Changed(row, row);
}

QVariant CCheckableTableModel::CheckStateData(const QModelIndex& index) const {
    if (!index.isValid() || index.column() != m_checkColumn || index.row() >= rowCount()) return {};
    return IsChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
}

Qt::ItemFlags CCheckableTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == m_checkColumn) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool CCheckableTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != m_checkColumn || index.row() >= rowCount())
        return false;
    // Any value other than Qt::Checked means unticked; asking for the state a row already has
    // returns true and sends no signal.
    const bool on = value.toInt() == Qt::Checked;
    if (IsChecked(index.row()) != on) Toggle(index.row());
    return true;
}

}  // namespace kav::ui
