/*
 * Supplies the data of the bid history page, the bid log window and chart, the statistics window
 * and the advanced search. CPricingHistoryLogic keeps its sort column, direction, search text and
 * rows under one mutex, and rebuilds the rows from `tchistory` on each load. LoadBidLogChart reads
 * a keyword's `tclog` lines and its `celv` strategy and hands both to BuildBidLogChart. That
 * function places rank texts on a single axis through RankAreaSize and RankAxisValue.
 * ComputeBidStatistics counts results over `celv` and `word`, CTjTongJiClock accumulates elapsed
 * time from ticks, and the Gaoji functions turn the search window's input into a value string and
 * then into a bound SQL condition.
 */
#include "records/BidRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kav {

std::string RecordTimeText(const std::string& seconds) {
    // strtoll reads only the leading digits, so a text without a number becomes 0, the epoch.
    time_t t = static_cast<time_t>(std::strtoll(seconds.c_str(), nullptr, 10));
    struct tm lt {};
    if (!localtime_r(&t, &lt)) return {};
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
    return buf;
}

// The order matches CellText's column indices and Sort's INDEX. The non-empty sortColumn entries
// are the only names Load lets into ORDER BY.
const std::vector<HistoryColumn>& HistoryColumns() {
    static const std::vector<HistoryColumn> cols = {
        {"编号", ""},           {"调价时间", "tctime"}, {"关键词名称", "word"}, {"调价策略", "celv"},
        {"原出价", "orgbid"},   {"现出价", "newbid"},   {"排名", "ranking"},    {"调价设备", "device"},
        {"调价地域", "region"}, {"推广计划", "plan"},   {"推广组", "group"},    {"调价方式", "kind"},
    };
    return cols;
}

namespace {

// Always two decimals, for example 1.5 gives "1.50". CellText compares starting bids against
// "0.00", so this format and that check belong together.
std::string Money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

bool KnownSortColumn(const std::string& c) {
    for (const auto& col : HistoryColumns())
        if (*col.sortColumn && c == col.sortColumn) return true;
    return false;
}

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

}  // namespace

}  // namespace kav

