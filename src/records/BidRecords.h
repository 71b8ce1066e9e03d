// Bid log and bid history: the queries behind the history page, the log window, the bidding
// statistics and the advanced search of the smart pricing page. Page-independent, so the desktop
// client and kavbid-cli show the same rows.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "storage/CppSQLite3.h"

// One `tchistory` row as the history list shows it (bids already "%.2f").
struct STRUCT_TCHISTORY_ROW {
    std::string tctime;
    std::string word;
    std::string plan;
    std::string group;
    std::string orgbid;
    std::string newbid;
    std::string ranking;
    std::string device;
    std::string region;
    std::string celv;
    std::string kind;  // who changed the bid: "智能调价", "监控调价", "修改出价", "还原出价"
};

// One `tclog` line of a keyword.
struct STRUCT_TCLOG_ROW {
    std::string tctime;
    std::string bid;  // "%.2f"
    std::string ranking;
    std::string remark;
};

namespace kav {

inline constexpr int kHistoryMaxRows = 30000;

// "%Y-%m-%d %H:%M:%S" in local time from decimal Unix seconds.
std::string RecordTimeText(const std::string& seconds);

// Column of the history list: caption, and the `tchistory` column a header click sorts by ("" for
// the row-number column).
struct HistoryColumn {
    const char* caption;
    const char* sortColumn;
};
const std::vector<HistoryColumn>& HistoryColumns();

}  // namespace kav

// The history page's data: sort, search, three-day retention and the 30000-row cap.
class CPricingHistoryLogic {
public:
    // Reloads from the account database at DB_PATH. An empty COLUMN or DIRECTION keeps the current
    // one (first load: "tctime", "DESC"). Nothing happens without a database (no account started).
    // On failure the previous rows stay and false is returned.
    bool Load(const std::string& dbPath, const std::string& column = "", const std::string& direction = "");
    // A header click: INDEX of HistoryColumns(); index 0 or an unknown one keeps the column.
    bool Sort(const std::string& dbPath, int index, bool descending);
    // The "查找" button with the box's TEXT. Returns false when nothing had to be done.
    bool Search(const std::string& dbPath, const std::string& text);

    std::vector<STRUCT_TCHISTORY_ROW> Rows() const;
    int RowCount() const;
    std::string SortColumn() const;
    std::string SortDirection() const;
    std::string SearchText() const;
    // "共 %d 条".
    std::string RowCountText() const;
    // Cell text of ROW for column COL (0 = row number from 1); "0.00" starting bids show as "--".
    static std::string CellText(const STRUCT_TCHISTORY_ROW& row, int rowIndex, int col);
    // The lock the export worker takes while it reads the rows.
    std::mutex& RowLock() const { return m_lock; }

private:
    mutable std::mutex m_lock;
    std::string m_sortColumn;
    std::string m_sortDirection;
    std::string m_search;
    std::vector<STRUCT_TCHISTORY_ROW> m_rows;
};

