// The one model of the keyword lists (the smart page, the monitor page and the add-monitor window):
// cells, captions and alignment come from a keyword page's logic, asked for the visible cells only;
// a subset of the page's columns may be shown. The ticks live here and follow their keywords (by
// id) across sorts and reloads; a batch of row updates is told as few dataChanged ranges.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "ui/toolkit/CheckableTableModel.h"

namespace kav::ui {

class CKeywordListModel : public CCheckableTableModel {
    Q_OBJECT
public:
    // COLUMNS: the page columns shown, in order (empty: all).
    explicit CKeywordListModel(kav::CKeywordPageLogic& logic, std::vector<int> columns = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;

    // The page column of view column COLUMN, and back (-1 when it is not shown).
    int PageColumn(int column) const { return m_columns[static_cast<size_t>(column)]; }
    int ViewColumn(int pageColumn) const;

    // The logic's rows were replaced (a load): every row again, ticked keywords stay ticked.
    void Reset();
    // No rows (the logic keeps its own).
    void ShowNone();
    // The logic re-sorted its rows in memory: the ticks move with their keywords.
    void Reordered();
    // More of the logic's rows arrived at the end (a list still loading).
    void Grow();
    // Rows whose texts changed (ascending, each once).
    void RowsChanged(const std::vector<int>& rows);
    // Every row's texts may have changed (updates that waited for the last row).
    void AllChanged();

    // The ticked keywords' ids, in row order.
    std::vector<std::string> CheckedIds() const;
    std::vector<int64_t> CheckedKeywordIds() const;

private:
    // Ticks for the rows of IDS from the keywords KEEP; what finds no row stays in m_unplaced
    // while rows are still arriving.
    std::vector<uint8_t> Place(std::vector<int64_t> keep, const std::vector<int64_t>& ids);

    kav::CKeywordPageLogic& m_logic;
    std::vector<int> m_columns;
    std::vector<int64_t> m_ids;  // keyword of each row the view knows of
    std::vector<int64_t> m_unplaced;
    std::map<int, QString> m_captions;  // captions other than the page's
};

}  // namespace kav::ui
