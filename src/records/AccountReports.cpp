/*
 * Turns the account report API replies into display data and keeps the account page's state.
 * Tolerant helpers parse the JSON replies, accept numbers sent as strings and skip bad entries.
 * The kav functions sum entries per date or over pages and format trend, today, keyword and
 * invalid-click figures as text, chart series and page slices. Paged fetchers read a count reply,
 * bound its page count, then request each page through CApiManager. CAccountInfoLogic runs these
 * fetches on spawned threads, stores results under m_lock and reports through callbacks; stop
 * counters let running reads notice a cancel or an account change, and a process-wide flag allows
 * one keyword-list read at a time.
 */
#include "records/AccountReports.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "api/ApiJson.h"
#include "api/ApiManager.h"
#include "api/StopSignal.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "platform/Platform.h"
#include "storage/CppSQLite3.h"

namespace kav {

namespace {

using JsonValue = rapidjson::Value;

// Two decimals with rounding, e.g. 3.14159 gives "3.14".
std::string Fmt2(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", d);
    return buf;
}

// Null for a non-object or a missing member, so callers can chain lookups without checks.
const JsonValue* Member(const JsonValue& obj, const char* name) {
    if (!obj.IsObject()) return nullptr;
    auto it = obj.FindMember(name);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

// A finite number, or a string holding one.
bool Number(const JsonValue* v, double* out) {
    double d = 0;
    if (!v || !JsonNumber(*v, &d) || !std::isfinite(d)) return false;
    *out = d;
    return true;
}

// A count: a number or numeric string, fraction dropped. Values beyond the 64-bit range fail.
bool Count(const JsonValue* v, int64_t* out) {
    // A native 64-bit integer is taken exactly; other numbers go through a double and lose
    // precision above 2^53.
    if (v && v->IsInt64()) {
        *out = v->GetInt64();
        return true;
    }
    double d = 0;
    if (!Number(v, &d) || d >= 9.2e18 || d <= -9.2e18) return false;
    *out = static_cast<int64_t>(d);
    return true;
}

// Floats, booleans and other types give an empty text.
std::string Text(const JsonValue* v) {
    if (!v) return {};
    if (v->IsString()) return std::string(v->GetString(), v->GetStringLength());
    if (v->IsInt64()) return std::to_string(v->GetInt64());
    if (v->IsUint64()) return std::to_string(v->GetUint64());
    return {};
}

bool ParseObject(const std::string& reply, rapidjson::Document* doc) {
    doc->Parse(reply.c_str(), reply.size());
    // A reply must parse and be a JSON object; arrays or scalars fail.
    return !doc->HasParseError() && doc->IsObject();
}

// The message of a {"failures":[...]} reply, or "".
std::string FailureOf(const rapidjson::Document& doc) {
    const JsonValue* f = Member(doc, "failures");
    if (!f) return {};
    std::string msg = (f->IsArray() && !f->Empty()) ? Text(Member((*f)[0], "message")) : std::string();
    // A failures member that is empty or has no message still yields a generic text, so its mere
    // presence counts as a failure.
    return msg.empty() ? "接口返回错误" : msg;
}

// Non-empty array member NAME of a reply, or null.
const JsonValue* List(const rapidjson::Document& doc, const char* name) {
    const JsonValue* l = Member(doc, name);
    return (l && l->IsArray() && !l->Empty()) ? l : nullptr;
}

std::string LocalDate(int64_t t) {
    std::tm tm{};
    // Empty when the platform cannot convert the time.
    if (!platform::LocalTime(t, &tm)) return {};
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

void SetErr(std::string* err, const std::string& text) {
    if (err) *err = text;
}

// Reads the count reply of a paged report; PAGES below 1 means nothing to read.
bool FetchCount(bool called, const std::string& reply, const std::string& what, int64_t* pages, std::string* err) {
    // The API call itself failed; its own last error is reported.
    if (!called) {
        SetErr(err, what + "失败：" + CApiManager::Instance().GetLastError());
        return false;
    }
    rapidjson::Document doc;
    int64_t total = 0;
    // The failure check runs only on a parsable reply; an unparsable one falls through to
    // ReadReportCount, which then fails.
    if (ParseObject(reply, &doc)) {
        std::string failure = FailureOf(doc);
        if (!failure.empty()) {
            SetErr(err, what + "失败：" + failure);
            return false;
        }
    }
    if (!ReadReportCount(reply, &total, pages)) {
        SetErr(err, what + "失败：返回数据不正确");
        return false;
    }
    // Example: pages 50 and total 30 records with no page setting bound to 30; since 30 < 50 the
    // read is refused.
    const int64_t bounded = BoundedReportPages(*pages, total, Settings::Instance().Int("report_max_pages"));
    if (bounded < *pages) {
        // More pages than records, or more than any account holds: the reply is not believed.
        SetErr(err, what + "失败：服务器报告的页数（" + std::to_string(*pages) + "）超出上限（" +
                        std::to_string(bounded) + " 页，设置项 report_max_pages），已停止读取");
        return false;
    }
    return true;
}

// Ends a paged read that the user or the program's end stopped.
bool Cancelled(const std::function<bool()>& cancelled, const std::string& what, std::string* err) {
    // Either the process-wide stop signal or the caller's predicate cancels.
    if (!StopSignal::Requested() && !(cancelled && cancelled())) return false;
    SetErr(err, what + "已取消");
    return true;
}

std::string PageFailure(const std::string& what, int64_t page, const std::string& reply) {
    rapidjson::Document doc;
    if (ParseObject(reply, &doc)) {
        std::string failure = FailureOf(doc);
        if (!failure.empty()) return what + "失败（第" + std::to_string(page) + "页）：" + failure;
    }
    return what + "失败（第" + std::to_string(page) + "页）：返回数据不正确";
}

}  // namespace

// Any class other than 1 or 2 maps to "all".
const char* DeviceValue(int deviceClass) {
    switch (deviceClass) {
        case 1:
            return "computer";
        case 2:
            return "mobile";
        default:
            return "all";
    }
}

int DeviceClassOf(const std::string& text) {
    // -1 means the text is none of the known devices.
    if (text == "all" || text == "全部设备") return 0;
    if (text == "computer" || text == "计算机") return 1;
    if (text == "mobile" || text == "移动") return 2;
    return -1;
}

void TrendDates(int64_t now, int rangeDays, std::string* start, std::string* end) {
    *start = LocalDate(now - static_cast<int64_t>(rangeDays) * 86400);
    *end = LocalDate(now - 86400);
}

bool IsReportDate(const std::string& text) {
    // Only the exact "YYYY-MM-DD" shape with digits passes on to the calendar check.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    std::tm tm{};
    tm.tm_year = std::atoi(text.substr(0, 4).c_str()) - 1900;
    tm.tm_mon = std::atoi(text.substr(5, 2).c_str()) - 1;
    tm.tm_mday = std::atoi(text.substr(8, 2).c_str());
    tm.tm_hour = 12;
    const int mon = tm.tm_mon, day = tm.tm_mday;
    // Months outside 1-12 and day 0 are rejected before timegm.
    if (mon < 0 || mon > 11 || day < 1) return false;
    // timegm normalises impossible days (02-30 -> 03-02); a real date stays as it is.
    std::time_t t = timegm(&tm);
    return t != -1 && tm.tm_mon == mon && tm.tm_mday == day;
}

// ---- readers ---------------------------------------------------------------------------------

bool ReadReportCount(const std::string& reply, int64_t* totalNumber, int64_t* totalPage) {
    rapidjson::Document doc;
    if (!ParseObject(reply, &doc)) return false;
    // Both members are required; either missing or unreadable fails the whole reply.
    return Count(Member(doc, "totalNumber"), totalNumber) && Count(Member(doc, "totalPage"), totalPage);
}

bool ReadAccountDaily(const std::string& reply, std::map<std::string, ACCOUNT_INFO>* byDate) {
    rapidjson::Document doc;
    if (!ParseObject(reply, &doc)) return false;
    const JsonValue* list = Member(doc, "dailyList");
    // A missing or non-array dailyList is read as a valid empty reply, unlike the campaign and
    // keyword page readers.
    if (!list || !list->IsArray()) return true;
    for (const auto& e : list->GetArray()) {
        int64_t views = 0, clicks = 0;
        double cost = 0;
        const std::string date = Text(Member(e, "date"));
        // An entry with a missing or negative figure, or no date, is skipped as a whole.
        if (!Count(Member(e, "views"), &views) || !Count(Member(e, "clicks"), &clicks) ||
            !Number(Member(e, "totalCost"), &cost) || date.empty() || views < 0 || clicks < 0)
            continue;
        // Entries sharing a date are summed into one day.
        ACCOUNT_INFO& a = (*byDate)[date];
        a.views += static_cast<uint64_t>(views);
        a.clicks += static_cast<uint64_t>(clicks);
        a.cost += cost;
    }
    return true;
}

namespace {

TrendFigures Figures(uint64_t views, uint64_t clicks, double cost) {
    TrendFigures f;
    f.cost = Fmt2(cost);
    f.views = std::to_string(views);
    f.clicks = std::to_string(clicks);
    // Percent with two decimals, e.g. 5 clicks over 200 views gives "2.50"; with no views the text
    // stays empty.
    if (views > 0) f.clickRate = Fmt2(static_cast<double>(clicks) / static_cast<double>(views) * 100.0);
    // Average price per click; with no clicks the text stays empty.
    if (clicks > 0) f.avgPrice = Fmt2(cost / static_cast<double>(clicks));
    return f;
}

}  // namespace

// Rows follow the map's ascending order of date text; totals come from the summed raw values, not
// from the rounded row texts.
TrendResult BuildTrend(const std::map<std::string, ACCOUNT_INFO>& byDate) {
    TrendResult r;
    ACCOUNT_INFO sum;
    for (const auto& [date, a] : byDate) {
        r.rows.push_back({date, Figures(a.views, a.clicks, a.cost)});
        sum.views += a.views;
        sum.clicks += a.clicks;
        sum.cost += a.cost;
    }
    r.totals = Figures(sum.views, sum.clicks, sum.cost);
    return r;
}

bool ReadCampaignNowPage(const std::string& reply, ACCOUNT_INFO* sums) {
    rapidjson::Document doc;
    if (!ParseObject(reply, &doc)) return false;
    const JsonValue* list = List(doc, "campaignList");
    // A missing or empty list fails the page, which FetchToday reports as a page failure.
    if (!list) return false;
    for (const auto& e : list->GetArray()) {
        int64_t views = 0, clicks = 0;
        double cost = 0;
        if (!Count(Member(e, "clicks"), &clicks) || !Count(Member(e, "views"), &views) ||
            !Number(Member(e, "totalCost"), &cost) || views < 0 || clicks < 0)
            continue;
        sums->views += static_cast<uint64_t>(views);
        sums->clicks += static_cast<uint64_t>(clicks);
        sums->cost += cost;
    }
    return true;
}

TodayFigures BuildToday(const ACCOUNT_INFO& sums) {
    TrendFigures f = Figures(sums.views, sums.clicks, sums.cost);
    // The today figures drop the average price.
    return TodayFigures{f.clicks, f.views, f.cost, f.clickRate};
}

bool ReadKeywordNowPage(const std::string& reply, std::vector<KeywordReportRow>* rows) {
    rapidjson::Document doc;
    if (!ParseObject(reply, &doc)) return false;
    const JsonValue* list = List(doc, "keywordList");
    if (!list) return false;
    for (const auto& e : list->GetArray()) {
        KeywordReportRow r;
        int64_t views = 0, clicks = 0;
        double cost = 0;
        // Unreadable figures stay 0 and the row is still kept.
        Count(Member(e, "views"), &views);
        Count(Member(e, "clicks"), &clicks);
        Number(Member(e, "totalCost"), &cost);
        r.keyword = Text(Member(e, "keyword"));
        r.plan = Text(Member(e, "campaignName"));
        r.group = Text(Member(e, "groupName"));
        r.views = std::to_string(views);
        r.clicks = std::to_string(clicks);
        r.cost = Fmt2(cost);
        // The sort key comes from the rounded text, so the order matches the shown cost.
        r.costValue = std::strtod(r.cost.c_str(), nullptr);
        // Unlike Figures, zero views give "0.00%" and zero clicks "0.00" rather than an empty
        // text.
        r.clickRate = views > 0 ? Fmt2(static_cast<double>(clicks) / static_cast<double>(views) * 100.0) + "%"
                                : std::string("0.00%");
        r.avgPrice = clicks > 0 ? Fmt2(cost / static_cast<double>(clicks)) : std::string("0.00");
        rows->push_back(std::move(r));
    }
    return true;
}

void OrderKeywordReport(std::vector<KeywordReportRow>* rows) {
    // Highest cost first; the stable sort keeps page order among ties, and numbers are 1-based
    // after sorting.
    std::stable_sort(rows->begin(), rows->end(),
                     [](const KeywordReportRow& a, const KeywordReportRow& b) { return a.costValue > b.costValue; });
    for (size_t i = 0; i < rows->size(); ++i) (*rows)[i].number = std::to_string(i + 1);
}

bool ReadInvalidClickPage(const std::string& reply, std::map<std::string, INVALID_CLICK>* byDate) {
    rapidjson::Document doc;
    if (!ParseObject(reply, &doc)) return false;
    const JsonValue* list = Member(doc, "invalidClickList");
    // A missing or non-array list is a valid empty page.
    if (!list || !list->IsArray()) return true;
    for (const auto& e : list->GetArray()) {
        int64_t clicks = 0, invalid = 0;
        const std::string date = Text(Member(e, "date"));
        if (!Count(Member(e, "clicks"), &clicks) || !Count(Member(e, "invalidClicks"), &invalid) || date.empty())
            continue;
        INVALID_CLICK& c = (*byDate)[date];
        // Saturating: a hostile reply must not overflow the sums.
        c.clicks = std::clamp<int64_t>(c.clicks + std::clamp<int64_t>(clicks, -(1LL << 40), 1LL << 40), -(1LL << 52),
                                       1LL << 52);
        c.invalidClicks = std::clamp<int64_t>(c.invalidClicks + std::clamp<int64_t>(invalid, -(1LL << 40), 1LL << 40),
                                              -(1LL << 52), 1LL << 52);
    }
    return true;
}

std::vector<InvalidClickRow> BuildInvalidClicks(const std::map<std::string, INVALID_CLICK>& byDate) {
    std::vector<InvalidClickRow> rows;
    for (const auto& [date, c] : byDate)
        rows.push_back({date, std::to_string(c.clicks), std::to_string(c.clicks - c.invalidClicks)});
    return rows;
}

// ---- fetchers --------------------------------------------------------------------------------

bool FetchTrend(int deviceClass, const std::string& start, const std::string& end, TrendResult* out, bool* collected,
                std::string* err) {
    std::string reply;
    const std::string what = "获取账户整体走势数据";
    if (!CApiManager::Instance().GetAccountDaily(start, end, DeviceValue(deviceClass), reply)) {
        SetErr(err, what + "失败：" + CApiManager::Instance().GetLastError());
        return false;
    }
    std::map<std::string, ACCOUNT_INFO> byDate;
    rapidjson::Document doc;
    // A reply carrying failures is rejected even though it parses.
    if (ParseObject(reply, &doc) && !FailureOf(doc).empty()) {
        SetErr(err, what + "失败：" + FailureOf(doc));
        return false;
    }
    if (!ReadAccountDaily(reply, &byDate)) {
        SetErr(err, what + "失败：返回数据不正确");
        return false;
    }
    *collected = !byDate.empty();
    if (*collected) *out = BuildTrend(byDate);
    return true;
}

bool FetchToday(TodayFigures* out, std::string* err) {
    CApiManager& api = CApiManager::Instance();
    const std::string what = "获取今日数据";
    std::string reply;
    int64_t pages = 0;
    // A count of 0 pages skips the loop, giving zero figures with an empty click rate.
    if (!FetchCount(api.GetCampaignNowCount("all", reply), reply, what, &pages, err)) return false;
    ACCOUNT_INFO sums;
    for (int64_t p = 1; p <= pages; ++p) {
        if (!api.GetCampaignNow("all", std::to_string(p), reply)) {
            SetErr(err, what + "失败：" + api.GetLastError());
            return false;
        }
        if (!ReadCampaignNowPage(reply, &sums)) {
            SetErr(err, PageFailure(what, p, reply));
            return false;
        }
    }
    *out = BuildToday(sums);
    return true;
}

int64_t BoundedReportPages(int64_t pages, int64_t records, int64_t maxPages) {
    // Every page holds at least one record: a page count beyond the record count is not believed.
    int64_t n = std::min(pages, std::max<int64_t>(records, 1));
    // A maxPages of 0 or below sets no limit from the setting. With records 0, one page is still
    // allowed, and the result is never negative.
    if (maxPages > 0) n = std::min(n, maxPages);
    return std::max<int64_t>(n, 0);
}

void StoreKeywordClicks(const std::string& dbPath, const std::string& day, const std::vector<KeywordReportRow>& rows) {
    CppSQLite3DB db;
    db.Open(dbPath);
    // All rows go in one transaction; database exceptions reach the caller.
    SqlTransaction tx(db);
    for (const auto& r : rows)
        db.execDML("INSERT OR REPLACE INTO `wordclicks` (`day`,`word`,`plan`,`group`,`clicks`) VALUES (?,?,?,?,?);",
                   day, r.keyword, r.plan, r.group, static_cast<int64_t>(std::atoll(r.clicks.c_str())));
    tx.Commit();
}

bool FetchKeywordReport(std::vector<KeywordReportRow>* rows, std::string* err,
                        const std::function<void(int64_t, int64_t)>& pageDone, const std::function<bool()>& cancelled) {
    CApiManager& api = CApiManager::Instance();
    const std::string what = "获取关键词实时报告";
    std::string reply;
    int64_t pages = 0;
    // Cancellation is checked before each page request, not during it.
    if (!FetchCount(api.GetKeywordNowCount("account", "all", "", reply), reply, what, &pages, err)) return false;
    std::vector<KeywordReportRow> got;
    for (int64_t p = 1; p <= pages; ++p) {
        if (Cancelled(cancelled, what, err)) return false;
        if (!api.GetKeywordNow("account", "all", "", std::to_string(p), reply)) {
            SetErr(err, what + "失败：" + api.GetLastError());
            return false;
        }
        const size_t before = got.size();
        if (!ReadKeywordNowPage(reply, &got)) {
            SetErr(err, PageFailure(what, p, reply));
            return false;
        }
        // Called with the page just read and the bounded page count.
        if (pageDone) pageDone(p, pages);
        if (got.size() == before) break;  // an empty page: the server has no more
    }
    OrderKeywordReport(&got);
    *rows = std::move(got);
    return true;
}

bool FetchInvalidClicks(const std::string& start, const std::string& end, const std::string& device,
                        std::vector<InvalidClickRow>* rows, bool* collected, std::string* err,
                        const std::function<bool()>& cancelled) {
    CApiManager& api = CApiManager::Instance();
    const std::string what = "获取无效点击数据";
    // An empty device text becomes "all".
    const std::string type = device.empty() ? "all" : device;
    std::string reply;
    int64_t pages = 0;
    if (!FetchCount(api.GetInvalidClickCount(start, end, type, reply), reply, what, &pages, err)) return false;
    std::map<std::string, INVALID_CLICK> byDate;
    for (int64_t p = 1; p <= pages; ++p) {
        if (Cancelled(cancelled, what, err)) return false;
        if (!api.GetInvalidClick(start, end, type, std::to_string(p), reply)) {
            SetErr(err, what + "失败：" + api.GetLastError());
            return false;
        }
        rapidjson::Document doc;
        // The page is read first; a reply with a failures member fails even if its list was
        // readable.
        if (!ReadInvalidClickPage(reply, &byDate) || (ParseObject(reply, &doc) && !FailureOf(doc).empty())) {
            SetErr(err, PageFailure(what, p, reply));
            return false;
        }
    }
    *collected = !byDate.empty();
    if (*collected) *rows = BuildInvalidClicks(byDate);
    return true;
}

// ---- display rules ---------------------------------------------------------------------------

void SplitAmount(const std::string& text, int64_t* integerPart, int64_t* fraction) {
    // "12.50" gives 12 and 50; with no dot the fraction is 0, and empty text gives 0 and 0.
    const size_t dot = text.find('.');
    const std::string a = text.substr(0, dot);
    const std::string b = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    *integerPart = std::strtoll(a.c_str(), nullptr, 10);
    *fraction = std::strtoll(b.c_str(), nullptr, 10);
}

namespace {

std::string AmountText(const std::string& text) {
    int64_t i = 0, f = 0;
    SplitAmount(text, &i, &f);
    char buf[64];
    // The fraction is printed as an integer of at least two digits.
    std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(i), static_cast<long long>(f));
    return buf;
}

// An empty count shows "0".
std::string CountText(const std::string& text) { return text.empty() ? "0" : text; }

}  // namespace

std::vector<SummaryFigure> TrendSummary(const TrendFigures& t) {
    // Amounts go through AmountText, so an empty click rate or average price shows "0.00".
    return {{"总消费", AmountText(t.cost), "元"},
            {"总展现", CountText(t.views), "次"},
            {"总点击", CountText(t.clicks), "次"},
            {"总点击率", AmountText(t.clickRate), "%"},
            {"总平均点击价格", AmountText(t.avgPrice), "元"}};
}

std::vector<SummaryFigure> TodaySummary(const TodayFigures& t) {
    // Today's cost and rate use CountText, so empty texts show "0" rather than "0.00".
    return {{"点击", CountText(t.clicks), "次"},
            {"展现", CountText(t.views), "次"},
            {"消费", CountText(t.cost), "元"},
            {"点击率", CountText(t.clickRate), "%"}};
}

const std::vector<std::string>& TrendFigureNames() {
    static const std::vector<std::string> names = {"消费", "展现", "点击", "点击率", "平均点击价格"};
    return names;
}

namespace {

// Keeps the last five characters, so "YYYY-MM-DD" becomes "MM-DD".
std::string MonthDay(const std::string& date) { return date.size() >= 5 ? date.substr(date.size() - 5) : date; }

double ValueOf(const std::string& text) { return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr); }

// A single series with one zero point, so the chart always has something to draw.
std::vector<ChartSeries> EmptyChart() { return {ChartSeries{kEmptySeriesName, {{"0", 0.0}}}}; }

}  // namespace

std::vector<ChartSeries> TrendChart(const TrendResult& trend, int figure) {
    // Figure indexes 0-4 follow TrendFigureNames and the texts array below; any other index gives
    // the empty chart.
    if (trend.rows.empty() || figure < 0 || figure > 4) return EmptyChart();
    ChartSeries s{TrendFigureNames()[static_cast<size_t>(figure)], {}};
    for (const TrendRow& r : trend.rows) {
        const TrendFigures& f = r.figures;
        const std::string* texts[] = {&f.cost, &f.views, &f.clicks, &f.clickRate, &f.avgPrice};
        s.points.emplace_back(MonthDay(r.date), ValueOf(*texts[figure]));
    }
    return {s};
}

std::vector<ChartSeries> InvalidClickChart(const std::vector<InvalidClickRow>& rows) {
    if (rows.empty()) return EmptyChart();
    ChartSeries before{"虑前总点击", {}}, billed{"计费点击", {}};
    for (const InvalidClickRow& r : rows) {
        before.points.emplace_back(MonthDay(r.date), ValueOf(r.clicks));
        billed.points.emplace_back(MonthDay(r.date), ValueOf(r.billedClicks));
    }
    return {before, billed};
}

std::map<std::string, std::string> LoadAccountFacts(const std::string& dbPath) {
    std::map<std::string, std::string> facts;
    CppSQLite3DB db;
    db.Open(dbPath);
    for (auto q = db.execQuery("SELECT `accKey`, `accContent` FROM `account`;"); !q.eof(); q.nextRow())
        facts[q.getStringField(0)] = q.getStringField(1);
    return facts;
}

namespace {

struct FactLabel {
    const char* key;
    const char* label;
    const char* caption;
    const char* suffix;
};
const FactLabel kFactLabels[] = {
    {"name", "lab_accname", "账户名称", ""},
    {"accstat", "lab_accstat", "账户状态", ""},
    {"balance", "lab_balance", "账户余额", " 元"},
    {"budget", "lab_budget", "账户预算", " 元"},
    {"appbudget", "lab_appbudget", "移动应用预算", " 元"},
    {"mvbudget", "lab_mvbudget", "移动网站预算", " 元"},
    {"site_url_all", "lab_url", "推广网址", ""},
};

}  // namespace

std::vector<std::pair<std::string, std::string>> AccountInfoLabels(const std::map<std::string, std::string>& facts) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const FactLabel& f : kFactLabels) {
        auto it = facts.find(f.key);
        if (it == facts.end()) continue;
        std::string v = it->second;
        // The URL loses one trailing slash or backslash, then keeps only the part before the first
        // comma.
        if (std::string(f.key) == "site_url_all") {
            if (!v.empty() && (v.back() == '/' || v.back() == '\\')) v.pop_back();
            v = v.substr(0, v.find(','));
        }
        // An empty value shows " --" without a suffix; missing keys produce no label at all.
        out.emplace_back(f.label, v.empty() ? std::string(" --") : v + f.suffix);
    }
    return out;
}

