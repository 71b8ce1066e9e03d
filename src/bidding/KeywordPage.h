// The two keyword list pages (smart pricing and monitoring) without windows: columns, filters,
// load, computed cells, sorting, row updates from the engines, counter and copy texts, and which
// command a control or menu item stands for. The desktop client wraps a page in a table model (row
// count, CellText, HeaderClick); kavbid-cli prints the same rows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/TaskSummary.h"
#include "bidding/RowIdIndex.h"
#include "bidding/SmartEngine.h"
#include "common/TextPool.h"
#include "storage/CppSQLite3.h"

namespace kav {

enum class KeywordPageKind { Smart, Monitor };

// What a column shows.
enum class KeywordField : uint8_t {
    Check,
    RowNumber,
    Name,
    OrgPcBid,
    CurPcBid,
    OrgMobileBid,
    CurMobileBid,
    Change,
    PcRank,
    MobileRank,
    Details,
    OptStatus,
    PcStatus,
    MobileStatus,
    Strategy,
    PlanName,
    GroupName,
    MobileRatio,
    Tag,
    MatchType,
    PcUrl,
    MobileUrl,
    LowestPrice,
    LeftPrice,
    Left3Price,
};

// Where a column's cells sit.
enum class ColumnAlign : uint8_t { Left, Center, Right };

// How a header click sorts a column.
enum class ColumnSort : uint8_t { None, Database, Memory };

struct KeywordColumn {
    KeywordField field;
    const char* caption;
    const char* key;  // stable English name (kavbid-cli --sort, JSON members)
    int width;        // pixels
    ColumnAlign alignment;
    ColumnSort sort;
    const char* dbColumn;  // `word` column of a database sort, else ""
};

// The page's columns in order (the smart page starts with the check box column).
const std::vector<KeywordColumn>& KeywordColumns(KeywordPageKind kind);
// Index of the column with KEY or CAPTION; -1 when there is none.
int FindKeywordColumn(KeywordPageKind kind, const std::string& keyOrCaption);

// The filter parts of a page. The smart page uses all of them; the monitor page only the name.
struct KeywordFilter {
    // The whole account, as if every plan of the tree were ticked (kavbid-cli without a plan,
    // group or tag).
    bool allPlans = false;
    std::vector<std::string> planIds;   // decimal ids from the tree
    std::vector<std::string> groupIds;  // decimal ids from the tree
    std::vector<std::string> tags;      // ticked tags of the tag tree
    std::string name;                   // the page's search box
    bool exact = false;                 // the "exact" option
    std::string searchAction;           // advanced search: action, type and value of its window
    std::string searchType;
    std::string searchValue;