bool CPricingHistoryLogic::Load(const std::string& dbPath, const std::string& column, const std::string& direction) {
    if (dbPath.empty()) return false;
    // The lock is held through the whole database read, so Rows, RowCount and the export worker
    // holding RowLock wait until m_rows has been replaced.
    std::lock_guard<std::mutex> g(m_lock);
    // Only names of the list's own columns reach the ORDER BY clause.
    if (!column.empty() && kav::KnownSortColumn(column))
        m_sortColumn = column;
    else if (m_sortColumn.empty())
        m_sortColumn = "tctime";
    if (direction == "ASC" || direction == "DESC")
        m_sortDirection = direction;
    else if (m_sortDirection.empty())
        m_sortDirection = "DESC";
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        // Retention runs on every load: rows whose time is more than three days before now (local
        // time) are deleted before counting.
        db.execDML(
            "DELETE FROM `tchistory` WHERE datetime(`tctime`, 'unixepoch', 'localtime') < datetime('now', "
            "'localtime', '-3 day')");
        std::string where;
        // The WHERE clause and its pattern are used only while a search text is set, and the same
        // pattern is bound to both the count and the select.
        if (!m_search.empty()) where = std::string(" WHERE `word` LIKE ?") + kav::kLikeEscape;
        const std::string pattern = kav::LikeContains(m_search);
        int64_t n = m_search.empty() ? db.execScalar64("SELECT COUNT(*) FROM `tchistory`")
                                     : db.execScalar64("SELECT COUNT(*) FROM `tchistory`" + where, pattern);
        // n caps both the reserve and the read loop; for example 45000 matching rows give n =
        // 30000.
        if (n > kav::kHistoryMaxRows) n = kav::kHistoryMaxRows;
        // Only m_sortColumn and m_sortDirection are pasted here, and they come only from
        // HistoryColumns, "ASC"/"DESC" or the defaults.
        std::string sql =
            "SELECT `tctime`, `word`, `plan`, `group`, `orgbid`, `newbid`, `ranking`, `device`, `region`, `celv`, "
            "`kind` FROM `tchistory`" +
            where + " ORDER BY `" + m_sortColumn + "` " + m_sortDirection + " LIMIT 30000";
        CppSQLite3Statement st = db.CompileStatement(sql);
        if (!m_search.empty()) st.bind(1, pattern);
        std::vector<STRUCT_TCHISTORY_ROW> rows;
        rows.reserve(static_cast<size_t>(n));
        // Stops at n even if the select returns more rows than were counted.
        for (CppSQLite3Query q = st.ExecuteQuery(); !q.eof() && static_cast<int64_t>(rows.size()) < n; q.nextRow()) {
            STRUCT_TCHISTORY_ROW r;
            r.tctime = q.getStringField(0);
            r.word = q.getStringField(1);
            r.plan = q.getStringField(2);
            r.group = q.getStringField(3);
            r.orgbid = kav::Money(std::strtod(q.getStringField(4).c_str(), nullptr));
            r.newbid = kav::Money(std::strtod(q.getStringField(5).c_str(), nullptr));
            r.ranking = q.getStringField(6);
            r.device = q.getStringField(7);
            r.region = q.getStringField(8);
            r.celv = q.getStringField(9);
            r.kind = q.getStringField(10);
            rows.push_back(std::move(r));
        }
        // Rows are swapped in only after a complete read, so an exception leaves the previous rows
        // and returns false.
        m_rows = std::move(rows);
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

bool CPricingHistoryLogic::Sort(const std::string& dbPath, int index, bool descending) {
    const auto& cols = kav::HistoryColumns();
    std::string column;
    // Index 0 (row numbers) or an out-of-range index leaves COLUMN empty, so Load keeps the
    // current column but still applies the new direction.
    if (index > 0 && index < static_cast<int>(cols.size())) column = cols[static_cast<size_t>(index)].sortColumn;
    return Load(dbPath, column, descending ? "DESC" : "ASC");
}

bool CPricingHistoryLogic::Search(const std::string& dbPath, const std::string& text) {
    {
        // Set under its own lock, which is released before Load because Load takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> g(m_lock);
        // Returns false without reloading only when the text is and was empty; otherwise the
        // result is Load's.
        if (text.empty() && m_search.empty()) return false;
        m_search = text;
    }
    return Load(dbPath);
}

std::vector<STRUCT_TCHISTORY_ROW> CPricingHistoryLogic::Rows() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_rows;
}

int CPricingHistoryLogic::RowCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int>(m_rows.size());
}

std::string CPricingHistoryLogic::SortColumn() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_sortColumn;
}

std::string CPricingHistoryLogic::SortDirection() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_sortDirection;
}

std::string CPricingHistoryLogic::SearchText() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_search;
}

// RowCount takes m_lock, so this must not be called while RowLock is held, since std::mutex is not
// recursive.
std::string CPricingHistoryLogic::RowCountText() const { return "共 " + std::to_string(RowCount()) + " 条"; }

// COL follows HistoryColumns' order, and ROW_INDEX is zero-based, so row 0 shows "1".
std::string CPricingHistoryLogic::CellText(const STRUCT_TCHISTORY_ROW& r, int rowIndex, int col) {
    switch (col) {
        case 0:
            return std::to_string(rowIndex + 1);
        case 1:
            return kav::RecordTimeText(r.tctime);
        case 2:
            return r.word;
        case 3:
            return r.celv;
        case 4:
            return r.orgbid == "0.00" ? "--" : r.orgbid;
        case 5:
            return r.newbid;
        case 6:
            return r.ranking;
        case 7:
            return r.device;
        case 8:
            return r.region;
        case 9:
            return r.plan;
        case 10:
            return r.group;
        case 11:
            return r.kind;
        default:
            return {};
    }
}

