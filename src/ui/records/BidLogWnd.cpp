/*
 * Shows the bid log of one keyword as a table of passes and a chart. The constructor builds the
 * window with an empty chart, attaches the table model and schedules Load 200 ms later. Load reads
 * the chart data from the account database, turns each point into a table row and rebuilds the
 * chart. MakeBidLogChart draws a time axis, a price axis on the left and a rank axis on the right
 * with the best place at the top. It adds shaded target ranges, the bid as a step line with dots
 * at each pass, and the rank line. StyleBidLogChart sets the light or dark colours, both when the
 * chart is made and when the skin changes.
 */
#include "ui/records/BidLogWnd.h"

#include <QDateTime>
#include <QTimer>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "app/MainEngine.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/Skin.h"
#include "ui_tjlog_wnd.h"

namespace kav::ui {

namespace {
// One caption and one width per column, matching the model's five columns.
const char* const kLogCaptions[] = {"编号", "时间", "出价", "排名", "说明"};
const int kLogWidths[] = {48, 150, 52, 58, 285};
}  // namespace

// Turns a rank into a height with first place at the top. With bottom 10, rank 1 gives 10 and rank
// 10 gives 1.
qreal RankY(int rank, int bottom) { return bottom + 1 - rank; }

void CBidLogModel::SetRows(std::vector<STRUCT_TCLOG_ROW> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// The model is a flat table: any valid parent has no rows and no columns.
int CBidLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CBidLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

// Column 0 is centred, the bid column is right-aligned and the rest left-aligned. Column 0 shows
// the 1-based row number rather than stored data. The tooltip shows the same text as the cell.
QVariant CBidLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
    const STRUCT_TCLOG_ROW& r = m_rows[static_cast<size_t>(index.row())];
    if (role == Qt::TextAlignmentRole) {
        if (index.column() == 0) return QVariant::fromValue(Qt::AlignCenter);
        if (index.column() == 2) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
        case 0:
            return index.row() + 1;
        case 1:
            return QString::fromStdString(kav::RecordTimeText(r.tctime));
        case 2:
            return QString::fromStdString(r.bid);
        case 3:
            return QString::fromStdString(r.ranking);
        case 4:
            return QString::fromStdString(r.remark);
        default:
            return {};
    }
}

QVariant CBidLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
        return QString::fromUtf8(kLogCaptions[section]);
    return {};
}