std::string AccountInfoCaption(const std::string& label) {
    for (const FactLabel& f : kFactLabels)
        if (label == f.label) return f.caption;
    return label;
}

const std::vector<std::string>& KeywordReportCaptions() {
    static const std::vector<std::string> c = {"序号", "关键词", "推广计划", "推广组",  "展示",
                                               "点击", "点击率", "总消费",   "平均价格"};
    return c;
}

RowPage PageOf(size_t rows, int pageSize, int page) {
    RowPage p;
    const size_t size = pageSize > 0 ? static_cast<size_t>(pageSize) : 1;
    // Example: 45 rows, size 20 give 3 pages; page 5 clamps to 3, first 40, count 5. With 0 rows
    // there is 1 page and count 0, and a pageSize of 0 or below counts as 1.
    const size_t pages = rows == 0 ? 1 : (rows + size - 1) / size;
    p.pages = static_cast<int>(std::min<size_t>(pages, static_cast<size_t>(std::numeric_limits<int>::max())));
    p.page = std::clamp(page, 1, p.pages);
    p.first = std::min(rows, static_cast<size_t>(p.page - 1) * size);
    p.count = std::min(size, rows - p.first);
    return p;
}

std::string PageText(const RowPage& page, size_t rows) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "第 %d/%d 页，共 %zu 条", page.page, page.pages, rows);
    return buf;
}