    // The smart page only loads once plans, groups or tags are chosen.
    bool Chosen() const { return allPlans || !planIds.empty() || !groupIds.empty() || !tags.empty(); }
    bool HasSearch() const { return !searchType.empty(); }
    bool operator==(const KeywordFilter&) const = default;
};

// The conditions appended to the page's keyword query (aliases w, p, g), with bound values.
BoundSql KeywordFilterCondition(KeywordPageKind kind, const KeywordFilter& filter);

// The page's whole row query: fields, joins, the monitored rule, the filter and the order. SORT_COLUMN
// must be one of the page's own names ("id", a database column, or "SPECIALFIELD-n").
// With WALK_IDS, a tag filter in id order without plans or groups walks the keywords' id index and
// keeps the tagged rows (their rowids read once from the tag index): rows come in order from the
// first, where the plain query sorts every tagged row before the first. The same rows either way.
BoundSql KeywordPageQuery(KeywordPageKind kind, const KeywordFilter& filter, const std::string& sortColumn,
                          const std::string& direction, bool walkIds = false);
// True when KeywordPageQuery can walk the id index for FILTER in that order.
bool CanWalkIds(KeywordPageKind kind, const KeywordFilter& filter, const std::string& sortColumn);

// One row. Texts are ids into the page's text pool; bids are kept as numbers and written with "%.2f"
// when shown.
struct STRUCT_SMARTLIST {
    int64_t id = 0;
    int64_t planId = 0;
    double orgBid = 0;  // original bid (the current one when none is stored)
    double curBid = 0;  // current bid (the group's when the keyword has none)
    double rate = 0;    // mobile ratio, the plan's percentage / 100
    TextPool::Id name = 0, planName = 0, groupName = 0, tag = 0, details = 0, strategy = 0;
    TextPool::Id optStatus = 0, pcStatus = 0, mobileStatus = 0, matchType = 0;
    TextPool::Id pcUrl = 0, mobileUrl = 0, lowest = 0, left = 0, left3 = 0, pcRank = 0, mRank = 0;
};

// The change cell: current − original with "%.2f" when its absolute value is above 0, else "".
std::string ChangeText(double original, double current);
// Sort key of a rank text: left/top ranks by position, then right/bottom ranks, then "不在首页",
// then anything else (empty: never queried).
struct RankKey {
    int group = 0;
    int position = 0;
    bool operator<(const RankKey& o) const { return group != o.group ? group < o.group : position < o.position; }
};
RankKey RankSortKey(std::string_view text);

// What the commands of the two pages stand for; the window starts the work of each.
enum class PageCommand {
    None,
    SmartStart,
    SmartPause,
    SmartStop,
    SetStrategy,
    DeleteStrategy,
    ModifyPrice,
    RestorePrice,
    StopPrice,
    QueryRank,
    StopRank,
    SetTag,
    DeleteTag,
    AddMonitorWords,
    ExportWords,
    BidLog,
    AdvancedSearch,
    ClearAdvancedSearch,
    BackupStrategies,
    RestoreStrategies,
    Statistics,
    NameSearch,
    CopyWords,
    MonitorStart,
    MonitorPause,
    MonitorStop,
    MonitorAddWords,
    MonitorDeleteWords,
};
// The command of a button, menu item or search control NAME on the page; None when unknown.
PageCommand RouteCommand(KeywordPageKind kind, const std::string& name);

// The keyword block the bid log window opens with.
struct STRUCT_TJLOG_KEYWORD {
    std::string wordId;
    std::string word;
    std::string strategy;
};

// A page: its filter, sort and rows. Every member locks the page (recursive: an export worker may
// hold RowLock() while it reads rows cell by cell). The list's model keeps the ticks, by keyword id
// (RowIds); the members that take ticks take one byte per shown row, in the order of the rows.
//
// With a first screen set, a load that reads the database returns once that many rows are in and
// reads the rest on a thread of the page's own, in the same order; the row count grows meanwhile.
// While rows are arriving, an in-memory sort, row updates and tags wait for the last row; a
// filter or database sort change starts a new read.
class CKeywordPageLogic {
public:
    explicit CKeywordPageLogic(KeywordPageKind kind);
    virtual ~CKeywordPageLogic();
    CKeywordPageLogic(const CKeywordPageLogic&) = delete;
    CKeywordPageLogic& operator=(const CKeywordPageLogic&) = delete;

    KeywordPageKind kind() const { return m_kind; }
    const std::vector<KeywordColumn>& Columns() const { return KeywordColumns(m_kind); }

    // Another account was started: no filter, no search, no rows (the sort is kept). The next
    // Load() reads the new account's database.
    void ResetForAccount();

    // Filter parts; a change reloads with Load().
    void SetFilter(const KeywordFilter& filter);
    KeywordFilter Filter() const;