QChart* MakeBidLogChart(const kav::BidLogChart& c) {
    auto* chart = new QChart;
    chart->setObjectName("chart_tclog_chart");
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    const int device = c.target.device;
    const int bottom = kav::RankAxisBottom(device);

    // Time range of the passes; one pass gets a minute around it so that it can be seen.
    qint64 t0 = 0, t1 = 0;
    double maxBid = 0;
    for (const auto& p : c.points) {
        // A t0 of 0 means "not set yet", so the first point's time starts the range.
        t0 = t0 ? std::min(t0, static_cast<qint64>(p.time)) : p.time;
        t1 = std::max(t1, static_cast<qint64>(p.time));
        maxBid = std::max(maxBid, p.bid);
    }
    if (c.points.empty()) {
        t0 = QDateTime::currentSecsSinceEpoch();
        t1 = t0;
    }
    // A little room on both sides; a short run gets at least twenty seconds.
    const qint64 pad = std::max<qint64>(2, (t1 - t0) / 20);
    t0 -= pad;
    t1 += pad;
    if (t1 - t0 < 20) {
        const qint64 mid = (t0 + t1) / 2;
        t0 = mid - 10;
        t1 = mid + 10;
    }
    // The series use milliseconds since the epoch, the unit of the date-time axis.
    const qreal x0 = static_cast<qreal>(t0) * 1000, x1 = static_cast<qreal>(t1) * 1000;

    auto* timeAxis = new QDateTimeAxis;
    timeAxis->setFormat("HH:mm:ss");
    timeAxis->setRange(QDateTime::fromSecsSinceEpoch(t0), QDateTime::fromSecsSinceEpoch(t1));
    timeAxis->setTickCount(6);
    timeAxis->setTitleText(QStringLiteral("时间"));
    chart->addAxis(timeAxis, Qt::AlignBottom);

    // The price axis reaches the highest bid or the target's maximum price, whichever is larger,
    // plus 15% headroom. A top of zero becomes 1 so the range is never empty.
    double top = std::max(maxBid, c.hasTarget ? c.target.maxprice : 0.0);
    if (top <= 0) top = 1;
    auto* priceAxis = new QValueAxis;
    priceAxis->setRange(0, top * 1.15);
    priceAxis->setLabelFormat("%.2f");
    priceAxis->setTitleText(QStringLiteral("出价（元）"));
    chart->addAxis(priceAxis, Qt::AlignLeft);

    // Best place at the top: the axis runs from "不在首页" (1) up to the first place (BOTTOM), and
    // every other place is labelled so that each label has room.
    auto* rankAxis = new QCategoryAxis;
    rankAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    rankAxis->setStartValue(-1);
    rankAxis->setRange(0.5, bottom + 0.5);
    rankAxis->setTruncateLabels(false);
    // Every second place is labelled, starting from the bottom value. With bottom 10, ranks 10, 8,
    // 6, 4 and 2 sit at heights 1, 3, 5, 7 and 9.
    for (int rank = bottom; rank >= 1; rank -= 2)
        rankAxis->append(QString::fromStdString(c.AxisLabel(rank)), RankY(rank, bottom));
    rankAxis->setTitleText(QStringLiteral("排名"));
    chart->addAxis(rankAxis, Qt::AlignRight);

    // Shades the strip between two horizontal lines across the whole time range, against the given
    // value axis.
    auto addArea = [&](const QString& name, qreal low, qreal high, const QColor& fill, QAbstractAxis* y) {
        auto* upper = new QLineSeries(chart);  // an area series does not own its lines
        auto* lower = new QLineSeries(chart);
        upper->append(x0, high);
        upper->append(x1, high);
        lower->append(x0, low);
        lower->append(x1, low);
        auto* area = new QAreaSeries(upper, lower);
        area->setName(name);
        area->setColor(fill);
        area->setBorderColor(fill.darker(130));
        chart->addSeries(area);
        area->attachAxis(timeAxis);
        area->attachAxis(y);
        return area;
    };
    if (c.hasTarget) {
        // A maximum price of 0 lets the price band run to the top of the axis, and a minimum price
        // of 0 starts it at zero.
        if (c.target.maxprice > 0 || c.target.minprice > 0)
            addArea(QStringLiteral("价格区间"), c.target.minprice,
                    c.target.maxprice > 0 ? c.target.maxprice : top * 1.15, QColor(80, 140, 220, 40), priceAxis);
        for (size_t i = 0; i < c.bands.size(); ++i) {
            // Half a step is added on each side so the band covers whole rank cells. With bottom
            // 10, a band from rank 1 to rank 3 spans heights 7.5 to 10.5.
            auto* band = addArea(QStringLiteral("目标排名"), RankY(c.bands[i].to, bottom) - 0.5,
                                 RankY(c.bands[i].from, bottom) + 0.5, QColor(60, 170, 90, 60), rankAxis);
            // Two bands (both areas) share one legend entry.
            if (i > 0) chart->legend()->markers(band).first()->setVisible(false);
        }
    }

    // A bid holds until the next change: a step, not a slope between two passes. The passes
    // themselves are the dots.
    auto* bids = new QLineSeries;
    bids->setName(QStringLiteral("出价"));
    bids->setColor(QColor(31, 111, 200));
    auto* passes = new QScatterSeries;
    passes->setName(QStringLiteral("调价点"));
    passes->setColor(QColor(31, 111, 200));
    passes->setBorderColor(QColor(31, 111, 200));
    passes->setMarkerSize(7);
    auto* ranks = new QLineSeries;
    ranks->setName(QStringLiteral("排名"));
    ranks->setPointsVisible(true);
    ranks->setColor(QColor(224, 113, 27));
    for (const auto& p : c.points) {
        const qreal x = static_cast<qreal>(p.time) * 1000;
        // Before each new bid, the previous bid is repeated at the new time. For example, 1.00
        // then 1.20 gives (t1, 1.00), (t2, 1.00), (t2, 1.20).
        if (bids->count() > 0) bids->append(x, bids->at(bids->count() - 1).y());
        bids->append(x, p.bid);
        passes->append(x, p.bid);
        // Points with a rank of zero or less are left out of the rank line but still appear as
        // bids.
        if (p.rank > 0) ranks->append(x, RankY(p.rank, bottom));
    }
    chart->addSeries(bids);
    bids->attachAxis(timeAxis);
    bids->attachAxis(priceAxis);
    chart->addSeries(passes);
    passes->attachAxis(timeAxis);
    passes->attachAxis(priceAxis);
    // The pass dots share the bid line's colour, so their legend entry is hidden.
    chart->legend()->markers(passes).first()->setVisible(false);
    chart->addSeries(ranks);
    ranks->attachAxis(timeAxis);
    ranks->attachAxis(rankAxis);

    QString title = c.points.empty() ? QStringLiteral("暂无调价记录") : QString::fromStdString(c.OutcomeText());
    chart->setTitle(title);
    QColor titleColor(51, 51, 51);
    if (c.outcome == kav::BidLogOutcome::Reached) titleColor = QColor(40, 140, 70);
    if (c.outcome == kav::BidLogOutcome::Missed) titleColor = QColor(220, 75, 56);
    if (c.outcome == kav::BidLogOutcome::Exceeded) titleColor = QColor(224, 113, 27);
    chart->setTitleBrush(titleColor);
    QFont f = chart->titleFont();
    f.setPixelSize(14);
    f.setBold(true);
    chart->setTitleFont(f);
    // Skin 2 gets the dark chart colours; every other skin gets the light ones.
    StyleBidLogChart(chart, SkinManager::Instance().Current() == 2);
    return chart;
}