std::string AccountFactsStateText(bool ok, const std::string& error, int64_t factsTime) {
    // A factsTime of 0 or below means no time is known, and the texts say so.
    const std::string when = factsTime > 0 ? FormatTime(factsTime, std::string("%Y-%m-%d %H:%M")) : std::string();
    if (ok) return "更新于 " + when;
    std::string text = "账户信息刷新失败";
    if (!error.empty()) text += "（" + error + "）";
    return text + (factsTime > 0 ? "，显示的是 " + when + " 获取的信息" : "，还没有获取过账户信息");
}

}  // namespace kav

// ---- CAccountInfoLogic -------------------------------------------------------------------------

namespace {
// At most one keyword-list request in the whole process.
std::atomic<bool> g_keywordListBusy{false};
}  // namespace

// The default clock is wall-clock seconds; SetClock replaces it.
CAccountInfoLogic::CAccountInfoLogic() : m_now([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

CAccountInfoLogic::~CAccountInfoLogic() {
    // The flag and the stop bump make every running stop predicate true before the threads are
    // joined.
    m_closing = true;
    ++m_stops;
    Wait();
}

void CAccountInfoLogic::SetCallbacks(Callbacks callbacks) {
    std::lock_guard<std::mutex> g(m_lock);
    m_callbacks = std::move(callbacks);
}

void CAccountInfoLogic::SetClock(std::function<int64_t()> now) {
    std::lock_guard<std::mutex> g(m_lock);
    m_now = std::move(now);
}

void CAccountInfoLogic::SetAccountDb(const std::string& dbPath) {
    std::lock_guard<std::mutex> g(m_lock);
    // The reads of the account before are of no use any more.
    if (dbPath != m_dbPath) ++m_stops;
    m_dbPath = dbPath;
}

std::string CAccountInfoLogic::AccountDb() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_dbPath;
}

std::function<bool()> CAccountInfoLogic::StopAsk(bool keywordList) const {
    // Snapshots both counters; the predicate turns true once either moves past its snapshot, and
    // list stops matter only for keyword-list reads. It captures this, so it must not outlive the
    // object, whose destructor waits.
    const int64_t all = m_stops, list = m_listStops;
    return [this, all, list, keywordList] { return m_stops != all || (keywordList && m_listStops != list); };
}

void CAccountInfoLogic::StopKeywordList() { ++m_listStops; }

bool CAccountInfoLogic::AccountStarted() const {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_dbPath.empty();
}

CAccountInfoLogic::Callbacks CAccountInfoLogic::CallbacksCopy() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_callbacks;
}

