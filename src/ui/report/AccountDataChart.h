#pragma once

#include "ui/report/ReportChart.h"

namespace kav::ui {

// "ChartAccData": the account trend.
class CAccountDataChart : public CReportChart {
    Q_OBJECT
public:
    using CReportChart::CReportChart;
};

}  // namespace kav::ui