// Only colours change here: background, legend text, and each axis's labels, title, grid and axis
// line.
void StyleBidLogChart(QChart* chart, bool dark) {
    const QColor back = dark ? QColor(0x2C, 0x31, 0x39) : QColor(Qt::white);
    const QColor text = dark ? QColor(0xD5, 0xDA, 0xE0) : QColor(0x33, 0x33, 0x33);
    const QColor grid = dark ? QColor(0x3D, 0x45, 0x4D) : QColor(0xE1, 0xE8, 0xF0);
    chart->setBackgroundBrush(back);
    chart->legend()->setLabelColor(text);
    for (QAbstractAxis* axis : chart->axes()) {
        axis->setLabelsColor(text);
        axis->setTitleBrush(text);
        axis->setGridLineColor(grid);
        axis->setLinePenColor(grid.darker(120));
    }
}

// The view's own background is set to the chart's, so the area around the chart matches the skin.
void CBidLogWnd::ApplySkin() {
    CWindowBase::ApplySkin();
    QChartView* view = m_ui ? m_ui->chart_tclog : nullptr;
    if (view && view->chart()) {
        StyleBidLogChart(view->chart(), SkinManager::Instance().Current() == 2);
        view->setBackgroundBrush(view->chart()->backgroundBrush());
    }
}

CBidLogWnd::CBidLogWnd(const kav::STRUCT_TJLOG_KEYWORD& keyword, QWidget* owner)
    : CWindowBase("CTjLogWnd", owner), m_ui(std::make_unique<Ui::CBidLogWnd>()), m_keyword(keyword) {
    // The window deletes itself when closed.
    setAttribute(Qt::WA_DeleteOnClose);
    m_ui->setupUi(this);
    m_ui->chart_tclog->setRenderHint(QPainter::Antialiasing);
    // m_chart is still empty here, so the window first shows the empty chart.
    ShowChart();
    m_model = new CBidLogModel(this);
    CKeywordListView* list = m_ui->list_tclog;
    list->setModel(m_model);
    list->SetCheckColumn(-1);
    // The list's header is used as a CKeywordListHeader here to hide its check box.
    static_cast<CKeywordListHeader*>(list->horizontalHeader())->SetCheckBoxShown(false);
    for (int i = 0; i < 5; ++i) list->setColumnWidth(i, kLogWidths[i]);
    list->horizontalHeader()->setStretchLastSection(true);
    InitBase();
    SetCaption(QString::fromStdString(kav::TcLogWindowTitle(keyword.word, keyword.strategy)));
    // The read is deferred so the window can appear first. It is skipped when Load has already
    // run.
    QTimer::singleShot(200, this, [this] {
        if (!m_loaded) Load();
    });
}

CBidLogWnd::~CBidLogWnd() = default;

CKeywordListView* CBidLogWnd::List() const { return m_ui->list_tclog; }

QChartView* CBidLogWnd::ChartView() const { return m_ui->chart_tclog; }

void CBidLogWnd::ShowChart() {
    // The view gives up its old chart without deleting it.
    QChart* old = m_ui->chart_tclog->chart();
    m_ui->chart_tclog->setChart(MakeBidLogChart(m_chart));
    // The old chart is deleted only after the view holds the new one, so the view never points at
    // a freed chart.
    delete old;
}

void CBidLogWnd::Load() {
    // Set first, so the deferred call will not run Load again even when no account is started. In
    // that case the window keeps its empty chart.
    m_loaded = true;
    auto& engine = CMainEngine::Instance();
    if (!engine.IsAccountStarted()) return;
    try {
        m_chart = kav::LoadBidLogChart(engine.AccountDbPath(), m_keyword.wordId);
    } catch (const CppSQLite3Exception&) {
        return;  // the window stays empty, as after a failed read
    }
    std::vector<STRUCT_TCLOG_ROW> rows;
    for (const auto& p : m_chart.points) {
        char bid[32];
        // The bid is stored as text with two decimals; for example, 1.5 becomes "1.50".
        std::snprintf(bid, sizeof bid, "%.2f", p.bid);
        rows.push_back({std::to_string(p.time), bid, p.rankText, p.remark});
    }
    m_model->SetRows(std::move(rows));
    ShowChart();
}

}  // namespace kav::ui