int64_t CAccountInfoLogic::Now() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_now();
}

// Threads are only stored here; Wait joins them.
void CAccountInfoLogic::Spawn(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(m_threadLock);
    m_threads.emplace_back([fn = std::move(fn)] {
        kav::LowerWorkerThreadPriority();
        fn();
    });
}

void CAccountInfoLogic::Wait() {
    // Repeats until no thread was added while the previous batch was joined.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(m_threadLock);
            threads.swap(m_threads);
        }
        if (threads.empty()) return;
        for (auto& t : threads) t.join();
    }
}

// Facts load on this thread; the other reads are spawned, with a 14-day trend.
void CAccountInfoLogic::LoadAll() {
    ReloadAccountFacts();
    RefreshInvalidClicks(false);
    RequestTrend(14);
    RefreshToday(false);
    RefreshKeywordList(false);
}

bool CAccountInfoLogic::ReloadAccountFacts(std::string* err) {
    std::string db;
    {
        std::lock_guard<std::mutex> g(m_lock);
        db = m_dbPath;
    }
    if (db.empty()) {
        if (err) *err = kav::kNoAccountStartedText;
        return false;
    }
    try {
        auto facts = kav::LoadAccountFacts(db);
        std::lock_guard<std::mutex> g(m_lock);
        m_facts = std::move(facts);
        return true;
    } catch (const CppSQLite3Exception& e) {
        if (err) *err = std::string("读取账户信息失败：") + e.what();
        return false;
    }
}

