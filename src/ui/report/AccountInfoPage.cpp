/*
 * Builds the statistics page around CAccountInfoLogic. The page starts each report request on the
 * logic. The logic's workers report back through callbacks that are re-posted to the page's
 * thread, and there the Show* methods copy the logic's stored results into the figure cards,
 * labels, charts and keyword list. CFigureOption cards draw toolkit markup shrunk to fit and,
 * grouped exclusively, select the trend figure, while the 7, 14 and 30 day buttons select the
 * range. AccountStarted must run before requests mean anything: RequireStarted refuses button
 * actions until both the logic and the engine report a started account. A timer refreshes the
 * facts and today's figures, and refreshes the keyword list only while the page is visible;
 * otherwise it marks the list stale through m_wordsStale.
 */
#include "ui/report/AccountInfoPage.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <algorithm>
#include <cstdlib>

#include "app/AccountQueries.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "records/CsvExport.h"
#include "storage/CppSQLite3.h"
#include "ui/main/UiEvents.h"
#include "ui/report/AccountDataChart.h"
#include "ui/report/ExportFlow.h"
#include "ui/report/InvalidClickChart.h"
#include "ui/report/WordTopList.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui_account_info.h"

namespace kav::ui {

namespace {

// The figure fonts of the page's markup: 100 the summary numbers, 101 today's numbers.
FontTable PageFonts() {
    // Starts from the skin's font table and adds the two large-figure ids used by SummaryMarkup
    // and ShowToday.
    FontTable f = SkinManager::Instance().Fonts();
    f[100] = FontSpec{20, true};
    f[101] = FontSpec{24, true};
    return f;
}

// All of the page's markup goes through here, so the page's own font ids 100 and 101 resolve.
QString Html(const QString& markup) { return MarkupToHtml(markup, PageFonts()); }

// "<f 4>总消费：<n><f 100>%d</f>.%02d 元</f>" and its kin, from the core's summary figure.
QString SummaryMarkup(const kav::SummaryFigure& f) {
    const QString caption = QString::fromStdString(f.caption);
    const QString unit = QString::fromStdString(f.unit);
    // A value without a decimal point is shown as a whole number; strtoll yields 0 when the value
    // has no leading digits.
    if (f.value.find('.') == std::string::npos) {
        const long long n = std::strtoll(f.value.c_str(), nullptr, 10);
        return QStringLiteral("<f 4>%1：<n><f 100>%2</f> %3</f>").arg(caption).arg(n).arg(unit);
    }
    // A decimal value is split into a whole part and a fraction, and the fraction is padded to two
    // digits: i = 12 with frac = 5 reads 12.05.
    int64_t i = 0, frac = 0;
    kav::SplitAmount(f.value, &i, &frac);
    return QStringLiteral("<f 4>%1：<n><f 100>%2</f>.%3 %4</f>")
        .arg(caption)
        .arg(static_cast<long long>(i))
        .arg(static_cast<long long>(frac), 2, 10, QLatin1Char('0'))
        .arg(unit);
}

// Object names of the five summary cards in figure order. The position is each card's id in
// m_figures and the figure index passed to TrendChart.
const char* const kFigureNames[] = {"opt_paysum", "opt_shows", "opt_clks", "opt_clkrate", "opt_avgprice"};
// Object names of the four today labels, in the order ShowToday reads TodaySummary's figures.
const char* const kTodayNames[] = {"lab_today_click", "lab_today_show", "lab_today_cost", "lab_today_uv"};

}  // namespace

// ---- CFigureOption ---------------------------------------------------------------------------

CFigureOption::CFigureOption(QWidget* parent) : QAbstractButton(parent) {
    // Checkable so the exclusive button group can keep exactly one card selected.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // These colours apply until the skin sets the figurecolors property.
    SetFigureColors("#FFFFFFFF,#FFE9F1FA,#FFD3DEEA,#FF333333,#FF1F6FC8");
}

void CFigureOption::SetMarkup(const QString& markup) {
    m_markup = markup;
    // The button's text holds the markup as plain text; painting uses the markup itself through
    // LayOut.
    setText(QTextDocumentFragment::fromHtml(Html(markup)).toPlainText());
    update();
}

void CFigureOption::SetFigureColors(const QString& text) {
    m_colorText = text;
    const QStringList parts = text.split(',', Qt::SkipEmptyParts);
    // At most five entries are read; a missing or unparsable entry keeps the colour already in
    // that slot.
    for (int i = 0; i < 5 && i < parts.size(); ++i) {
        const QColor c = ParseSkinColor(parts[i].trimmed());
        if (c.isValid()) m_colors[i] = c;
    }
    update();
}

QSize CFigureOption::sizeHint() const { return {130, 58}; }

// Fills doc with the markup and returns the box the text is drawn in: 7 px from the left, centred
// vertically, and shrunk uniformly to fit.
QRectF CFigureOption::LayOut(QTextDocument& doc) const {
    doc.setHtml("<body>" + Html(m_markup) + "</body>");
    doc.setDocumentMargin(0);
    // Caption and figure keep their lines; a card too small for them (a narrow window, figures of
    // hundreds of millions) draws them smaller instead of wrapping or cutting them.
    const QSizeF natural(std::max<qreal>(1, doc.idealWidth()), std::max<qreal>(1, doc.size().height()));
    // The room is the card less 14 px across and 8 px down. It is never below 1, so the divisions
    // stay finite.
    const qreal room = std::max(1, width() - 14), high = std::max(1, height() - 8);
    // The scale never exceeds 1, so text only shrinks. Natural 200×40 in a 130×58 card gives room
    // 116 and high 50, so the scale is 0.58, the drawn box is 116×23.2, and its top is at 17.4.
    const qreal scale = std::min<qreal>({1.0, room / natural.width(), high / natural.height()});
    const QSizeF drawn = natural * scale;
    return QRectF(QPointF(7, std::max<qreal>(0, (height() - drawn.height()) / 2)), drawn);
}

// TextRect and TextLines lay out a throwaway document exactly as painting does.
QRectF CFigureOption::TextRect() const {
    QTextDocument doc;
    return LayOut(doc);
}

int CFigureOption::TextLines() const {
    QTextDocument doc;
    LayOut(doc);
    int lines = 0;
    // Sums the laid-out lines of every block; a block without a layout adds nothing.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) lines += b.layout() ? b.layout()->lineCount() : 0;
    return lines;
}

void CFigureOption::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool on = isChecked();
    // Index order follows figurecolors: a selected card uses the selected background and selected
    // text for the border, and an unselected card uses the background, border and text colours.
    p.fillRect(rect(), on ? m_colors[1] : m_colors[0]);
    p.setPen(on ? m_colors[4] : m_colors[2]);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // A 3 px bar in the selected text colour along the bottom marks the selected card.
    if (on) p.fillRect(QRect(0, height() - 3, width(), 3), m_colors[4]);
    QTextDocument doc;
    // The text colour is set before LayOut calls setHtml, because a default style sheet applies
    // only to HTML set after it.
    doc.setDefaultStyleSheet(QStringLiteral("body{color:%1;}").arg((on ? m_colors[4] : m_colors[3]).name()));
    const QRectF box = LayOut(doc);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(box.topLeft());
    // The factor is the box's width over the natural width, the same scale LayOut chose, so the
    // document drawn at its natural size fills the shrunk box.
    p.scale(box.width() / std::max<qreal>(1, doc.idealWidth()), box.width() / std::max<qreal>(1, doc.idealWidth()));
    doc.drawContents(&p);
}