namespace kav {

std::vector<STRUCT_TCLOG_ROW> LoadTcLog(const std::string& dbPath, const std::string& wordId) {
    CppSQLite3DB db;
    db.Open(dbPath);
    std::vector<STRUCT_TCLOG_ROW> rows;
    for (CppSQLite3Query q = db.execQuery(
             "SELECT `tctime`, `bid`, `ranking`, `remark` FROM `tclog` WHERE `wordId`=? ORDER BY `tctime` ASC;",
             wordId);
         !q.eof(); q.nextRow()) {
        // The bid is read as a float and reformatted with Money.
        rows.push_back({q.getStringField(0), Money(q.getFloatField(1)), q.getStringField(2), q.getStringField(3)});
    }
    return rows;
}

// For example, word "abc" with an empty strategy gives "调价记录 - abc".
std::string TcLogWindowTitle(const std::string& word, const std::string& strategy) {
    std::string t = "调价记录";
    if (!word.empty()) t += " - " + word;
    if (!strategy.empty()) t += " [" + strategy + "]";
    return t;
}

namespace {

// The position of a rank text ("右侧[10]" -> 10): its first number; 0 when there is none.
long RankPosition(const std::string& text) {
    const size_t digit = text.find_first_of("0123456789");
    if (digit == std::string::npos) return 0;
    return std::strtol(text.c_str() + digit, nullptr, 10);
}

}  // namespace

// Identical texts are Unchanged. A current first-area rank beats any old second-area or "不在首页"
// rank, and within one area the smaller position wins. Anything else is NotImproved, including a
// current text in neither area.
RankMove CompareRankTexts(const std::string& oldText, const std::string& cur) {
    if (oldText == cur) return RankMove::Unchanged;
    auto improvedWithin = [&](const char* a, const char* b) {
        // Same area: the smaller position ranks higher, compared as numbers ("右侧[10]" -> "右侧[9]"
        // is an improvement, which a byte-wise comparison gets wrong).
        return (Contains(oldText, a) || Contains(oldText, b)) && RankPosition(oldText) > RankPosition(cur);
    };
    if (Contains(cur, "左侧") || Contains(cur, "顶部")) {
        if (Contains(oldText, "右侧") || Contains(oldText, "底部") || Contains(oldText, "不在首页"))
            return RankMove::Improved;
        return improvedWithin("左侧", "顶部") ? RankMove::Improved : RankMove::NotImproved;
    }
    if (Contains(cur, "右侧") || Contains(cur, "底部")) {
        if (Contains(oldText, "不在首页")) return RankMove::Improved;
        return improvedWithin("右侧", "底部") ? RankMove::Improved : RankMove::NotImproved;
    }
    return RankMove::NotImproved;
}

// Computer: 10 first-area and 8 second-area places; mobile (device 2): 5 and 5.
int RankAreaSize(int device, int area) {
    if (device == 2) return 5;
    return area == 2 ? 8 : 10;
}

// Computer 10 + 8 + 1 = 19; mobile 5 + 5 + 1 = 11.
int RankAxisBottom(int device) { return RankAreaSize(device, 1) + RankAreaSize(device, 2) + 1; }

namespace {

// 1 for the first area's sides, 2 for the second's, 0 for neither.
int RankArea(const std::string& text) {
    if (Contains(text, "左侧") || Contains(text, "顶部")) return 1;
    if (Contains(text, "右侧") || Contains(text, "底部")) return 2;
    return 0;
}

}  // namespace

int RankAxisValue(const std::string& text, int device) {
    // Checked first, so "不在首页" maps to the bottom value even without a position number.
    if (Contains(text, "不在首页")) return RankAxisBottom(device);
    const int area = RankArea(text);
    const long pos = RankPosition(text);
    if (area == 0 || pos <= 0) return 0;
    const int size = RankAreaSize(device, area);
    // A place beyond the area's size still belongs to it: keep it above "不在首页".
    const int p = static_cast<int>(std::min<long>(pos, size));
    // Computer "右侧[3]": area 2, position 3, value 10 + 3 = 13; "左侧[12]" is clamped to 10.
    return area == 1 ? p : RankAreaSize(device, 1) + p;
}

std::string BidLogChart::OutcomeText() const {
    switch (outcome) {
        case BidLogOutcome::Reached:
            return "达到目标排名";
        case BidLogOutcome::Exceeded:
            return "超出目标排名";
        case BidLogOutcome::Missed:
            return "未达目标排名";
        case BidLogOutcome::Unknown:
            break;
    }
    return {};
}

// Uses the target's device, which stays 1 when the chart has no target. For example, computer
// value 13 gives "右3", and 19 or more gives "不在首页".
std::string BidLogChart::AxisLabel(int value) const {
    const int device = target.device;
    const int first = RankAreaSize(device, 1);
    if (value <= 0) return {};
    if (value >= RankAxisBottom(device)) return "不在首页";
    if (value <= first) return (device == 2 ? "顶" : "左") + std::to_string(value);
    return (device == 2 ? "底" : "右") + std::to_string(value - first);
}

BidLogChart BuildBidLogChart(const std::vector<STRUCT_TCLOG_ROW>& rows, const BidLogTarget* target) {
    BidLogChart c;
    if (target) {
        c.hasTarget = true;
        c.target = *target;
    }
    // Without a target, c.target keeps its default device 1 for the axis values.
    const int device = c.target.device;
    const int first = RankAreaSize(device, 1);
    for (const auto& r : rows) {
        BidLogPoint p;
        p.time = std::strtoll(r.tctime.c_str(), nullptr, 10);
        p.bid = std::strtod(r.bid.c_str(), nullptr);
        p.rank = RankAxisValue(r.ranking, device);
        p.rankText = r.ranking;
        p.remark = r.remark;
        c.points.push_back(std::move(p));
    }
    if (!target) return c;
    const BidLogTarget& t = *target;
    if (t.fixedpm > 0) {
        // A fixed place is a one-value band; for the second area it is offset by the first area's
        // size. For example, computer fixedpm 3 with a fixedpmpos in the second area gives the
        // band {13, 13}.
        const int v = RankArea(t.fixedpmpos) == 2 ? first + std::min(t.fixedpm, RankAreaSize(device, 2))
                                                  : std::min(t.fixedpm, first);
        c.bands.push_back({v, v});
    } else {
        if (t.heightpm1 > 0)
            c.bands.push_back({std::min(t.heightpm1, first), std::min(std::max(t.lowpm1, t.heightpm1), first)});
        if (t.heightpm2 > 0) {
            const int second = RankAreaSize(device, 2);
            c.bands.push_back(
                {first + std::min(t.heightpm2, second), first + std::min(std::max(t.lowpm2, t.heightpm2), second)});
        }
    }
    // The last pass with a rank decides; unranked passes (0) are skipped, and with none the
    // outcome stays Unknown.
    int last = 0;
    for (const auto& p : c.points)
        if (p.rank > 0) last = p.rank;
    if (c.bands.empty() || last == 0) return c;
    // A band containing last gives Reached at once; otherwise last above (numerically below) the
    // smallest FROM gives Exceeded, else Missed. With bands {2, 5}, last 1 is Exceeded and 7 is
    // Missed.
    int best = c.bands.front().from;
    for (const auto& b : c.bands) {
        best = std::min(best, b.from);
        if (last >= b.from && last <= b.to) {
            c.outcome = BidLogOutcome::Reached;
            return c;
        }
    }
    c.outcome = last < best ? BidLogOutcome::Exceeded : BidLogOutcome::Missed;
    return c;
}

BidLogChart LoadBidLogChart(const std::string& dbPath, const std::string& wordId) {
    const auto rows = LoadTcLog(dbPath, wordId);
    CppSQLite3DB db;
    db.Open(dbPath);
    // Only the first `celv` row of the word is read, and no row means a chart without target.
    CppSQLite3Query q = db.execQuery(
        "SELECT `device`,`fixedpm`,`fixedpmpos`,`heightpm1`,`lowpm1`,`heightpm2`,`lowpm2`,`minprice`,`maxprice` "
        "FROM `celv` WHERE `wordId`=?;",
        wordId);
    if (q.eof()) return BuildBidLogChart(rows, nullptr);
    BidLogTarget t;
    // Any device code other than 2 is treated as a computer.
    t.device = q.getIntField(0) == 2 ? 2 : 1;
    t.fixedpm = q.getIntField(1);
    t.fixedpmpos = q.getStringField(2);
    t.heightpm1 = q.getIntField(3);
    t.lowpm1 = q.getIntField(4);
    t.heightpm2 = q.getIntField(5);
    t.lowpm2 = q.getIntField(6);
    t.minprice = q.getFloatField(7);
    t.maxprice = q.getFloatField(8);
    return BuildBidLogChart(rows, &t);
}

BidStatistics ComputeBidStatistics(const std::string& dbPath) {
    CppSQLite3DB db;
    db.Open(dbPath);
    BidStatistics s;
    // Each count is narrowed to unsigned. Every figure covers only rows with a non-zero
    // `tjresult`, and code() counts one result code.
    auto count = [&](const char* sql) { return static_cast<unsigned>(db.execScalar64(sql)); };
    auto code = [&](int c) {
        return static_cast<unsigned>(
            db.execScalar64("select count(*) from `celv` where `tjresult`<>0 and `tjresult`=?;", c));
    };
    s.all = count("select count(*) from `celv` where `tjresult`<>0;");
    s.loop = count("select count(*) from `celv` where `tjresult`<>0 and `bloop`=1;");
    s.once = count("select count(*) from `celv` where `tjresult`<>0 and `bloop`=0;");
    s.exceeded = code(3);
    s.reached = code(2);
    s.notReached = code(4);
    s.whiteUrl = code(6);
    s.failed = code(5);
    s.other = code(7);
    // Only non-monitored words with a result are joined with their strategy row.
    for (CppSQLite3Query q = db.execQuery(
             "select `w`.`orgbid`,`w`.`bid`,`w`.`pcranking`,`w`.`mranking`,`w`.`tjorgranking`,`c`.`device` from "
             "`word` as w,`celv` as c where `w`.`id`=c.`wordId` and `w`.`id` not in(select `wordId` from "
             "`monitor`) and `c`.`tjresult`<>0;");
         !q.eof(); q.nextRow()) {
        double org = q.getFloatField(0), bid = q.getFloatField(1);
        s.orgTotal += org;
        s.curTotal += bid;
        // org - bid decides the direction. For org 1.20 and bid 1.50, d = -0.30, so priceUp grows
        // and raised grows by 0.30; a positive d adds to cut.
        double d = org - bid;
        if (d == 0) {
            ++s.priceSame;
        } else if (d > 0) {
            ++s.priceDown;
            s.cut += d;
        } else {
            ++s.priceUp;
            s.raised -= d;
        }
        // The current rank comes from `mranking` for device 2 and from `pcranking` otherwise, and
        // is compared with `tjorgranking`.
        std::string cur = q.getIntField(5) == 2 ? q.getStringField(3) : q.getStringField(2);
        switch (CompareRankTexts(q.getStringField(4), cur)) {
            case RankMove::Unchanged:
                ++s.rankSame;
                break;
            case RankMove::Improved:
                ++s.rankUp;
                break;
            case RankMove::NotImproved:
                ++s.rankDown;
                break;
        }
    }
    return s;
}

std::vector<std::pair<std::string, std::string>> BidStatisticsLabels(const BidStatistics& s) {
    // The snprintf formats are fixed and each takes exactly one value of the matching type.
    auto u = [](const char* f, unsigned v) {
        char buf[128];
        std::snprintf(buf, sizeof buf, f, v);
        return std::string(buf);
    };
    auto d = [](const char* f, double v) {
        char buf[128];
        std::snprintf(buf, sizeof buf, f, v);
        return std::string(buf);
    };
    return {
        {"lab_allnumber", u("总词数：%u", s.all)},
        {"lab_loopnumber", u("循环调价词数：%u", s.loop)},
        {"lab_onenumber", u("单次调价词数：%u", s.once)},
        {"lab_chaochumubiaonumber", u("超出目标词数：%u", s.exceeded)},
        {"lab_fuhemubiaonumber", u("符合目标词数：%u", s.reached)},
        {"lab_weidamubiaonumber", u("未达目标词数：%u", s.notReached)},
        {"lab_whiteurlnumber", u("发现集团域名词数：%u", s.whiteUrl)},
        {"lab_tjerrornumber", u("调价失败词数：%u", s.failed)},
        {"lab_otherstatnumber", u("其他状态词数：%u", s.other)},
        {"lab_orgprice", d("原始总价：%.2f", s.orgTotal)},
        {"lab_curprice", d("当前总价：%.2f", s.curTotal)},
        {"lab_upprice", d("上调总价：%.2f", s.raised)},
        {"lab_downprice", d("下降总价：%.2f", s.cut)},
        {"lab_changeprice", d("变化总价：%.2f", s.curTotal - s.orgTotal)},
        {"lab_uppricenumber", u("价格上调词数：%u", s.priceUp)},
        {"lab_downpricenumber", u("价格下调词数：%u", s.priceDown)},
        {"lab_bubianpricenumber", u("价格不变词数：%u", s.priceSame)},
        {"lab_upranknumber", u("排名上调词数：%u", s.rankUp)},
        {"lab_downranknumber", u("排名下调词数：%u", s.rankDown)},
        {"lab_bubianranknumber", u("排名不变词数：%u", s.rankSame)},
    };
}

// Only the counters and the tick base are reset; the running flag and status change on the next
// Tick.
void CTjTongJiClock::RunStarted(int64_t start) {
    m_start = start;
    m_end = 0;
    m_elapsed = 0;
    m_completed = 0;
    m_lastTick = start;
}

void CTjTongJiClock::Tick(EngineState state, size_t queueSize, int64_t now) {
    // The real seconds since the previous tick when both NOW and a previous tick exist, otherwise
    // 1. After RunStarted(start), the first tick measures from START.
    const int64_t since = now > 0 && m_lastTick > 0 ? now - m_lastTick : 1;
    if (now > 0) m_lastTick = now;
    switch (state) {
        case Idle:
            m_running = false;
            m_elapsed = 0;
            m_completed = 0;
            m_queue = 0;
            m_status = "未开始调价";
            break;
        case Running:
            m_status = "调价中...";
            m_queue = queueSize;
            // Running counts time only while a queue holds keywords, so an empty queue stops the
            // clock without leaving Running.
            m_running = queueSize > 0;
            break;
        case Paused:
            m_status = "调价暂停中...";
            m_running = false;
            m_queue = 0;
            break;
    }
    // A clock set back, or a machine that slept, adds at most a minute.
    if (m_running) m_elapsed += static_cast<unsigned>(std::clamp<int64_t>(since, 0, 60));
}

std::string CTjTongJiClock::ElapsedText() const {
    char buf[64];
    // For example, 3725 seconds gives "01 : 02 : 05".
    std::snprintf(buf, sizeof buf, "调价用时：%2.2d : %2.2d : %2.2d", static_cast<int>(m_elapsed / 3600),
                  static_cast<int>(m_elapsed / 60 % 60), static_cast<int>(m_elapsed % 60));
    return buf;
}

std::string CTjTongJiClock::QueueText() const { return "调价队列词数：" + std::to_string(m_queue); }

std::string CTjTongJiClock::AverageText() const {
    // Empty until a keyword completes, which also keeps the division away from zero.
    if (m_completed == 0) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "平均每词用时：%.2f秒", static_cast<double>(m_elapsed) / m_completed);
    return buf;
}

