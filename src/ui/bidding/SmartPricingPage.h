// The smart pricing page "竞价": the keywords that are not monitored, smart bidding and the commands
// on the ticked keywords. The left panel (plan/group tree, tag tree) sits in LeftPanelHost().
#pragma once

#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/TaskEvents.h"
#include "bidding/KeywordPage.h"
#include "ui/main/PageBase.h"

class QMenu;

namespace Ui {
class CSmartPricingPage;
}

namespace kav::ui {

class CKeywordListView;
class CTaskEventBridge;
class CKeywordListModel;

class CSmartPricingPage : public CPageBase {
    Q_OBJECT
public:
    explicit CSmartPricingPage(QWidget* parent = nullptr);
    ~CSmartPricingPage() override;

    kav::CSmartLogic& Logic() { return m_logic; }
    // Loads the list again with the logic's current filter and sort.
    void ReloadList();
    // Ids of the ticked keywords, in row order.
    std::vector<std::string> CheckedIds() const;
    // Shows the whole account, ticks every keyword that has a strategy and starts bidding on them
    // as the start button does (kavbid --start-bidding).
    void StartBiddingOnStrategies();
    // The empty widget on the page's left that the left panel fills.
    QWidget* LeftPanelHost() const { return m_leftHost; }
    CKeywordListView* List() const { return m_list; }
    CKeywordListModel* Model() const { return m_model; }

    void AccountStarted(const QString& account) override;
    void ApplyPageSkin(int skin) override;
    void PageShown() override;

    // A button, menu item or search control of the page by its name; ROW is the list row a context
    // menu was opened on (-1 none).
    void RunCommand(const QString& name, int row = -1);
    // The list menus, built once (items named as the commands).
    QMenu* ContextMenu();
    QMenu* MoreMenu();
    // Applies the engines' gathered row updates, log lines and progress now (their bridges do it
    // by themselves a moment after they arrive).
    void ApplyQueuedUpdates();
    // The status line of the running task and its progress (0..100, -1 hidden).
    QString ProgressText() const;
    int ProgressValue() const;
    // The lines of the run's log panel.
    QStringList LogLines() const;
    // The last notice of the page ("已复制 ...").
    QString Notice() const;
    // Start and end (Unix seconds, 0 none) of the last smart run, for the bidding statistics.
    int64_t RunStartTime() const { return m_runStart; }
    int64_t RunEndTime() const { return m_runEnd; }
    // A start is being prepared off the UI thread (the engine is not running yet).
    bool Starting() const { return m_starting; }

signals:
    // A smart run ended (after its end message was shown) with the engine's final state.
    void runEnded(int finalState);
    // A long task of the page ended: rank query, bid change or restore; the text shown.
    void taskEnded(const QString& text);

private:
    // The page's three kinds of long task, each followed through its own event bridge.
    enum class Source { Smart, Rank, Price };

    void SetUpList();
    // The list's loader told that rows arrived, or that the last one is in (COMPLETE).
    void RowsArrived(bool complete);
    void UpdateRowCounter();
    // The ticks and start of StartBiddingOnStrategies, on the rows loaded.
    void StartOnLoadedStrategies();
    void UpdateButtons();
    void UpdateSearchBox();
    void OnSort(int column, int direction);
    void OnDoubleClick(int column, int row);
    void OnContextMenu(int row, int column, const QPoint& globalPos);
    void ShowNotice(const QString& text);
    QString DbPath() const;
    bool RequireAccount();
    int Ask(const QString& text, const QString& caption = QStringLiteral("提示"));
    void Tell(const QString& text, const QString& caption = QStringLiteral("提示"));

    // Commands.
    void StartBidding();
    void PauseBidding();
    void StopBidding();
    void OnRunEnd(int finalState);
    void SetStrategy();
    void DeleteStrategy();
    void ModifyPrice();
    void Rehearse();  // "演练": the rehearsal window for the ticked keywords
    void RestorePrice();
    void StopPrice();
    void QueryRank();
    void StopRank();
    void AddMonitorWords();
    void ExportWords();
    void OpenBidLog(int row);
    void BackupStrategies();
    void RestoreStrategies();
    void CopyWords();
    void NameSearch();
    void ClearAdvancedSearch();

    void StartWatch(Source source, kav::TaskEventHub& hub);
    void StopWatch(Source source);
    bool Watching(Source source) const;
    CTaskEventBridge* Bridge(Source source) const { return m_bridges[static_cast<int>(source)]; }
    void AppendLog(const QStringList& lines);
    void ShowProgress(Source source, const kav::TaskProgress& progress);
    void ShowProgressLine();
    void OnTaskFinished(Source source, const kav::TaskFinished& end);
    // A task of the page ended or did not start: its events stop, the progress line shows STATUS
    // (also as the status tip; empty: nothing), the buttons follow, and TOLD is told (empty: nothing).
    void EndTask(Source source, const QString& status, const QString& told);

    std::unique_ptr<Ui::CSmartPricingPage> m_ui;
    // Rows a load shows before the rest arrives: more than the tallest window holds.
    static constexpr size_t kFirstScreenRows = 200;
    kav::CSmartLogic m_logic;
    uint64_t m_shownRowSets = 0;  // the logic's row set the view shows
    CKeywordListModel* m_model = nullptr;
    QWidget* m_leftHost = nullptr;
    CKeywordListView* m_list = nullptr;
    QMenu* m_contextMenu = nullptr;
    QMenu* m_moreMenu = nullptr;
    int m_menuRow = -1;
    QTimer m_noticeTimer;  // clears the notice after a while
    bool m_stopping = false;
    bool m_startWhenLoaded = false;  // StartBiddingOnStrategies waits for the last row
    bool m_starting = false;
    std::vector<std::string> m_runIds;  // keywords of the running smart run
    int64_t m_runStart = 0;
    int64_t m_runEnd = 0;

    CTaskEventBridge* m_bridges[3] = {};
    QString m_progressText;
    int m_progressValue = -1;
    QStringList m_logLines;
};

}  // namespace kav::ui
