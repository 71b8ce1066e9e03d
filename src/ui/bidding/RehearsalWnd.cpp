/*
 * A modal window that rehearses up to three typed candidate strategies over the chosen keyword
 * ids. Nothing is sent; the work runs on a worker through m_core's Run. Progress and each
 * keyword's estimate are posted back to the UI thread through a QPointer, so they are dropped once
 * the window is gone. Estimates fill the result table as they arrive, and the totals table and
 * scatter chart are drawn from the final report. A shared future, set by the worker when Run
 * returns, lets a new run, Stop on close and the destructor wait for the previous worker.
 */
#include "ui/bidding/RehearsalWnd.h"

#include <QPointer>

#include <QHeaderView>
#include <QMetaObject>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <cmath>
#include <ctime>

#include "app/AppPaths.h"
#include "common/Settings.h"
#include "platform/Platform.h"
#include "ui/toolkit/AsyncTask.h"
#include "ui/toolkit/MessageBox.h"
#include "ui_rehearsal_wnd.h"

namespace kav::ui {

namespace {

namespace rh = kav::rehearsal;

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString Money(double v) { return QString::number(v, 'f', 2); }
QString RangeText(const rh::Spread& s) { return Money(s.median) + " (" + Money(s.low) + "~" + Money(s.high) + ")"; }

// A time of zero or below, or one that cannot be converted to local time, shows the "none" text.
// Otherwise the date is given to the minute.
QString DateText(int64_t t) {
    std::tm tm{};
    if (t <= 0 || !kav::platform::LocalTime(t, &tm)) return "无";
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M", &tm);
    return buf;
}

const QStringList kResultColumns = {"关键词",   "策略",         "出价(元)",   "排名",
                                    "排名范围", "点击价格(元)", "日花费(元)", "市场依据"};
const QStringList kTotalColumns = {"策略", "日花费合计(元)", "点击价格中位数(元)", "达到目标", "有点击数据"};

// Both tables are read-only, select whole rows and stretch their last column.
void SetUpTable(QTableWidget* t, const QStringList& columns) {
    t->setColumnCount(columns.size());
    t->setHorizontalHeaderLabels(columns);
    t->verticalHeader()->setVisible(false);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->horizontalHeader()->setStretchLastSection(true);
}

}  // namespace

CRehearsalWnd::CRehearsalWnd(QWidget* owner, std::string dbPath, std::vector<std::string> ids)
    : CWindowBase("CRehearsalWnd", owner),
      m_ui(std::make_unique<Ui::CRehearsalWnd>()),
      m_dbPath(std::move(dbPath)),
      m_ids(std::move(ids)) {
    m_ui->setupUi(this);
    setModal(true);
    resize(1100, 720);
    InitBase(true);
    SetCaption("演练");
    SetUpTable(m_ui->list_rehearsal_result, kResultColumns);
    SetUpTable(m_ui->list_rehearsal_totals, kTotalColumns);
    m_ui->list_rehearsal_result->setColumnWidth(0, 170);
    m_ui->list_rehearsal_result->setColumnWidth(1, 150);
    m_ui->list_rehearsal_totals->setColumnWidth(0, 220);
    m_ui->list_rehearsal_totals->setColumnWidth(1, 170);
    m_ui->list_rehearsal_totals->setColumnWidth(2, 140);
    m_ui->chart_rehearsal->setRenderHint(QPainter::Antialiasing);
    m_ui->split_rehearsal->setStretchFactor(0, 3);
    m_ui->split_rehearsal->setStretchFactor(1, 2);
    m_ui->label_rehearsal_note->setText(Q(std::string(rh::kNothingSentText)) +
                                        QStringLiteral("已选 %1 个关键词。").arg(m_ids.size()));
    m_ui->label_rehearsal_help->setText(
        Q(std::string(rh::kCostRuleText)) +
        "范围为 10%~90% "
        "的模拟市场结果；市场由账户自己的排名记录推出，没有记录的关键词按计划或账户推测（“按计划推测”）。"
        "日花费 = 点击价格 × 最近 7 天报告中的日均点击。");
    connect(m_ui->btn_rehearsal_run, &QPushButton::clicked, this, [this] { StartRehearsal(); });
    connect(m_ui->btn_rehearsal_stop, &QPushButton::clicked, this, [this] { StopRehearsal(); });
    ApplySkin();
    UpdateButtons();

    // With strategies on every keyword the rehearsal starts at once; otherwise it waits for candidates.
    rh::Request probe;
    probe.dbPath = m_dbPath;
    probe.wordIds = m_ids;
    const std::string why = rh::CheckRequest(probe);
    if (why.empty()) {
        QMetaObject::invokeMethod(
            this, [this] { StartRehearsal(); }, Qt::QueuedConnection);
    } else {
        m_ui->edit_rehearsal_strategy1->setText("左[1~3]|￥[0.50~5.00]");
        m_ui->edit_rehearsal_strategy2->setText("左[4~6]|￥[0.30~5.00]");
        m_ui->label_rehearsal_note->setText(m_ui->label_rehearsal_note->text() + Q(why));
    }
}

CRehearsalWnd::~CRehearsalWnd() {
    // The destructor stops the core and waits for the worker's promise, so Run has returned before
    // the window's members go away.
    m_core->Stop();
    Join();
}

void CRehearsalWnd::ApplySkin() { CWindowBase::ApplySkin(); }

void CRehearsalWnd::UpdateButtons() {
    const bool running = Running();
    m_ui->btn_rehearsal_run->setEnabled(!running);
    m_ui->btn_rehearsal_stop->setEnabled(running);
    for (QLineEdit* e :
         {m_ui->edit_rehearsal_strategy1, m_ui->edit_rehearsal_strategy2, m_ui->edit_rehearsal_strategy3})
        e->setEnabled(!running);
}

void CRehearsalWnd::Join() {
    // Before the first run the future is not valid and nothing is waited for.
    if (m_workDone.valid()) m_workDone.wait();
}

bool CRehearsalWnd::StartRehearsal() {
    if (Running()) return false;
    // Any previous worker must have set its promise before m_workDone is replaced by the new run's
    // future.
    Join();
    std::vector<rh::Candidate> candidates;
    // Empty boxes are skipped. The first box that fails to parse gets the focus and its error, and
    // nothing is started or cleared.
    for (QLineEdit* e :
         {m_ui->edit_rehearsal_strategy1, m_ui->edit_rehearsal_strategy2, m_ui->edit_rehearsal_strategy3}) {
        const std::string text = e->text().trimmed().toStdString();
        if (text.empty()) continue;
        rh::Candidate c;
        std::string err;
        if (!rh::ParseCandidate(text, &c, &err)) {
            CMessageBox::Show(this, Q(err));
            e->setFocus();
            return false;
        }
        candidates.push_back(c);
    }
    rh::Request req;
    req.dbPath = m_dbPath;
    req.wordIds = m_ids;
    req.candidates = candidates;
    // The number of simulated markets and the worker count come from the settings.
    req.markets = static_cast<int>(kav::Settings::Instance().Int("rehearsal_markets"));
    req.workers = static_cast<int>(kav::Settings::Instance().Int("rehearsal_workers"));
    req.tempRoot = kav::AppPaths().tmpDir;
    if (const std::string why = rh::CheckRequest(req); !why.empty()) {
        CMessageBox::Show(this, Q(why));
        return false;
    }
    m_candidates = candidates;
    // With no typed candidates, the request is sent without candidates while m_candidates holds
    // one entry for each keyword's own strategy, which is used for the row labels.
    if (m_candidates.empty()) {
        rh::Candidate own;
        own.own = true;
        own.label = "各关键词自己的策略";
        m_candidates.push_back(own);
    }
    m_shown.clear();
    m_report = rh::Report();
    m_ui->list_rehearsal_result->setRowCount(0);
    m_ui->list_rehearsal_totals->setRowCount(0);
    // A 0 to 0 range shows a busy bar until the first progress report sets the real range.
    m_ui->progress_rehearsal->setRange(0, 0);
    m_ui->progress_rehearsal->setValue(0);
    m_finished = false;
    struct Outcome {
        bool ok = false;
        std::string err;
        rh::Report report;
    };
    // The promise is set by the worker right after Run returns, before the result reaches the UI
    // thread. This is what Join waits for.
    auto done = std::make_shared<std::promise<void>>();
    m_workDone = done->get_future().share();
    // The callbacks hold only this guarded pointer: a post that arrives after the window is
    // destroyed does nothing.
    const QPointer<CRehearsalWnd> self(this);
    // The worker holds its own reference to the core, so the core outlives the window if needed.
    const std::shared_ptr<rh::CRehearsal> core = m_core;
    RunThenCallback(
        this,
        [self, core, req, done] {
            rh::Callbacks cb;
            cb.progress = [self](size_t doneCount, size_t total) {
                PostToUiThread([self, doneCount, total] {
                    if (self) self->OnProgress(doneCount, total);
                });
            };
            cb.estimate = [self](const rh::Estimate& e) {
                PostToUiThread([self, e] {
                    if (self) self->AddEstimate(e);
                });
            };
            Outcome o;
            o.ok = core->Run(req, cb, &o.report, &o.err);
            // set_value comes before the return, so Join does not depend on the callback having
            // run.
            done->set_value();
            return o;
        },
        [this](Outcome o) {
            m_report = std::move(o.report);
            OnFinished(o.ok, o.err);
        });
    UpdateButtons();
    return true;
}

void CRehearsalWnd::StopRehearsal() {
    if (!Running()) return;
    m_core->Stop();
    // Stop only asks the core to end. The button stays disabled until OnFinished calls
    // UpdateButtons.
    m_ui->btn_rehearsal_stop->setEnabled(false);
}

void CRehearsalWnd::OnCloseButton() { reject(); }

// Closing, including by Escape, stops the core and waits for the worker before the dialog closes.
void CRehearsalWnd::reject() {
    // Closing really stops the work: the engine processes end before the window goes.
    m_core->Stop();
    Join();
    CWindowBase::reject();
}

void CRehearsalWnd::OnProgress(size_t done, size_t total) {
    // The range becomes the total, so for example 5 of 20 done shows a quarter-full bar.
    m_ui->progress_rehearsal->setRange(0, static_cast<int>(total));
    m_ui->progress_rehearsal->setValue(static_cast<int>(done));
}

void CRehearsalWnd::AddEstimate(const rh::Estimate& e) {
    m_shown.push_back(e);
    QTableWidget* t = m_ui->list_rehearsal_result;
    const int row = t->rowCount();
    t->insertRow(row);
    // A candidate index outside m_candidates gives an empty strategy label.
    const QString label = e.candidate >= 0 && static_cast<size_t>(e.candidate) < m_candidates.size()
                              ? Q(m_candidates[static_cast<size_t>(e.candidate)].label)
                              : "";
    // The basis is either the number of rank records or the source the market was guessed from,
    // followed by the count and reason of failed markets, if any.
    QString basis = e.guessedFrom.empty() ? QStringLiteral("%1 条记录").arg(e.observations)
                                          : QStringLiteral("按%1推测").arg(Q(e.guessedFrom));
    if (e.failed > 0) basis += QStringLiteral("；%1 个市场：%2").arg(e.failed).arg(Q(e.failure));
    // Without simulated markets, the bid, rank range and click price show "-". The spend shows
    // only when click data exists (clicksPerDay of 0 or more).
    const QStringList cells = {Q(e.name),
                               label,
                               e.markets > 0 ? RangeText(e.bid) : "-",
                               Q(e.RankText()),
                               e.markets > 0 ? Q(e.RankRange()) : "-",
                               e.markets > 0 ? RangeText(e.cpc) : "-",
                               e.clicksPerDay >= 0 ? RangeText(e.spend) : QString("无点击数据"),
                               basis};
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        // Guessed bases (column 7) are shown in orange, and ranks whose text is the
        // target-not-reached text (column 3) in red.
        if (c == 7 && !e.guessedFrom.empty()) item->setForeground(QColor(0xC0, 0x60, 0x00));
        if (c == 3 && e.RankText() == "未达目标") item->setForeground(QColor(0xC0, 0x30, 0x30));
        t->setItem(row, c, item);
    }
}