// ---- CAccountInfoPage ------------------------------------------------------------------------

CAccountInfoPage::CAccountInfoPage(QWidget* parent)
    : CPageBase(parent),
      m_ui(std::make_unique<Ui::CAccountInfoPage>()),
      m_logic(std::make_unique<CAccountInfoLogic>()) {
    m_ui->setupUi(this);
    // The layout file repeats one caption name; the skin styles every label of that name.
    for (QLabel* l : findChildren<QLabel*>(QRegularExpression("^label_report_caption")))
        l->setObjectName("label_report_caption");
    // Every frame whose name starts with panel_ loses its frame shape.
    for (QFrame* f : findChildren<QFrame*>(QRegularExpression("^panel_"))) f->setFrameShape(QFrame::NoFrame);
    // WA_StyledBackground lets a style-sheet background paint on this plain widget.
    m_ui->accountinfo_body->setAttribute(Qt::WA_StyledBackground);
    // Extra width splits three to two between the left and right columns.
    m_ui->bodyGrid->setColumnStretch(0, 3);
    m_ui->bodyGrid->setColumnStretch(1, 2);

    // The button ids are the day counts, although CurrentRange reads the three buttons' checked
    // states instead.
    m_ranges = new QButtonGroup(this);
    m_ranges->addButton(m_ui->opt_accdata_guoqu7tian, 7);
    m_ranges->addButton(m_ui->opt_accdata_guoqu14tian, 14);
    m_ranges->addButton(m_ui->opt_accdata_guoqu30tian, 30);
    m_ranges->setExclusive(true);
    m_figures = new QButtonGroup(this);
    // Card i gets id i, so checkedId is the figure index.
    for (int i = 0; i < 5; ++i) m_figures->addButton(findChild<CFigureOption*>(kFigureNames[i]), i);
    m_ui->opt_paysum->setChecked(true);

    // Page start: zeros everywhere and both charts empty.
    ResetSummary();
    for (const char* name : kTodayNames) findChild<QLabel*>(name)->setProperty("markup", QString());
    ShowToday(false);
    for (const char* d : {"全部设备", "计算机", "移动"}) m_ui->combo_accdata_device->addItem(QString::fromUtf8(d));
    m_ui->combo_accdata_device->setCurrentIndex(0);
    for (const char* t : {"点击", "展现", "消费", "点击率", "平均点击价格"})
        m_ui->combo_wordtop_datatype->addItem(QString::fromUtf8(t));
    m_ui->combo_wordtop_datatype->setVisible(false);
    m_ui->label_wordtop_page->setText(m_ui->list_wordtop->PageText());
    m_ui->btn_wordtop_export->setToolTip("导出关键词数据");
    m_ui->btn_today_brush->setToolTip("刷新数据");

    // Worker results come back to this thread; the logic is stopped before the page goes.
    QPointer<CAccountInfoPage> self(this);
    // Each callback may run on a worker thread. It captures only a QPointer and queues the
    // matching Show* call onto the page's thread, so the values are copied into the queued call.
    CAccountInfoLogic::Callbacks cb;
    cb.trendFinished = [self](int range, bool ok) {
        QMetaObject::invokeMethod(
            self, [self, range, ok] { self->ShowTrend(range, ok); }, Qt::QueuedConnection);
    };
    cb.todayFinished = [self](bool msg) {
        QMetaObject::invokeMethod(
            self, [self, msg] { self->ShowToday(msg); }, Qt::QueuedConnection);
    };
    cb.keywordListFinished = [self](bool msg) {
        QMetaObject::invokeMethod(
            self, [self, msg] { self->ShowKeywordList(msg); }, Qt::QueuedConnection);
    };
    cb.keywordListFailed = [self](const std::string& error, bool stopped, bool msg) {
        // The error is converted to a QString before queuing, so the queued call does not keep the
        // worker's reference.
        const QString text = QString::fromStdString(error);
        QMetaObject::invokeMethod(
            self, [self, text, stopped, msg] { self->ShowKeywordListFailure(text, stopped, msg); },
            Qt::QueuedConnection);
    };
    cb.invalidClicksFinished = [self](bool ok, bool msg) {
        QMetaObject::invokeMethod(
            self, [self, ok, msg] { self->ShowInvalidClicks(ok, msg); }, Qt::QueuedConnection);
    };
    m_logic->SetCallbacks(std::move(cb));

    connect(m_ui->btn_today_brush, &QPushButton::clicked, this, [this] {
        if (RequireStarted()) m_logic->RefreshToday(true);
    });
    connect(m_ui->btn_wordtop_brush, &QPushButton::clicked, this, [this] {
        if (RequireStarted()) m_logic->RefreshKeywordList(true);
    });
    connect(m_ui->btn_wordtop_export, &QPushButton::clicked, this, [this] {
        if (RequireStarted()) ExportKeywords();
    });
    connect(m_ui->btn_wuxiaoqushi_brush, &QPushButton::clicked, this, [this] {
        if (RequireStarted()) m_logic->RefreshInvalidClicks(true);
    });
    connect(m_ranges, &QButtonGroup::idClicked, this, [this] {
        if (RequireStarted()) RequestTrendNow();
    });
    // The device class is stored even without a started account, so the next trend request uses
    // it.
    connect(m_ui->combo_accdata_device, &QComboBox::activated, this, [this](int index) {
        m_logic->SetDeviceClass(index);
        if (RequireStarted()) RequestTrendNow();
    });
    connect(m_figures, &QButtonGroup::idClicked, this, [this] {
        if (RequireStarted()) DrawTrend();
    });
    connect(m_ui->combo_wordtop_datatype, &QComboBox::activated, this, [this] {
        if (RequireStarted()) m_logic->RefreshKeywordList(false);
    });
    connect(m_ui->btn_wordtop_prev, &QPushButton::clicked, this,
            [this] { m_ui->list_wordtop->ShowPage(m_ui->list_wordtop->Page().page - 1); });
    connect(m_ui->btn_wordtop_next, &QPushButton::clicked, this,
            [this] { m_ui->list_wordtop->ShowPage(m_ui->list_wordtop->Page().page + 1); });
    // The previous button is enabled only after page 1 and the next button only before the last
    // page.
    connect(m_ui->list_wordtop, &CWordTopList::pageChanged, this, [this] {
        const kav::RowPage& p = m_ui->list_wordtop->Page();
        m_ui->label_wordtop_page->setText(m_ui->list_wordtop->PageText());
        m_ui->btn_wordtop_prev->setEnabled(p.page > 1);
        m_ui->btn_wordtop_next->setEnabled(p.page < p.pages);
    });
    // Emitted once right after connecting, so the label and buttons start in step with the empty
    // list.
    emit m_ui->list_wordtop->pageChanged();

    // The account facts change when a download ends.
    connect(&CUiEvents::Instance(), &CUiEvents::accountDataChanged, this, [this] {
        // A data change before any account is started is ignored.
        if (!m_logic->AccountStarted()) return;
        m_logic->ReloadAccountFacts();
        ShowFacts();
    });
    // The two state labels are built in code. The facts line goes at the end of the facts header;
    // the keyword line goes after the first widget of the keyword header, stretches and wraps.
    m_factsState = new QLabel(this);
    m_factsState->setObjectName("lab_facts_state");
    m_ui->panel_accinfoHead->addWidget(m_factsState);
    m_wordsState = new QLabel(this);
    m_wordsState->setObjectName("lab_wordtop_state");
    m_wordsState->setWordWrap(true);
    m_ui->panel_wordtopHead->insertWidget(1, m_wordsState, 1);
    // The setting is in seconds, clamped to 1 s through 24 h and then turned into milliseconds: 0
    // gives 1000 ms and 100000 gives 86400000 ms.
    m_refresh.setInterval(
        static_cast<int>(std::clamp<int64_t>(kav::Settings::Instance().Int("account_refresh_s"), 1, 24 * 3600) * 1000));
    connect(&m_refresh, &QTimer::timeout, this, &CAccountInfoPage::PeriodicRefresh);
}

