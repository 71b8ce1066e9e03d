// The report page "统计": today's figures, the account facts, the trend and invalid-click charts and the top keywords.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QRectF>
#include <QTimer>
#include <memory>

#include "records/AccountReports.h"
#include "ui/main/PageBase.h"

namespace Ui {
class CAccountInfoPage;
}

class QButtonGroup;
class QTextDocument;

namespace kav::ui {

class CAccountDataChart;
class CInvalidClickChart;
class CWordTopList;

// One summary figure of the trend panel: a selectable box showing toolkit markup.
class CFigureOption : public QAbstractButton {
    Q_OBJECT
    // Comma-separated: background, selected background, border, text, selected text (set by the skin).
    Q_PROPERTY(QString figurecolors READ FigureColors WRITE SetFigureColors)
public:
    explicit CFigureOption(QWidget* parent = nullptr);
    void SetMarkup(const QString& markup);
    QString Markup() const { return m_markup; }
    QString FigureColors() const { return m_colorText; }
    void SetFigureColors(const QString& text);
    QSize sizeHint() const override;
    // Where the caption and figure are drawn (inside the card) and in how many lines.
    QRectF TextRect() const;
    int TextLines() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QRectF LayOut(QTextDocument& doc) const;

    QString m_markup;
    QString m_colorText;
    QColor m_colors[5];
};

class CAccountInfoPage : public CPageBase {
    Q_OBJECT
public:
    explicit CAccountInfoPage(QWidget* parent = nullptr);
    ~CAccountInfoPage() override;

    void AccountStarted(const QString& account) override;
    void ApplyPageSkin(int skin) override;

    CAccountInfoLogic& Logic() { return *m_logic; }
    // The trend range the options select now (7, 14 or 30).
    int CurrentRange() const;
    // The trend figure drawn now (0..4).
    int CurrentFigure() const;
    CAccountDataChart* TrendChart() const;
    CInvalidClickChart* InvalidChart() const;
    CWordTopList* WordTopList() const;
    // Markup of the summary figure I (0..4) as set last.
    QString FigureMarkup(int i) const;
    // A round of the account-facts refresh ended (OK, or failed with ERROR): the facts are read
    // again and the line beside them says when they were fetched or that the round failed.
    void FactsRefreshed(bool ok, const QString& error);
    QString FactsStateText() const;
    // What became of the last keyword-list read when it failed or was stopped ("" after a success).
    QString KeywordListStateText() const;
    // Period of the background refresh of today's figures and the keyword list.
    void SetRefreshInterval(int ms) { m_refresh.setInterval(ms); }
    // The message box of a successful refresh closes itself after this many seconds.
    static constexpr int kRefreshBoxSeconds = 3;

signals:
    // An action needs a started account: the main window shows its account tab.
    void accountPageRequested();
    // A report request ended and the page shows its result (tests, status line).
    void trendShown(int range, bool ok);
    void todayShown();
    void keywordListShown();
    // A keyword-list read failed or was stopped (leaving the page, closing the window); TEXT is
    // what the page says about it.
    void keywordListFailed(const QString& text, bool stopped);
    void invalidClicksShown(bool ok);

protected:
    // The keyword list is read only while the page is on screen: a server that pages without end
    // then costs nothing once the user has left.
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    bool RequireStarted();
    void ShowKeywordListFailure(const QString& text, bool stopped, bool showMessage);
    void ShowFacts();
    void ShowTrend(int range, bool ok);
    void DrawTrend();
    void ShowToday(bool showMessage);
    void ShowKeywordList(bool showMessage);
    void ShowInvalidClicks(bool ok, bool showMessage);
    void ResetSummary();
    void RefreshDoneBox();
    void RequestTrendNow();
    void PeriodicRefresh();
    void ExportKeywords();

    std::unique_ptr<Ui::CAccountInfoPage> m_ui;
    std::unique_ptr<CAccountInfoLogic> m_logic;
    QButtonGroup* m_ranges = nullptr;
    QButtonGroup* m_figures = nullptr;
    QTimer m_refresh;
    QString m_account;
    QLabel* m_factsState = nullptr;
    QLabel* m_wordsState = nullptr;
    // The keyword list missed a read while the page was hidden: it is read when the page shows.
    bool m_wordsStale = false;
};

}  // namespace kav::ui
