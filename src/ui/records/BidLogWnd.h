// The bid log window of one keyword: its passes of the current run as a list and as a chart of
// bid and rank over time, with the strategy's target places and price limits shaded.
#pragma once

#include <memory>
#include "ui/toolkit/CheckableTableModel.h"

#include "bidding/KeywordPage.h"
#include "records/BidRecords.h"
#include "ui/toolkit/WindowBase.h"

class QChart;
class QChartView;

namespace Ui {
class CBidLogWnd;
}

namespace kav::ui {

class CKeywordListView;

class CBidLogModel : public CCheckableTableModel {
    Q_OBJECT
public:
    using CCheckableTableModel::CCheckableTableModel;
    void SetRows(std::vector<STRUCT_TCLOG_ROW> rows);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<STRUCT_TCLOG_ROW> m_rows;
};

// Height of RANK on the chart's rank axis (the first place at the top, "不在首页" at 1).
qreal RankY(int rank, int bottom);
// The chart of CHART: series "出价" and "排名", areas "目标排名" and "价格区间", the outcome as title.
QChart* MakeBidLogChart(const kav::BidLogChart& chart);

// Colours of the chart for a light or the dark skin.
void StyleBidLogChart(QChart* chart, bool dark);

class CBidLogWnd : public CWindowBase {
    Q_OBJECT
public:
    CBidLogWnd(const kav::STRUCT_TJLOG_KEYWORD& keyword, QWidget* owner = nullptr);
    ~CBidLogWnd() override;

    // Reads the keyword's lines and draws them (200 ms after opening; the window does not refresh).
    void Load();
    void ApplySkin() override;
    bool Loaded() const { return m_loaded; }
    const kav::BidLogChart& Chart() const { return m_chart; }
    CKeywordListView* List() const;
    QChartView* ChartView() const;

private:
    // Puts the chart of m_chart in the view, in place of the one it showed.
    void ShowChart();

    std::unique_ptr<Ui::CBidLogWnd> m_ui;
    kav::STRUCT_TJLOG_KEYWORD m_keyword;
    kav::BidLogChart m_chart;
    CBidLogModel* m_model = nullptr;
    bool m_loaded = false;
};

}  // namespace kav::ui