// Order matters. The timer stops, the callbacks are dropped so no late result is queued, the
// keyword read is asked to stop, and then the workers are waited for before m_logic and m_ui go
// away.
CAccountInfoPage::~CAccountInfoPage() {
    m_refresh.stop();
    m_logic->SetCallbacks({});
    m_logic->StopKeywordList();
    m_logic->Wait();
}

void CAccountInfoPage::showEvent(QShowEvent* e) {
    CPageBase::showEvent(e);
    // A read deferred while the page was hidden runs now, once.
    if (m_wordsStale && m_logic->AccountStarted()) {
        m_wordsStale = false;
        m_logic->RefreshKeywordList(false);
    }
}

void CAccountInfoPage::hideEvent(QHideEvent* e) {
    CPageBase::hideEvent(e);
    // Another page, the tray or the window's end: a read under way stops at its next page.
    m_logic->StopKeywordList();
}

CAccountDataChart* CAccountInfoPage::TrendChart() const { return m_ui->chart_acc_data; }
CInvalidClickChart* CAccountInfoPage::InvalidChart() const { return m_ui->chart_wuxiao_qushi; }
CWordTopList* CAccountInfoPage::WordTopList() const { return m_ui->list_wordtop; }

QString CAccountInfoPage::FigureMarkup(int i) const {
    // An index outside 0..4 gives an empty string.
    if (i < 0 || i > 4) return {};
    return findChild<CFigureOption*>(kFigureNames[i])->Markup();
}