void CRehearsalWnd::OnFinished(bool ok, const std::string& err) {
    m_finished = true;
    ++m_ended;
    // The worker set its promise before this callback was posted, so this wait returns at once.
    Join();
    UpdateButtons();
    if (!ok) {
        // On failure the bar becomes an empty 0 to 1 bar instead of the busy indicator, the error
        // follows the note text, and no totals or chart are drawn.
        m_ui->progress_rehearsal->setRange(0, 1);
        m_ui->progress_rehearsal->setValue(0);
        m_ui->label_rehearsal_note->setText(Q(std::string(rh::kNothingSentText)) + Q(err));
        return;
    }
    m_ui->label_rehearsal_note->setText(Q(std::string(rh::kNothingSentText)) +
                                        QStringLiteral("市场依据 %1 条真实排名记录，最新一条 %2；每个关键词 %3 "
                                                       "个模拟市场；%4 个关键词的市场按计划或账户推测；用时 %5 秒。")
                                            .arg(m_report.observations)
                                            .arg(DateText(m_report.newest))
                                            .arg(m_report.markets)
                                            .arg(m_report.guessed)
                                            .arg(QString::number(m_report.seconds, 'f', 1)));
    ShowTotals();
    ShowChart();
}

void CRehearsalWnd::ShowTotals() {
    QTableWidget* t = m_ui->list_rehearsal_totals;
    t->setRowCount(0);
    // Rows stop at the shorter of the candidate and totals lists.
    for (size_t c = 0; c < m_report.candidates.size() && c < m_report.totals.size(); ++c) {
        const rh::Totals& s = m_report.totals[c];
        const int row = t->rowCount();
        t->insertRow(row);
        // The spend range shows only when at least one keyword has click data; the click-price
        // median is always shown.
        const QStringList cells = {Q(m_report.candidates[c].label),
                                   s.withClicks > 0 ? RangeText(s.spend) : QString("无点击数据"), Money(s.cpc.median),
                                   QStringLiteral("%1 / %2").arg(s.reached).arg(s.keywords),
                                   QStringLiteral("%1 / %2").arg(s.withClicks).arg(s.keywords)};
        for (int i = 0; i < cells.size(); ++i) t->setItem(row, i, new QTableWidgetItem(cells[i]));
    }
}