namespace kav {

// Every `tclog` line of WORD_ID, oldest first. Throws CppSQLite3Exception on database errors.
std::vector<STRUCT_TCLOG_ROW> LoadTcLog(const std::string& dbPath, const std::string& wordId);
// "调价记录", " - " + keyword, " [" + strategy + "]" where given.
std::string TcLogWindowTitle(const std::string& word, const std::string& strategy);

// The bid log chart of one keyword: bid and rank of each pass, the strategy's target band and its
// price limits, and whether the run ended within its target.
//
// Ranks sit on one axis from the best place down: the first area's positions 1..N, then the second
// area's (右侧/底部) after them, then "不在首页" one below the last place.
struct BidLogTarget {
    int device = 1;  // 1 computer, 2 mobile
    int fixedpm = 0;
    std::string fixedpmpos;
    int heightpm1 = 0, lowpm1 = 0, heightpm2 = 0, lowpm2 = 0;
    double minprice = 0, maxprice = 0;
};
// Places of the first and second area on DEVICE's results page (computer 10 and 8, mobile 5 and 5).
int RankAreaSize(int device, int area);
// Axis value of a rank text for DEVICE: 1.. for a place, the last value + 1 for "不在首页"; 0 for
// a text that is no rank (empty, a failed query).
int RankAxisValue(const std::string& rankText, int device);
int RankAxisBottom(int device);  // the value of "不在首页"

struct BidLogPoint {
    int64_t time = 0;
    double bid = 0;
    int rank = 0;  // axis value, 0 when the pass has no rank
    std::string rankText;
    std::string remark;
};
struct RankBand {
    int from = 0;  // axis values, FROM <= TO
    int to = 0;
};
enum class BidLogOutcome { Unknown, Reached, Exceeded, Missed };

struct BidLogChart {
    std::vector<BidLogPoint> points;
    bool hasTarget = false;  // the keyword has a strategy
    BidLogTarget target;
    std::vector<RankBand> bands;  // target places on the rank axis
    BidLogOutcome outcome = BidLogOutcome::Unknown;
    // "达到目标排名", "超出目标排名", "未达目标排名", "" while unknown.
    std::string OutcomeText() const;
    // Label of an axis value: "左1".."右8", "顶1".."底5", "不在首页".
    std::string AxisLabel(int value) const;
};
// The chart of ROWS (oldest first) under TARGET (null: no strategy). The outcome is the last ranked
// pass against the bands: inside one, above the best band place, or below.
BidLogChart BuildBidLogChart(const std::vector<STRUCT_TCLOG_ROW>& rows, const BidLogTarget* target);
// The chart of WORD_ID from the account database. Throws CppSQLite3Exception on database errors.
BidLogChart LoadBidLogChart(const std::string& dbPath, const std::string& wordId);

// How a keyword's rank moved during a run (old `tjorgranking` against the current rank text).
enum class RankMove { Unchanged, Improved, NotImproved };
RankMove CompareRankTexts(const std::string& oldText, const std::string& currentText);

// The figures of the bidding statistics window.
struct BidStatistics {
    unsigned all = 0, loop = 0, once = 0;
    unsigned exceeded = 0, reached = 0, notReached = 0, whiteUrl = 0, failed = 0, other = 0;
    double orgTotal = 0, curTotal = 0, raised = 0, cut = 0;
    unsigned priceUp = 0, priceDown = 0, priceSame = 0;
    unsigned rankUp = 0, rankDown = 0, rankSame = 0;
};
// One statistics pass over the account database. Throws CppSQLite3Exception on database errors.
BidStatistics ComputeBidStatistics(const std::string& dbPath);
// (label name, text) for every figure, in the window's order.
std::vector<std::pair<std::string, std::string>> BidStatisticsLabels(const BidStatistics& s);

// The statistics window's clock: run state, elapsed time and completed keywords.
class CTjTongJiClock {
public:
    enum EngineState { Idle, Running, Paused };
    // The one-second tick with the engine's state and the size of its two work queues. With NOW
    // (Unix seconds) the elapsed time grows by the real time since the previous tick, so a late or
    // missed tick on a busy machine does not shorten it; without, by one second.
    void Tick(EngineState state, size_t queueSize, int64_t now = 0);
    // A run started at START (the page's own start time): the counters begin at zero from there.
    void RunStarted(int64_t start);
    void SetStartTime(int64_t t) { m_start = t; }
    void SetEndTime(int64_t t) { m_end = t; }
    void AddCompleted(unsigned n) { m_completed += n; }
    bool running() const { return m_running; }
    unsigned elapsed() const { return m_elapsed; }
    unsigned completed() const { return m_completed; }
    size_t queueSize() const { return m_queue; }
    std::string StatusText() const { return m_status; }
    std::string ElapsedText() const;    // "调价用时：hh : mm : ss"
    std::string QueueText() const;      // "调价队列词数：%u"
    std::string AverageText() const;    // "平均每词用时：%.2f秒", "" before the first keyword
    std::string StartText() const;      // "开始时间：..."
    std::string EndText() const;        // "结束时间：..."
    std::string CompletedText() const;  // "完成词数：%u"

private:
    bool m_running = false;
    unsigned m_elapsed = 0;
    unsigned m_completed = 0;
    size_t m_queue = 0;
    int64_t m_start = 0;
    int64_t m_end = 0;
    int64_t m_lastTick = 0;
    std::string m_status = "未开始调价";
};

// The advanced search of the smart pricing page.
inline const char* const kGaojiTypes[] = {"关键词名称", "推广计划名称", "推广组名称", "调价结果"};
inline const char* const kGaojiResultOptions[] = {"符合目标", "超出目标",     "未达目标",
                                                  "调价失败", "修改出价失败", "手动停止"};
// Actions offered for TYPE_INDEX.
std::vector<std::string> GaojiActions(int typeIndex);
// The value the window hands back on confirm. TEXT is the text box (name types); CHECKED holds the
// captions of the checked result options (any order). False with the message in *ERROR when the
// window must stay open.
bool GaojiBuildValue(const std::string& type, const std::string& text, const std::vector<std::string>& checked,
                     std::string* value, std::string* error);
// The condition appended to the keyword query (aliases w, p, g) with its bound values. Items are
// bound, never pasted into the SQL; LIKE items are escaped. Empty when there is nothing to add.
BoundSql GaojiCondition(const std::string& action, const std::string& type, const std::string& value);

}  // namespace kav