int CAccountInfoPage::CurrentRange() const {
    return CAccountInfoLogic::CurrentRange(m_ui->opt_accdata_guoqu7tian->isChecked(),
                                           m_ui->opt_accdata_guoqu14tian->isChecked(),
                                           m_ui->opt_accdata_guoqu30tian->isChecked());
}

// checkedId is -1 when no card is checked, and that maps to figure 0.
int CAccountInfoPage::CurrentFigure() const { return std::max(0, m_figures->checkedId()); }

// The logic gets the database and device class before LoadAll. The 14-day button is checked
// without a click, so the button group sends no trend request of its own.
void CAccountInfoPage::AccountStarted(const QString& account) {
    m_account = account;
    m_factsState->clear();
    m_wordsState->clear();
    m_wordsStale = false;
    m_logic->SetAccountDb(CMainEngine::Instance().AccountDbPath());
    m_logic->SetDeviceClass(m_ui->combo_accdata_device->currentIndex());
    m_ui->opt_accdata_guoqu14tian->setChecked(true);
    m_logic->LoadAll();
    ShowFacts();
    m_refresh.start();
}

void CAccountInfoPage::FactsRefreshed(bool ok, const QString& error) {
    if (!m_logic->AccountStarted()) return;
    m_logic->ReloadAccountFacts();
    ShowFacts();
    int64_t fetched = 0;
    // If the fetch time cannot be read, it stays 0 for AccountFactsStateText.
    try {
        fetched = kav::AccountFactsTime(CMainEngine::Instance().AccountDbPath());
    } catch (const CppSQLite3Exception&) {
    }
    m_factsState->setText(QString::fromStdString(kav::AccountFactsStateText(ok, error.toStdString(), fetched)));
}

