// A table model over a keyword page's rows (the monitor page's list and the add window's list):
// row count, cell texts, captions and alignment come from the page logic; a subset of its columns
// may be shown.
#pragma once

#include <QAbstractTableModel>
#include <map>
#include <vector>

#include "bidding/KeywordPage.h"

namespace kav::ui {

class CMonitorListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // COLUMNS: the page columns shown, in order (empty: all).
    explicit CMonitorListModel(kav::CKeywordPageLogic& logic, std::vector<int> columns = {}, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_logic(logic), m_columns(std::move(columns)) {
        if (m_columns.empty())
            for (int i = 0; i < m_logic.ColumnCount(); ++i) m_columns.push_back(i);
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_rows) return {};
        const int column = PageColumn(index.column());
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return QString::fromStdString(m_logic.CellText(index.row(), column));
        if (role == Qt::TextAlignmentRole) return Alignment(column);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
        const auto& c = m_logic.Columns()[PageColumn(section)];
        if (role == Qt::DisplayRole)
            return m_captions.count(section) ? m_captions.at(section) : QString::fromUtf8(c.caption);
        if (role == Qt::TextAlignmentRole) return Alignment(PageColumn(section));
        return {};
    }

    bool setHeaderData(int section, Qt::Orientation o, const QVariant& value, int role = Qt::EditRole) override {
        if (o != Qt::Horizontal || role != Qt::EditRole) return false;
        m_captions[section] = value.toString();
        emit headerDataChanged(o, section, section);
        return true;
    }

    // The page column of view column COLUMN.
    int PageColumn(int column) const { return m_columns[column]; }
    int ViewColumn(int pageColumn) const {
        for (size_t i = 0; i < m_columns.size(); ++i)
            if (m_columns[i] == pageColumn) return static_cast<int>(i);
        return -1;
    }
    // After a load or a sort: every row again.
    void Reset() {
        beginResetModel();
        m_rows = m_logic.RowCount();
        endResetModel();
    }
    // No rows (the source keeps its own).
    void ShowNone() {
        beginResetModel();
        m_rows = 0;
        endResetModel();
    }
    // Rows whose texts changed (row updates of a run).
    void RowsChanged(const std::vector<int>& rows) {
        for (int r : rows)
            if (r >= 0 && r < m_rows) emit dataChanged(index(r, 0), index(r, columnCount() - 1));
    }

private:
    QVariant Alignment(int column) const {
        const int a = m_logic.Columns()[column].alignment;
        return static_cast<int>((a == 1   ? Qt::AlignHCenter
                                 : a == 2 ? Qt::AlignRight
                                          : Qt::AlignLeft) |
                                Qt::AlignVCenter);
    }

    kav::CKeywordPageLogic& m_logic;
    std::vector<int> m_columns;
    int m_rows = 0;
    std::map<int, QString> m_captions;  // captions other than the page's
};

}  // namespace kav::ui
