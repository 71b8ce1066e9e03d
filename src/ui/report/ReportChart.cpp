/*
 * Draws report lines in a QChartView. SetSeries rebuilds both axes and every line, using the first
 * series' argument strings as X labels and placing points at X = 0, 1, 2 and so on. Recolour
 * reapplies the skin colours kept in the members after each rebuild or colour change. The query
 * methods read back what the chart currently holds.
 */
#include "ui/report/ReportChart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QLegend>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

#include "ui/toolkit/Skin.h"

namespace kav::ui {

CReportChart::CReportChart(QWidget* parent) : QChartView(parent) {
    setRenderHint(QPainter::Antialiasing);
    // The view's own chart: a chart set over it would leave the first one to nobody.
    QChart* c = chart();
    c->legend()->setAlignment(Qt::AlignTop);
    c->setMargins(QMargins(4, 4, 4, 4));
    c->setBackgroundRoundness(0);
    setMinimumHeight(200);
    // A single placeholder point gives the axes and legend a layout before real data arrives.
    SetSeries({kav::ChartSeries{kav::kEmptySeriesName, {{"0", 0.0}}}});
}

void CReportChart::SetSeries(const std::vector<kav::ChartSeries>& series) {
    QChart* c = chart();
    // removeAllSeries deletes the old series, but removeAxis only detaches an axis, so each one is
    // deleted here by hand.
    c->removeAllSeries();
    for (QAbstractAxis* a : c->axes()) {
        c->removeAxis(a);
        delete a;
    }
    m_args.clear();
    // Only the first series supplies the arguments; the other series are plotted by index, so
    // their points are read in the same order.
    if (!series.empty())
        for (const auto& p : series.front().points) m_args << QString::fromStdString(p.first);
    // Every point gets its own label right under it: a category axis of bins would put the labels
    // between the points and drop the last one.
    auto* x = new QCategoryAxis;
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x->setStartValue(-0.5);
    for (int i = 0; i < m_args.size(); ++i) {
        QString label = m_args[i];
        while (x->categoriesLabels().contains(label)) label += QChar(0x200B);  // the axis needs unique labels
        x->append(label, i);
    }
    // Half a step of margin on each side keeps the end points off the edges; 3 arguments give
    // -0.5..2.5, and an empty list still gets -0.5..0.5.
    x->setRange(-0.5, std::max<qreal>(0.5, m_args.size() - 0.5));
    x->setLabelsAngle(-45);  // 315 degrees
    x->setTruncateLabels(false);
    auto* y = new QValueAxis;
    double top = 0;
    for (const auto& s : series)
        for (const auto& p : s.points) top = std::max(top, p.second);
    // Leaves 15% headroom above the highest value, so a top of 80 gives 92; when no value is above
    // 0 the axis is 0..1.
    y->setRange(0, top > 0 ? top * 1.15 : 1.0);
    // Whole numbers when the top is 100 or more, or zero; two decimals for small values such as
    // 0.35.
    y->setLabelFormat(top >= 100 || top == 0 ? "%.0f" : "%.2f");
    y->setTickCount(6);
    c->addAxis(x, Qt::AlignBottom);
    c->addAxis(y, Qt::AlignLeft);
    for (const auto& s : series) {
        auto* line = new QLineSeries;
        line->setName(QString::fromStdString(s.name));
        for (size_t i = 0; i < s.points.size(); ++i) line->append(static_cast<double>(i), s.points[i].second);
        // Point dots are hidden on series with more than 31 points.
        line->setPointsVisible(s.points.size() <= 31);
        c->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
    }
    Recolour();
}

QStringList CReportChart::SeriesNames() const {
    QStringList names;
    for (QAbstractSeries* s : chart()->series()) names << s->name();
    return names;
}

QList<QPointF> CReportChart::Points(int series) const {
    const auto all = chart()->series();
    if (series < 0 || series >= all.size()) return {};
    auto* line = qobject_cast<QLineSeries*>(all[series]);
    return line ? line->points() : QList<QPointF>{};
}

QStringList CReportChart::Arguments() const { return m_args; }

QList<qreal> CReportChart::LabelPositions() const {
    QList<qreal> at;
    const auto axes = chart()->axes(Qt::Horizontal);
    if (auto* x = axes.isEmpty() ? nullptr : qobject_cast<QCategoryAxis*>(axes.front()))
        for (const QString& label : x->categoriesLabels()) at << x->endValue(label);
    return at;
}

QPair<qreal, qreal> CReportChart::XRange() const {
    const auto axes = chart()->axes(Qt::Horizontal);
    // QCategoryAxis derives from QValueAxis, so this cast also matches the axis SetSeries builds;
    // the result is (0, 0) only when there is no horizontal axis.
    auto* x = axes.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(axes.front());
    return x ? QPair<qreal, qreal>(x->min(), x->max()) : QPair<qreal, qreal>(0, 0);
}

int CReportChart::LabelAngle() const {
    const auto axes = chart()->axes(Qt::Horizontal);
    // Normalised to 0..359, so the -45 set in SetSeries reads back as 315.
    return axes.isEmpty() ? 0 : (axes.front()->labelsAngle() + 360) % 360;
}

void CReportChart::SetChartColors(const QString& text) {
    m_colorText = text;
    // Empty entries are dropped before indexing, so positions count only the non-empty parts.
    const QStringList parts = text.split(',', Qt::SkipEmptyParts);
    auto at = [&](int i, QColor fallback) {
        if (i >= parts.size()) return fallback;
        const QColor c = ParseSkinColor(parts[i].trimmed());
        // A missing or unparsable entry keeps the current colour for background, text and grid,
        // while a line entry falls back to the default blue.
        return c.isValid() ? c : fallback;
    };
    m_bk = at(0, m_bk);
    m_text = at(1, m_text);
    m_grid = at(2, m_grid);
    QList<QColor> lines;
    for (int i = 3; i < parts.size(); ++i) lines << at(i, QColor(0x1F, 0x6F, 0xC8));
    // A text with three or fewer parts leaves the line colours as they were.
    if (!lines.isEmpty()) m_lines = lines;
    Recolour();
}

QColor CReportChart::LineColor(int index) const {
    // Line colours repeat in a cycle; with two colours the third line gets the first one.
    return m_lines.isEmpty() ? QColor() : m_lines[index % m_lines.size()];
}

void CReportChart::Recolour() {
    QChart* c = chart();
    c->setBackgroundBrush(m_bk);
    c->setBackgroundPen(Qt::NoPen);
    c->legend()->setLabelColor(m_text);
    setBackgroundBrush(m_bk);
    for (QAbstractAxis* a : c->axes()) {
        a->setLabelsColor(m_text);
        a->setGridLineColor(m_grid);
        a->setLinePenColor(m_grid);
    }
    const auto all = c->series();
    for (int i = 0; i < all.size(); ++i) {
        if (auto* line = qobject_cast<QLineSeries*>(all[i])) {
            QPen pen(LineColor(i));
            pen.setWidth(2);
            line->setPen(pen);
        }
    }
}

}  // namespace kav::ui