QString CAccountInfoPage::FactsStateText() const { return m_factsState->text(); }

QString CAccountInfoPage::KeywordListStateText() const { return m_wordsState->text(); }

void CAccountInfoPage::ApplyPageSkin(int) {
    // Colours arrive as properties from the skin; the figures repaint with them.
    for (const char* name : kFigureNames) findChild<CFigureOption*>(name)->update();
}

bool CAccountInfoPage::RequireStarted() {
    // Both the page's logic and the engine must report a started account; otherwise the user gets
    // a message and the main window is asked to show the account tab.
    if (m_logic->AccountStarted() && CMainEngine::Instance().IsAccountStarted()) return true;
    CMessageBox::Show(window(), QString::fromUtf8(kav::kNoAccountStartedText), kCaptionTip);
    emit accountPageRequested();
    return false;
}

void CAccountInfoPage::RequestTrendNow() { m_logic->RequestTrend(CurrentRange()); }

void CAccountInfoPage::ShowFacts() {
    // Only labels found by name are set; each label's tooltip repeats its text.
    for (const auto& [name, text] : kav::AccountInfoLabels(m_logic->AccountFacts())) {
        if (auto* l = findChild<QLabel*>(QString::fromStdString(name))) {
            l->setText(QString::fromStdString(text));
            l->setToolTip(l->text());
        }
    }
}

void CAccountInfoPage::ResetSummary() {
    // The summary of an empty TrendFigures gives the zero markup of page start.
    const auto figures = kav::TrendSummary(kav::TrendFigures{});
    for (int i = 0; i < 5; ++i) findChild<CFigureOption*>(kFigureNames[i])->SetMarkup(SummaryMarkup(figures[i]));
}

void CAccountInfoPage::ShowTrend(int range, bool ok) {
    // Both the callback's ok and the logic's own state must hold. Otherwise the cards return to
    // zeros and the chart gets the series of an empty result.
    if (ok && m_logic->TrendOk()) {
        const auto figures = kav::TrendSummary(m_logic->Trend().totals);
        for (int i = 0; i < 5; ++i) findChild<CFigureOption*>(kFigureNames[i])->SetMarkup(SummaryMarkup(figures[i]));
        DrawTrend();
    } else {
        ResetSummary();
        m_ui->chart_acc_data->SetSeries(kav::TrendChart(kav::TrendResult{}, 0));
    }
    emit trendShown(range, ok);
}

