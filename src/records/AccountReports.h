// Account reports: today's figures, the daily trend, the keyword report and the invalid clicks,
// read from the 360 report operations, plus the account facts of the account database.
//
// Readers take one reply text and add what it holds to an accumulator, so they can be tested and
// fuzzed without a server. Fetchers run the paged requests through CApiManager. CAccountInfoLogic
// is the report page's data: the desktop window and kavbid-cli both drive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Per-date accumulator of the trend request.
struct ACCOUNT_INFO {
    uint64_t views = 0;
    uint64_t clicks = 0;
    double cost = 0;
};

// Per-date accumulator of the invalid-click request.
struct INVALID_CLICK {
    int64_t clicks = 0;
    int64_t invalidClicks = 0;
};

namespace kav {

// ---- texts and shapes ----------------------------------------------------------------------

// One trend row or the totals: cost "%.2f", views and clicks as decimal counts, click rate and
// average price "%.2f" (empty when there is nothing to divide by).
struct TrendFigures {
    std::string cost;
    std::string views;
    std::string clicks;
    std::string clickRate;
    std::string avgPrice;
};
struct TrendRow {
    std::string date;  // "YYYY-MM-DD"
    TrendFigures figures;
};
struct TrendResult {
    TrendFigures totals;
    std::vector<TrendRow> rows;  // ascending dates
};

// Today's account figures: clicks, impressions, cost "%.2f", click rate "%.2f" (empty without
// impressions).
struct TodayFigures {
    std::string clicks;
    std::string views;
    std::string cost;
    std::string clickRate;
};

// One row of the keyword report: number from 1, keyword, plan, group, views, clicks, click rate
// ("%.2f%"), cost "%.2f", average price "%.2f".
struct KeywordReportRow {
    std::string number;
    std::string keyword;
    std::string plan;
    std::string group;
    std::string views;
    std::string clicks;
    std::string clickRate;
    std::string cost;
    std::string avgPrice;
    double costValue = 0;  // for the order by cost
};

// One day of the invalid-click chart: clicks before the removal and billed clicks.
struct InvalidClickRow {
    std::string date;
    std::string clicks;
    std::string billedClicks;
};

// Device class of the trend: 0 all, 1 computer, 2 mobile -> "all", "computer", "mobile".
const char* DeviceValue(int deviceClass);
// The class of "all"/"computer"/"mobile" (also "全部设备", "计算机", "移动"); -1 for other texts.
int DeviceClassOf(const std::string& text);

// Local dates of a trend over RANGE days ending yesterday, for NOW (Unix seconds).
void TrendDates(int64_t now, int rangeDays, std::string* start, std::string* end);
// A "YYYY-MM-DD" date that exists in the calendar.
bool IsReportDate(const std::string& text);

// ---- readers ---------------------------------------------------------------------------------

// "totalNumber" and "totalPage" of a count reply. False when the reply is not a JSON object or a
// member is missing or not a count.
bool ReadReportCount(const std::string& reply, int64_t* totalNumber, int64_t* totalPage);
// Adds every "dailyList" entry that has "views", "clicks", "totalCost" and a non-empty "date" to
// BY_DATE. False when the reply is not a JSON object (an object without the list adds nothing).
bool ReadAccountDaily(const std::string& reply, std::map<std::string, ACCOUNT_INFO>* byDate);
// Rows and totals from the accumulated dates.
TrendResult BuildTrend(const std::map<std::string, ACCOUNT_INFO>& byDate);
// Adds the "campaignList" entries with "clicks", "views" and "totalCost" to the sums. False when
// the reply is not a JSON object or the list is missing or empty.
bool ReadCampaignNowPage(const std::string& reply, ACCOUNT_INFO* sums);
TodayFigures BuildToday(const ACCOUNT_INFO& sums);
// Appends one row per "keywordList" entry (numbers not yet given). False when the reply is not a
// JSON object or the list is missing or empty.
bool ReadKeywordNowPage(const std::string& reply, std::vector<KeywordReportRow>* rows);
// Orders by cost, highest first (equal costs keep their order), and numbers the rows from 1.
void OrderKeywordReport(std::vector<KeywordReportRow>* rows);
// Adds every "invalidClickList" entry with "clicks", "invalidClicks" and "date" to BY_DATE. False
// when the reply is not a JSON object.
bool ReadInvalidClickPage(const std::string& reply, std::map<std::string, INVALID_CLICK>* byDate);
std::vector<InvalidClickRow> BuildInvalidClicks(const std::map<std::string, INVALID_CLICK>& byDate);

// ---- fetchers (CApiManager; false with *err on failure) --------------------------------------

// The trend of DEVICE_CLASS from START to END. *COLLECTED tells whether any date came back (the
// result is a success either way).
bool FetchTrend(int deviceClass, const std::string& start, const std::string& end, TrendResult* out, bool* collected,
                std::string* err);
bool FetchToday(TodayFigures* out, std::string* err);
// PAGE_DONE (optional) sees (pages read, pages in all). CANCELLED (optional) is asked before every
// page; the program's stop signal ends the read too.
// Keeps the clicks of ROWS as the figures of DAY ("YYYY-MM-DD") in `wordclicks`, so that later work
// (the rehearsal's daily spend) has the keywords' recent clicks without asking the platform.
void StoreKeywordClicks(const std::string& dbPath, const std::string& day, const std::vector<KeywordReportRow>& rows);

bool FetchKeywordReport(std::vector<KeywordReportRow>* rows, std::string* err,
                        const std::function<void(int64_t, int64_t)>& pageDone = {},
                        const std::function<bool()>& cancelled = {});
// The pages a paged report may read: the server's PAGES, but never more than its RECORDS (a page
// holds at least one; an empty report may still have its one page) nor MAX_PAGES (the
// report_max_pages setting; 0: no bound). A server that claims more is not believed.
int64_t BoundedReportPages(int64_t pages, int64_t records, int64_t maxPages);
// Empty dates: the platform's default range (15 days ago up to yesterday). CANCELLED (optional) is
// asked before every page.
bool FetchInvalidClicks(const std::string& start, const std::string& end, const std::string& device,
                        std::vector<InvalidClickRow>* rows, bool* collected, std::string* err,
                        const std::function<bool()>& cancelled = {});

// ---- display rules ---------------------------------------------------------------------------

// A two-decimal text split at its first "." into the integer part and the fraction (each read as a
// decimal integer; a missing or empty part is 0): "1234.05" -> 1234, 5.
void SplitAmount(const std::string& text, int64_t* integerPart, int64_t* fraction);
// The five summary figures of the trend panel, in order: caption, value text and unit, e.g.
// ("总消费", "1234.05", "元"). Amounts show their two-digit fraction ("0.00" for empty texts).
struct SummaryFigure {
    std::string caption;
    std::string value;
    std::string unit;
};
std::vector<SummaryFigure> TrendSummary(const TrendFigures& totals);
// Today's four figures as (caption, value, unit); "0" for empty texts.
std::vector<SummaryFigure> TodaySummary(const TodayFigures& today);

// A chart line: name and (argument, value) points.
struct ChartSeries {
    std::string name;
    std::vector<std::pair<std::string, double>> points;
};
inline constexpr const char* kEmptySeriesName = "暂无数据";
// Names of the trend figures 0..4: "消费", "展现", "点击", "点击率", "平均点击价格".
const std::vector<std::string>& TrendFigureNames();
// One point per row for FIGURE (0..4), its argument the month-day of the date ("MM-DD"), its value
// the figure's text as a number (empty is 0). Without rows: the empty chart (one series "暂无数据"
// with the point 0, 0).
std::vector<ChartSeries> TrendChart(const TrendResult& trend, int figure);
// "虑前总点击" and "计费点击" per date, or the empty chart.
std::vector<ChartSeries> InvalidClickChart(const std::vector<InvalidClickRow>& rows);

// Account facts of the `account` table (accKey -> accContent). Throws CppSQLite3Exception.
std::map<std::string, std::string> LoadAccountFacts(const std::string& dbPath);
// (label name, text) for the account information labels that FACTS has a key for, in the panel's
// order: the value, " 元" after amounts, " --" for empty values, the site cut before its first
// "," and without a final "/" or "\".
std::vector<std::pair<std::string, std::string>> AccountInfoLabels(const std::map<std::string, std::string>& facts);
// Caption of each label of AccountInfoLabels ("账户名称", ...), for views without the layout.
std::string AccountInfoCaption(const std::string& label);

// Header captions of the keyword report list, the number column first.
const std::vector<std::string>& KeywordReportCaptions();

// One page of a list shown PAGE_SIZE rows at a time: PAGE (from 1) is clamped to the pages there
// are; an empty list has one empty page.
struct RowPage {
    size_t first = 0;
    size_t count = 0;
    int page = 1;
    int pages = 1;
};
RowPage PageOf(size_t rows, int pageSize, int page);
inline constexpr int kKeywordReportPageSize = 20;
// "第 %d/%d 页，共 %zu 条" for the pager of a list.
std::string PageText(const RowPage& page, size_t rows);

inline constexpr const char* kNoAccountStartedText = "您还没有启动360推广账户，请到【我的】启动您要操作的账户！";
inline constexpr const char* kRefreshDoneText = "刷新数据成功！";
// The line beside the account facts after a refresh round: when they were fetched, or that the
// last round failed (with why) and the facts shown are the ones fetched before (FACTS_TIME, 0 never).
std::string AccountFactsStateText(bool ok, const std::string& error, int64_t factsTime);

}  // namespace kav