void CRehearsalWnd::ShowChart() {
    bool anyClicks = false;
    // If any estimate has click data, the chart plots daily spend; otherwise it plots click price.
    for (const auto& e : m_report.estimates) anyClicks = anyClicks || e.clicksPerDay >= 0;
    auto* chart = new QChart();
    chart->setTitle(anyClicks ? "日花费与达到的排名" : "点击价格与达到的排名（无点击数据）");
    // The starting values keep an empty chart's axes from collapsing to zero width.
    double maxY = 0.1;
    int maxX = 1;
    for (size_t c = 0; c < m_report.candidates.size(); ++c) {
        auto* s = new QScatterSeries();
        s->setName(Q(m_report.candidates[c].label));
        s->setMarkerSize(9);
        for (const auto& e : m_report.estimates) {
            // Each series takes only its own candidate's estimates that have simulated markets.
            if (e.candidate != static_cast<int>(c) || e.markets == 0) continue;
            const double y = anyClicks ? e.spend.median : e.cpc.median;
            s->append(e.place.median, y);
            maxY = std::max(maxY, y);
            // The X range uses the ceiling of the median place, so a place of 3.4 gives 4 and an
            // axis from 0.5 to 4.5.
            maxX = std::max(maxX, static_cast<int>(std::ceil(e.place.median)));
        }
        chart->addSeries(s);
    }
    auto* x = new QValueAxis();
    x->setTitleText("达到的位置（1 = 左侧/顶部第一；超出页面为不在首页）");
    x->setRange(0.5, maxX + 0.5);
    x->setLabelFormat("%d");
    auto* y = new QValueAxis();
    y->setTitleText(anyClicks ? "日花费(元)" : "点击价格(元)");
    // The Y axis has 15% headroom: a highest value of 20 gives an axis from 0 to 23.
    y->setRange(0, maxY * 1.15);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // Every series is attached to both axes, which must already have been added to the chart.
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    chart->legend()->setAlignment(Qt::AlignBottom);
    QChart* old = m_ui->chart_rehearsal->chart();
    m_ui->chart_rehearsal->setChart(chart);
    // The view releases the previous chart when a new one is set, so it is deleted here only after
    // the swap.
    delete old;
}

}  // namespace kav::ui