void CAccountInfoPage::DrawTrend() {
    const kav::TrendResult t = m_logic->Trend();
    // Without rows the chart keeps what it shows.
    if (t.rows.empty()) return;
    // The checked card's index picks which figure is plotted.
    m_ui->chart_acc_data->SetSeries(kav::TrendChart(t, CurrentFigure()));
}

void CAccountInfoPage::ShowToday(bool showMessage) {
    // Each label keeps its markup in the "markup" property beside the rendered HTML; the
    // constructor set that property to empty.
    const auto figures = kav::TodaySummary(m_logic->Today());
    for (int i = 0; i < 4; ++i) {
        auto* l = findChild<QLabel*>(kTodayNames[i]);
        const QString markup =
            QStringLiteral("<f 101>%1</f><f 2> %2</f>")
                .arg(QString::fromStdString(figures[i].value), QString::fromStdString(figures[i].unit));
        l->setProperty("markup", markup);
        l->setText(Html(markup));
    }
    ShowFacts();
    if (showMessage) RefreshDoneBox();
    emit todayShown();
}

void CAccountInfoPage::ShowKeywordList(bool showMessage) {
    // A successful read clears the state line.
    m_wordsState->clear();
    m_ui->list_wordtop->SetRows(m_logic->KeywordRows());
    if (showMessage) RefreshDoneBox();
    emit keywordListShown();
}

void CAccountInfoPage::ShowKeywordListFailure(const QString& text, bool stopped, bool showMessage) {
    // The list keeps the rows of the last good read; the line above it says why they are not newer.
    m_wordsState->setText(text);
    // A stopped read is retried at once while the page is on screen; otherwise it waits for the
    // next show. Only a real failure gets a message box, opened without blocking and deleted on
    // close.
    if (stopped) {
        if (isVisible())
            m_logic->RefreshKeywordList(false);
        else
            m_wordsStale = true;
    } else if (showMessage) {
        auto* box = new CMessageBox(window(), text, kCaptionTip);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->CenterOver(window());
        box->open();
    }
    emit keywordListFailed(text, stopped);
}

void CAccountInfoPage::ShowInvalidClicks(bool ok, bool showMessage) {
    // On failure the chart gets the series of an empty input.
    m_ui->chart_wuxiao_qushi->SetSeries(ok ? kav::InvalidClickChart(m_logic->InvalidClicks())
                                           : kav::InvalidClickChart({}));
    if (ok && showMessage) RefreshDoneBox();
    emit invalidClicksShown(ok);
}

void CAccountInfoPage::RefreshDoneBox() {
    // Closes itself; the page stays usable meanwhile.
    auto* box = new CMessageBox(window(), QString::fromUtf8(kav::kRefreshDoneText), kCaptionTip, kRefreshBoxSeconds);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->CenterOver(window());
    box->open();
}

void CAccountInfoPage::PeriodicRefresh() {
    // Nothing runs unless both the page's logic and the engine have a started account.
    if (!m_logic->AccountStarted() || !CMainEngine::Instance().IsAccountStarted()) return;
    m_logic->ReloadAccountFacts();
    ShowFacts();
    m_logic->RefreshToday(false);
    // A hidden page only marks the list stale, so showEvent reads it later.
    if (isVisible())
        m_logic->RefreshKeywordList(false);
    else
        m_wordsStale = true;
}

void CAccountInfoPage::ExportKeywords() {
    // RunExport calls makeRows before it returns, so capturing the raw logic pointer needs no
    // ownership. A list not yet built gives null, which RunExport passes on as no rows.
    CAccountInfoLogic* logic = m_logic.get();
    RunExport(this, kav::kExportKeywordReport, m_account, [logic]() -> std::unique_ptr<kav::CExportRows> {
        if (!logic->KeywordListBuilt()) return nullptr;
        return std::make_unique<kav::CKeywordReportExportRows>(*logic);
    });
}

}  // namespace kav::ui
