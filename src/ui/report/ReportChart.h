// A chart of the report page: a line chart over month-day arguments, its X labels turned to 315
// degrees, coloured by the skin through `chartcolors`.
#pragma once

#include <QChartView>
#include <QColor>
#include <QStringList>
#include <vector>

#include "records/AccountReports.h"

namespace kav::ui {

class CReportChart : public QChartView {
    Q_OBJECT
    // Comma-separated: background, text, grid, then one colour per line (set by the skin).
    Q_PROPERTY(QString chartcolors READ ChartColors WRITE SetChartColors)
public:
    explicit CReportChart(QWidget* parent = nullptr);

    // Replaces every line with SERIES (one point per argument, in order).
    void SetSeries(const std::vector<kav::ChartSeries>& series);
    // What is drawn now: names and each line's values and arguments.
    QStringList SeriesNames() const;
    QList<QPointF> Points(int series) const;
    QStringList Arguments() const;
    // Where each argument's label sits on the X axis (the X value of its point), and the axis range.
    QList<qreal> LabelPositions() const;
    QPair<qreal, qreal> XRange() const;
    int LabelAngle() const;

    QString ChartColors() const { return m_colorText; }
    void SetChartColors(const QString& text);
    QColor LineColor(int index) const;

private:
    void Recolour();

    QString m_colorText;
    QColor m_bk{0xFF, 0xFF, 0xFF}, m_text{0x33, 0x33, 0x33}, m_grid{0xE1, 0xE8, 0xF0};
    QList<QColor> m_lines{QColor(0x1F, 0x6F, 0xC8), QColor(0xE0, 0x71, 0x1B)};
    QStringList m_args;
};

}  // namespace kav::ui