bool CAccountInfoLogic::DoToday(std::string* err) {
    kav::TodayFigures today;
    if (!kav::FetchToday(&today, err)) return false;
    std::lock_guard<std::mutex> g(m_lock);
    m_today = today;
    return true;
}

bool CAccountInfoLogic::DoKeywordList(std::string* err, const std::function<void(int64_t, int64_t)>& pageDone,
                                      const std::function<bool()>& cancelled) {
    // The account is read before the fetch and compared after it.
    const std::string db = AccountDb();
    std::vector<kav::KeywordReportRow> rows;
    if (!kav::FetchKeywordReport(&rows, err, pageDone, cancelled)) return false;
    if (!db.empty()) {
        // Only a convenience for later estimates: a failed write does not fail the report.
        try {
            kav::StoreKeywordClicks(db, kav::LocalDate(Now()), rows);
        } catch (const CppSQLite3Exception&) {
        }
    }
    std::lock_guard<std::mutex> g(m_lock);
    // Rows of an account that is no longer started are not its successor's.
    if (m_dbPath != db) {
        if (err) *err = "获取关键词实时报告已取消";
        return false;
    }
    m_keywords = std::move(rows);
    m_keywordsBuilt = true;
    return true;
}

bool CAccountInfoLogic::DoInvalidClicks(std::string* err, const std::function<bool()>& cancelled) {
    std::vector<kav::InvalidClickRow> rows;
    bool collected = false;
    const bool ok = kav::FetchInvalidClicks("", "", "all", &rows, &collected, err, cancelled);
    std::lock_guard<std::mutex> g(m_lock);
    m_invalidOk = ok;
    // A successful read that collected nothing keeps the previous rows.
    if (ok && collected) m_invalid = std::move(rows);
    return ok;
}