    // Reloads the rows from the account database at DB_PATH ("" while no account is started:
    // nothing happens). An empty SORT_COLUMN or DIRECTION keeps the current one; a column name
    // beginning with "SPECIALFIELD" only re-sorts the loaded rows. The smart page keeps what it
    // shows while no plan, group or tag is chosen. False with *ERROR on a database error or an
    // unknown column or direction; the rows are then unchanged. Every row comes unticked.
    // After SetFilter() with a filter that only narrows the one the rows were read with (same
    // plans, groups and tags; a name or an advanced search added, or a name lengthened), while no
    // other connection wrote to the database, the rows read are filtered in memory with the
    // query's result; a Load() without a filter change always reads the database.
    bool Load(const std::string& dbPath, const std::string& sortColumn = "", const std::string& direction = "",
              std::string* error = nullptr);
    // Rows a database load reads before it returns (0, the default: all of them).
    void SetFirstScreen(size_t rows);
    // Told on the loading thread (no page lock held) as the row count grows, at most every 100 ms,
    // and once when the last row is in (COMPLETE).
    void SetLoadListener(std::function<void(int rows, bool complete)> listener);
    // True while rows are still arriving.
    bool Loading() const;
    // Returns once no rows are arriving any more.
    void WaitLoaded();
    // Ends a load under way; what it read stays, as a row set that searches read again.
    void StopLoading();
    // Reads only the first ROWS rows of the filter in a database order (the page shows just them);
    // no in-memory sort. CountRows then tells how many the filter keeps.
    bool LoadFirstRows(const std::string& dbPath, const std::string& sortColumn, const std::string& direction,
                       size_t rows, std::string* error = nullptr);
    // Rows the filter keeps in the database; -1 with *ERROR on a database error.
    int64_t CountRows(const std::string& dbPath, std::string* error = nullptr) const;
    // A header click on COLUMN. An in-memory column re-sorts the rows and moves the ticks in
    // *CHECKS (if given) with their rows; a database column reloads (ticks cleared).
    bool HeaderClick(const std::string& dbPath, int column, bool descending, std::vector<uint8_t>* checks = nullptr,
                     std::string* error = nullptr);

    // Row sets shown so far (database loads and searches over the rows read): a view resets its
    // rows (and ticks) only when this changed.
    uint64_t LoadCount() const;

    std::string SortColumn() const;
    std::string SortDirection() const;

    int RowCount() const;
    int ColumnCount() const { return static_cast<int>(Columns().size()); }
    // The cell as the list shows it (the check box column is "").
    std::string CellText(int row, int column) const;
    // A copy of ROW's record and its texts; false when ROW is out of range.
    bool RowAt(int row, STRUCT_SMARTLIST* out) const;
    std::string Text(TextPool::Id id) const;
    // The shown row of keyword ID, -1 when it is not on the page.
    int FindRow(int64_t id) const;
    int FindRow(const std::string& id) const;
    // The keyword ids of the shown rows from FIRST on, in row order (what a view keeps its ticks by).
    std::vector<int64_t> RowIds(int first = 0) const;

    // Applies the engines' row records; returns the shown rows that changed, ascending, each once.
    std::vector<int> ApplyUpdates(const std::vector<STRUCT_UPDATE_LISTITEM>& items);
    // A tag was set (or removed with "") on keywords IDS; returns the shown rows that changed.
    std::vector<int> SetTag(const std::vector<std::string>& ids, const std::string& tag);

    // "%d/%d": ticked rows and rows.
    std::string RowCounterText(const std::vector<uint8_t>& checks) const;
    std::vector<std::string> CheckedIds(const std::vector<uint8_t>& checks) const;
    // The copy command: the ticked names joined by "," with every "," then made "\r\n". False with
    // the message "请先选择要复制的关键词！" when nothing is ticked.
    bool CopyWordsText(const std::vector<uint8_t>& checks, std::string* text, std::string* message) const;
    // A double-click on a cell: the text to copy and the notice "已复制 %s"; false for an empty cell.
    bool CopyCell(int row, int column, std::string* text, std::string* notice) const;
    // What a right click asks the main window for: "row=%d&col=%d".
    static std::string ContextMenuRequest(int row, int column);
    // The bid log link of a row ("name=value" parts joined by "&", "row=N" gives the row). False
    // with "获取不到关键词！" (empty link) or "获取不到关键词2！" (no row) in *MESSAGE.
    bool BidLogKeyword(const std::string& link, STRUCT_TJLOG_KEYWORD* out, std::string* message) const;