std::string CTjTongJiClock::StartText() const {
    // A zero start or end shows the label alone.
    return "开始时间：" + (m_start ? RecordTimeText(std::to_string(m_start)) : std::string());
}

std::string CTjTongJiClock::EndText() const {
    return "结束时间：" + (m_end ? RecordTimeText(std::to_string(m_end)) : std::string());
}

std::string CTjTongJiClock::CompletedText() const { return "完成词数：" + std::to_string(m_completed); }

std::vector<std::string> GaojiActions(int typeIndex) {
    // Index 3, the result type, offers only the equality actions.
    if (typeIndex == 3) return {"等于", "不等于"};
    return {"包含", "不包含", "等于", "不等于"};
}

namespace {

bool IsNameType(const std::string& type) {
    return type == kGaojiTypes[0] || type == kGaojiTypes[1] || type == kGaojiTypes[2];
}

// Characters, not bytes: the box counts what the user typed.
size_t Utf8Length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::vector<std::string> SplitItems(const std::string& value) {
    std::vector<std::string> items;
    std::string cur;
    for (char c : value) {
        if (c == ',') {
            // Empty items between consecutive commas, or at either end, are dropped.
            if (!cur.empty()) items.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) items.push_back(cur);
    return items;
}

}  // namespace

bool GaojiBuildValue(const std::string& type, const std::string& text, const std::vector<std::string>& checked,
                     std::string* value, std::string* error) {
    // Cleared first, so *VALUE is empty on any false return.
    value->clear();
    if (IsNameType(type)) {
        if (Utf8Length(text) > 10000) {
            *error = "最多查找1000个文本，您的输入超出范围，请重新输入！";
            return false;
        }
        std::string v;
        // Each CR and LF becomes a comma, so "a\r\nb" becomes "a,,b", and the pairing below turns
        // that into "a,b".
        for (char c : text) v += (c == '\r' || c == '\n') ? ',' : c;
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == ',' && i + 1 < v.size() && v[i + 1] == ',') {
                out += ',';
                ++i;  // each ",," becomes ","
            } else {
                out += v[i];
            }
        }
        *value = out;
        return true;
    }
    if (type == kGaojiTypes[3]) {
        // Fixed order, whatever order the options were ticked in.
        static const char* const order[] = {"符合目标", "超出目标", "未达目标", "调价失败", "修改出价失败", "手动停止"};
        for (const char* caption : order) {
            bool on = false;
            // Captions that are not among the options are ignored.
            for (const auto& c : checked) on = on || c == caption;
            if (!on) continue;
            if (!value->empty()) *value += ",";
            *value += std::string("'") + caption + "'";
        }
        return true;
    }
    *error = "查找的类型选择有误，请重新选择！";
    return false;
}

