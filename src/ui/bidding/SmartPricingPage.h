// The smart pricing page "竞价": the keywords that are not monitored, smart bidding and the commands
// on the ticked keywords. The left panel (plan/group tree, tag tree) sits in LeftPanelHost().
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/TaskEvents.h"
#include "bidding/KeywordPage.h"
#include "ui/main/PageBase.h"

class QMenu;

namespace Ui {
class CSmartPricingPage;
}

namespace kav::ui {

class CXTPCustomReportControl;

// The list's model: asks the page logic for the visible cells only, so a row costs nothing until
// it is drawn.
class CSmartListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CSmartListModel(kav::CKeywordPageLogic& logic, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The logic's rows were replaced (load) or re-ordered (in-memory sort).
    void Reset();
    void Reordered();
    // ROWS (ascending) changed in place.
    void RowsChanged(const std::vector<int>& rows);

private:
    kav::CKeywordPageLogic& m_logic;
};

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
    CXTPCustomReportControl* List() const { return m_list; }
    CSmartListModel* Model() const { return m_model; }

    void AccountStarted(const QString& account) override;
    void ApplyPageSkin(int skin) override;
    void PageShown() override;

    // A button, menu item or search control of the page by its name; ROW is the list row a context
    // menu was opened on (-1 none).
    void RunCommand(const QString& name, int row = -1);
    // The list menus, built once (items named as the commands).
    QMenu* ContextMenu();
    QMenu* MoreMenu();
    // Applies the engines' queued row updates, log lines and progress now (timer 0 does it every
    // 500 ms).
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

    // File dialogs of the strategy backup and restore; tests answer them without a dialog.
    using FileChooser = std::function<QString(bool save, const QString& proposedName)>;
    void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

signals:
    // A smart run ended (after its end message was shown) with the engine's final state.
    void runEnded(int finalState);
    // A long task of the page ended: rank query, bid change or restore; the text shown.
    void taskEnded(const QString& text);

private:
    class Watch;
    enum class Source { Smart, Rank, Price };

    void SetUpList();
    void UpdateRowCounter();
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

    // Runs WORK on a thread of the page, then THEN on the UI thread.
    void RunAsync(std::function<void()> work, std::function<void()> then);
    void StartWatch(Source source, kav::TaskEventHub& hub);
    void StopWatch(Source source);
    void OnTaskFinished(Source source, const kav::TaskFinished& end);

    std::unique_ptr<Ui::CSmartPricingPage> m_ui;
    kav::CSmartLogic m_logic;
    CSmartListModel* m_model = nullptr;
    QWidget* m_leftHost = nullptr;
    CXTPCustomReportControl* m_list = nullptr;
    QMenu* m_contextMenu = nullptr;
    QMenu* m_moreMenu = nullptr;
    int m_menuRow = -1;
    QTimer m_timerUpdates;  // timer 0: queued row updates
    QTimer m_timerRefresh;  // timer 11: buttons and status line
    QTimer m_noticeTimer;
    FileChooser m_chooseFile;
    bool m_stopping = false;
    std::vector<std::string> m_runIds;  // keywords of the running smart run
    int64_t m_runStart = 0;
    int64_t m_runEnd = 0;

    // What the engines' threads hand over to the UI thread.
    struct Pending {
        std::mutex lock;
        std::vector<STRUCT_UPDATE_LISTITEM> items;
        std::vector<std::string> log;
        bool hasProgress = false;
        kav::TaskProgress progress;
    };
    std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
    std::unique_ptr<Watch> m_watches[3];
    QString m_progressText;
    int m_progressValue = -1;
    QStringList m_logLines;

    struct PageThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_threadsLock;
    std::vector<PageThread> m_threads;
};

}  // namespace kav::ui