bool CAccountInfoLogic::DoTrend(int rangeDays, std::string* err) {
    std::string start, end;
    kav::TrendDates(Now(), rangeDays, &start, &end);
    return DoTrendRange(start, end, err);
}

bool CAccountInfoLogic::DoTrendRange(const std::string& start, const std::string& end, std::string* err) {
    kav::TrendResult trend;
    bool collected = false;
    const bool ok = kav::FetchTrend(DeviceClass(), start, end, &trend, &collected, err);
    std::lock_guard<std::mutex> g(m_lock);
    m_trendOk = ok;
    if (ok && collected) m_trend = std::move(trend);
    return ok;
}

void CAccountInfoLogic::RefreshToday(bool showMessage) {
    if (!AccountStarted()) return;
    Spawn([this, showMessage] {
        if (!DoToday()) return;
        auto cb = CallbacksCopy();
        if (cb.todayFinished) cb.todayFinished(showMessage);
    });
}

bool CAccountInfoLogic::RefreshKeywordList(bool showMessage) {
    if (!AccountStarted() || m_closing) return false;
    {
        std::lock_guard<std::mutex> g(m_listLock);
        // One read at a time. When the running read's stop already fired, this request is queued
        // and replaces it afterwards: 2 asks for a message, 1 not, and the larger wins.
        if (m_listRunning) {
            // One read at a time; one that was stopped is only ending, so this one follows it.
            if (!m_listStopped()) return false;
            m_listQueued = std::max(m_listQueued, showMessage ? 2 : 1);
            return true;
        }
        bool expected = false;
        // The process-wide flag keeps other instances and PeriodicRound out.
        if (!g_keywordListBusy.compare_exchange_strong(expected, true)) return false;
        m_listRunning = true;
        m_listStopped = StopAsk(true);
    }
    Spawn([this, showMessage] { RunKeywordList(showMessage); });
    return true;
}