    std::recursive_timed_mutex& RowLock() const { return m_lock; }
    // Loads that read the database so far (filters applied in memory do not count).
    uint64_t DatabaseLoads() const;

private:
    class RowReader;
    // Rows read so far and what the in-memory filter needs of them.
    struct RowSet {
        TextPool texts;
        std::vector<STRUCT_SMARTLIST> rows;
        std::vector<TextPool::Id> readDetails, readPlanNames, readGroupNames;
        bool nulls = false;
    };
    // Reads FIRST_ROWS rows (0: all) of the filter and order; the rest on the loader thread when
    // BACKGROUND, else the rows stay partial.
    bool ReadRows(const std::string& dbPath, size_t firstRows, bool background, std::string* error);
    void ReadRest();
    // The page's rows lent to a reader, and taken back.
    RowSet LendRows();
    void KeepRows(RowSet&& set);
    // The last row is in: index, sort, apply what waited.
    void CompleteRows();
    void CancelLoader();
    std::vector<int> ApplyUpdatesLocked(const std::vector<STRUCT_UPDATE_LISTITEM>& items);
    std::vector<int> SetTagLocked(const std::vector<std::string>& ids, const std::string& tag);
    bool IsMemorySort(const std::string& column) const;
    void SortInMemory(int column, bool descending);
    void RebuildPositions();
    std::string CellTextLocked(const STRUCT_SMARTLIST& r, int row, int column) const;
    int FindRowLocked(int64_t id) const;
    // Index into m_rows of keyword ID and its shown row (-1 when hidden); false when not read.
    bool LocateLocked(const std::string& id, uint32_t* index, int* row) const;
    bool FilterInMemory(const std::string& dbPath);

    const KeywordPageKind m_kind;
    mutable std::recursive_timed_mutex m_lock;
    KeywordFilter m_filter;
    std::string m_sortColumn;
    std::string m_sortDirection;
    TextPool m_texts;
    std::vector<STRUCT_SMARTLIST> m_rows;  // in load order
    std::vector<uint32_t> m_order;         // shown row -> index into m_rows
    std::vector<uint32_t> m_position;      // index into m_rows -> shown row, kHidden if not shown
    RowIdIndex m_ids;                      // keyword id -> index into m_rows
    uint64_t m_loads = 0;                  // database loads so far
    uint64_t m_rowSets = 0;                // row sets shown so far (loads and in-memory searches)
    // What the in-memory filter needs: the filter and order the rows were read with, the filter of
    // the shown rows, the texts searches look at as read (engine updates change the shown result
    // texts; plan and group names come from their own tables), and the connection whose
    // data_version tells whether anyone wrote since.
    KeywordFilter m_readFilter;
    KeywordFilter m_shownFilter;
    std::string m_readOrder;
    std::vector<TextPool::Id> m_readDetails;
    std::vector<TextPool::Id> m_readPlanNames, m_readGroupNames;  // `plan`.`name`, `group`.`name`
    bool m_memoryFilterOk = false;                                // no NULL names or results, no keyword twice
    std::string m_dbPath;
    std::unique_ptr<CppSQLite3DB> m_db;
    int64_t m_dataVersion = -1;
    // Loading in steps.
    size_t m_firstScreen = 0;
    bool m_partial = false;    // rows are still arriving
    bool m_truncated = false;  // the rows are a first part only (never filtered in memory)
    bool m_readNulls = false;
    std::unique_ptr<RowReader> m_reader;
    std::vector<STRUCT_UPDATE_LISTITEM> m_pendingUpdates;
    std::vector<std::pair<std::vector<std::string>, std::string>> m_pendingTags;
    std::thread m_loader;
    std::atomic<bool> m_cancel{false};
    std::mutex m_loaderLock;
    std::condition_variable m_loaderDone;
    bool m_loaderRunning = false;
    std::mutex m_listenerLock;
    std::function<void(int, bool)> m_listener;
};

// The smart pricing page: the keywords that are not monitored.
class CSmartLogic : public CKeywordPageLogic {
public:
    CSmartLogic() : CKeywordPageLogic(KeywordPageKind::Smart) {}
};

// The monitor page: the monitored keywords.
class CMonitorLogic : public CKeywordPageLogic {
public:
    CMonitorLogic() : CKeywordPageLogic(KeywordPageKind::Monitor) {}
};

}  // namespace kav