// Parses the value GaojiBuildValue built. Every item becomes a bound value, and an unknown type,
// an unknown action or no items give an empty condition.
BoundSql GaojiCondition(const std::string& action, const std::string& type, const std::string& value) {
    BoundSql out;
    if (type == kGaojiTypes[3]) {
        std::vector<std::string> items;
        for (std::string item : SplitItems(value)) {
            // Strips one pair of surrounding quotes: "'符合目标'" becomes 符合目标.
            if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'') item = item.substr(1, item.size() - 2);
            if (!item.empty()) items.push_back(item);
        }
        if (items.empty() || (action != "等于" && action != "不等于")) return out;
        out.sql = action == "等于" ? " AND `w`.`showdetails` IN(" : " AND `w`.`showdetails` NOT IN(";
        for (size_t i = 0; i < items.size(); ++i) {
            out.sql += i ? ",?" : "?";
            out.values.emplace_back(items[i]);
        }
        out.sql += ")";
        return out;
    }
    if (!IsNameType(type)) return out;
    // Keyword names use alias w, plan names p, and group names g.
    const char* alias = type == kGaojiTypes[0] ? "w" : type == kGaojiTypes[1] ? "p" : "g";
    std::vector<std::string> items = SplitItems(value);
    if (items.empty()) return out;
    if (action == "包含" || action == "不包含") {
        bool negate = action == "不包含";
        out.sql = " AND (";
        for (size_t i = 0; i < items.size(); ++i) {
            // Containment joins the items with OR, and its negation with AND, so no item may
            // match; "a,b" with 包含 gives " AND (`w`.`name` LIKE ? … OR `w`.`name` LIKE ? …)".
            if (i) out.sql += negate ? " AND " : " OR ";
            out.sql += std::string("`") + alias + "`.`name` " + (negate ? "NOT " : "") + "LIKE ?" + kLikeEscape;
            out.values.emplace_back(LikeContains(items[i]));
        }
        out.sql += ")";
    } else if (action == "等于" || action == "不等于") {
        // Equality matches whole names through an IN list of bound items, with no LIKE escaping.
        out.sql = std::string(" AND `") + alias + "`.`name`" + (action == "等于" ? " IN(" : " NOT IN(");
        for (size_t i = 0; i < items.size(); ++i) {
            out.sql += i ? ",?" : "?";
            out.values.emplace_back(items[i]);
        }
        out.sql += ")";
    }
    return out;
}

}  // namespace kav