void CAccountInfoLogic::RunKeywordList(bool showMessage) {
    for (;;) {
        std::function<bool()> stopped;
        {
            std::lock_guard<std::mutex> g(m_listLock);
            stopped = m_listStopped;
        }
        const std::string db = AccountDb();
        std::string err;
        const bool ok = DoKeywordList(&err, {}, stopped);
        auto cb = CallbacksCopy();
        if (ok && cb.keywordListFinished) cb.keywordListFinished(showMessage);
        // A failure is reported only while not closing and while the same account is still set.
        if (!ok && cb.keywordListFailed && !m_closing && AccountDb() == db)
            cb.keywordListFailed(err, stopped(), showMessage);
        std::lock_guard<std::mutex> g(m_listLock);
        // No queued request, closing or no account: the read ends and frees both flags. Otherwise
        // it reruns with a fresh stop predicate.
        if (m_listQueued == 0 || m_closing || !AccountStarted()) {
            m_listRunning = false;
            m_listQueued = 0;
            g_keywordListBusy = false;
            return;
        }
        showMessage = m_listQueued == 2;
        m_listQueued = 0;
        m_listStopped = StopAsk(true);
    }
}

void CAccountInfoLogic::RefreshInvalidClicks(bool showMessage) {
    if (!AccountStarted()) return;
    Spawn([this, showMessage, stopped = StopAsk(false)] {
        const bool ok = DoInvalidClicks(nullptr, stopped);
        auto cb = CallbacksCopy();
        if (cb.invalidClicksFinished) cb.invalidClicksFinished(ok, showMessage);
    });
}