// The account report page's data. Requests run on worker threads of this object (joined by Wait()
// and the destructor); results arrive through the callbacks, on the worker thread, after the data
// is in place. A window posts them to its own thread; the CLI waits. The paged reads (keyword list,
// invalid clicks) stop at their next page when the account changes or the object goes, so a server
// that pages without end never holds a window or its owner.
class CAccountInfoLogic {
public:
    struct Callbacks {
        std::function<void(int range, bool ok)> trendFinished;
        std::function<void(bool showMessage)> keywordListFinished;  // success only
        // A keyword-list read of the started account failed or was stopped (STOPPED); ERROR says
        // which in the user's words. Reads of an account no longer started are not reported.
        std::function<void(const std::string& error, bool stopped, bool showMessage)> keywordListFailed;
        std::function<void(bool ok, bool showMessage)> invalidClicksFinished;
        std::function<void(bool showMessage)> todayFinished;  // success only
    };

    CAccountInfoLogic();
    ~CAccountInfoLogic();
    CAccountInfoLogic(const CAccountInfoLogic&) = delete;
    CAccountInfoLogic& operator=(const CAccountInfoLogic&) = delete;

    void SetCallbacks(Callbacks callbacks);
    // Where "now" comes from (tests); Unix seconds.
    void SetClock(std::function<int64_t()> now);

