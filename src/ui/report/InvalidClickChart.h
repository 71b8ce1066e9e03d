#pragma once

#include "ui/report/ReportChart.h"

namespace kav::ui {

// "ChartWuXiaoQuShi": clicks before and after the removal of invalid clicks.
class CInvalidClickChart : public CReportChart {
    Q_OBJECT
public:
    using CReportChart::CReportChart;
};

}  // namespace kav::ui
