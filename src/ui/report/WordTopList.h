// "WordPaysumTopList": the keyword report of the report page, highest cost first, shown one page
// at a time.
#pragma once

#include <vector>
#include "ui/toolkit/CheckableTableModel.h"

#include "records/AccountReports.h"
#include "ui/toolkit/KeywordListView.h"

namespace kav::ui {

class CWordTopModel : public CCheckableTableModel {
    Q_OBJECT
public:
    using CCheckableTableModel::CCheckableTableModel;
    void SetRows(std::vector<kav::KeywordReportRow> rows, size_t first, size_t count);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<kav::KeywordReportRow> m_rows;
    size_t m_first = 0;
    size_t m_count = 0;
};

class CWordTopList : public CKeywordListView {
    Q_OBJECT
public:
    explicit CWordTopList(QWidget* parent = nullptr);
    // Replaces the rows and shows the first page.
    void SetRows(std::vector<kav::KeywordReportRow> rows);
    const std::vector<kav::KeywordReportRow>& Rows() const { return m_rows; }
    // Shows PAGE (from 1, clamped).
    void ShowPage(int page);
    const kav::RowPage& Page() const { return m_page; }
    QString PageText() const;
    // The text shown in ROW (of the page) and COLUMN.
    QString Cell(int row, int column) const;

signals:
    void pageChanged();

private:
    CWordTopModel* m_model;
    std::vector<kav::KeywordReportRow> m_rows;
    kav::RowPage m_page;
};

}  // namespace kav::ui