void CAccountInfoLogic::RequestTrend(int rangeDays) {
    if (!AccountStarted()) return;
    Spawn([this, rangeDays] {
        const bool ok = DoTrend(rangeDays);
        auto cb = CallbacksCopy();
        if (cb.trendFinished) cb.trendFinished(rangeDays, ok);
    });
}

// Runs on the caller's thread; it skips the keyword list when another read holds the flag.
void CAccountInfoLogic::PeriodicRound() {
    if (!AccountStarted()) return;
    ReloadAccountFacts();
    if (DoToday()) {
        auto cb = CallbacksCopy();
        if (cb.todayFinished) cb.todayFinished(false);
    }
    bool expected = false;
    if (!g_keywordListBusy.compare_exchange_strong(expected, true)) return;
    const bool ok = DoKeywordList(nullptr, {}, StopAsk(true));
    g_keywordListBusy = false;
    auto cb = CallbacksCopy();
    if (ok && cb.keywordListFinished) cb.keywordListFinished(false);
}

void CAccountInfoLogic::SetDeviceClass(int deviceClass) {
    std::lock_guard<std::mutex> g(m_lock);
    // Classes outside 0-2 become 0.
    m_deviceClass = (deviceClass >= 0 && deviceClass <= 2) ? deviceClass : 0;
}

int CAccountInfoLogic::DeviceClass() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_deviceClass;
}

int CAccountInfoLogic::CurrentRange(bool sel7, bool sel14, bool sel30) {
    // 7 wins over the others; 30 counts only when 14 is not selected, and the default is 14.
    if (sel7) return 7;
    if (sel30 && !sel14) return 30;
    return 14;
}

kav::TrendResult CAccountInfoLogic::Trend() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_trend;
}
bool CAccountInfoLogic::TrendOk() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_trendOk;
}
kav::TodayFigures CAccountInfoLogic::Today() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_today;
}
std::vector<kav::KeywordReportRow> CAccountInfoLogic::KeywordRows() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_keywords;
}
bool CAccountInfoLogic::KeywordListBuilt() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_keywordsBuilt;
}
std::vector<kav::InvalidClickRow> CAccountInfoLogic::InvalidClicks() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_invalid;
}
bool CAccountInfoLogic::InvalidClicksOk() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_invalidOk;
}
std::map<std::string, std::string> CAccountInfoLogic::AccountFacts() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_facts;
}