    // The account database the account facts come from ("" when no account is started).
    void SetAccountDb(const std::string& dbPath);
    bool AccountStarted() const;

    // After an account start: facts, invalid clicks, 14-day trend, today, keyword list.
    void LoadAll();
    void RefreshToday(bool showMessage);
    // Returns false at once when a keyword-list request runs anywhere in the process, but for one
    // of this object's that was stopped: the new one follows it.
    bool RefreshKeywordList(bool showMessage);
    // Stops the keyword-list read under way at its next page (it fails as stopped); returns at once.
    void StopKeywordList();
    void RefreshInvalidClicks(bool showMessage);
    void RequestTrend(int rangeDays);
    // One round of the periodic refresh (facts, today, keyword list; no messages), on the calling
    // thread. Does nothing without a started account.
    void PeriodicRound();
    // Blocks until every worker started so far has ended.
    void Wait();

    // The same requests on the calling thread (CLI, periodic refresh); true on success.
    bool DoToday(std::string* err = nullptr);
    bool DoKeywordList(std::string* err = nullptr, const std::function<void(int64_t, int64_t)>& pageDone = {},
                       const std::function<bool()>& cancelled = {});
    bool DoInvalidClicks(std::string* err = nullptr, const std::function<bool()>& cancelled = {});
    bool DoTrend(int rangeDays, std::string* err = nullptr);
    bool DoTrendRange(const std::string& start, const std::string& end, std::string* err = nullptr);
    bool ReloadAccountFacts(std::string* err = nullptr);

    // Selections of the trend panel.
    void SetDeviceClass(int deviceClass);
    int DeviceClass() const;
    // 7 when the 7-day option is selected, 30 when the 30-day one is and the 14-day one is not,
    // else 14.
    static int CurrentRange(bool sel7, bool sel14, bool sel30);

    // Snapshots.
    kav::TrendResult Trend() const;
    bool TrendOk() const;  // false after a failed trend request (the panel shows zeros)
    kav::TodayFigures Today() const;
    std::vector<kav::KeywordReportRow> KeywordRows() const;
    bool KeywordListBuilt() const;
    std::vector<kav::InvalidClickRow> InvalidClicks() const;
    bool InvalidClicksOk() const;
    std::map<std::string, std::string> AccountFacts() const;
    // The lock the export worker holds while it reads the keyword rows.
    std::mutex& RowLock() const { return m_lock; }
    const std::vector<kav::KeywordReportRow>& KeywordRowsLocked() const { return m_keywords; }

private:
    void Spawn(std::function<void()> fn);
    Callbacks CallbacksCopy() const;
    int64_t Now() const;
    std::string AccountDb() const;
    // For a paged read starting now: true once the account changed, the object is going, or (for
    // KEYWORD_LIST) StopKeywordList was called.
    std::function<bool()> StopAsk(bool keywordList) const;
    void RunKeywordList(bool showMessage);

    mutable std::mutex m_lock;
    Callbacks m_callbacks;
    std::function<int64_t()> m_now;
    std::string m_dbPath;
    int m_deviceClass = 0;
    kav::TrendResult m_trend;
    bool m_trendOk = true;
    kav::TodayFigures m_today;
    std::vector<kav::KeywordReportRow> m_keywords;
    bool m_keywordsBuilt = false;
    std::vector<kav::InvalidClickRow> m_invalid;
    bool m_invalidOk = true;
    std::map<std::string, std::string> m_facts;

    std::atomic<int64_t> m_stops{0};      // account changes and the end of the object
    std::atomic<int64_t> m_listStops{0};  // StopKeywordList calls
    std::atomic<bool> m_closing{false};
    // This object's keyword-list worker runs, its read stopped when m_listStopped says so; a request
    // after the stop waits in m_listQueued (0 none, 1 without message, 2 with).
    std::mutex m_listLock;
    bool m_listRunning = false;
    std::function<bool()> m_listStopped;
    int m_listQueued = 0;

    std::mutex m_threadLock;
    std::vector<std::thread> m_threads;
};
