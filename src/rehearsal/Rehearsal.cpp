/*
 * Rehearses bidding strategies on throwaway copies of the account against a local sandbox
 * platform. Run reads keywords, rank history and clicks from the account database, draws
 * competitor fields per keyword and device, writes them to a market file for the sandbox, and
 * gives each engine worker a stripped database copy into which keyword copies are loaded batch by
 * batch, one engine run per batch. It polls the worker databases for finished copies, turns each
 * keyword × candidate whose markets have all ended into an Estimate passed to the callbacks, and
 * finally sums totals per candidate. ParseCandidate and CandidateText convert between strategy
 * text and STRUCT_CELV, and ReportJson writes the report out.
 */
#include "rehearsal/Rehearsal.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/ChildProcess.h"
#include "platform/Platform.h"
#include "storage/CppSQLite3.h"

namespace kav::rehearsal {

namespace {

// The one account name used for the market file, the login and the worker data folders.
constexpr const char* kAccount = "rehearsal";
// Copy ids are this base plus 1 to the number of copies; the "#n" name suffixes use the offset
// from it.
constexpr uint64_t kKeywordBase = 900000000000ULL;
constexpr const char* kStoppedText = "演练已停止";
// Copies per smart run of one engine process.
constexpr size_t kBatch = 600;

// ---- candidates ---------------------------------------------------------------------------------

bool ReadPair(const std::string& text, size_t open, double* a, double* b) {
    // The ']' must end the text, so "左[1~2]x" fails.
    const size_t close = text.find(']', open);
    if (close == std::string::npos || close != text.size() - 1) return false;
    const std::string inner = text.substr(open + 1, close - open - 1);
    const size_t tilde = inner.find('~');
    if (tilde == std::string::npos) return false;
    char* end = nullptr;
    const std::string x = inner.substr(0, tilde), y = inner.substr(tilde + 1);
    *a = std::strtod(x.c_str(), &end);
    // strtod must consume the whole part; an empty part or trailing characters fail.
    if (x.empty() || *end) return false;
    *b = std::strtod(y.c_str(), &end);
    // Also rejects inf and nan, which strtod accepts.
    return !y.empty() && !*end && std::isfinite(*a) && std::isfinite(*b);
}

// A shorter S compares unequal, so it is no match.
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

}  // namespace

// Parses "|"-separated parts in any order, e.g. "左[1~3]|￥[0.50~2.00]|成本优先"; a later part of the
// same kind overwrites an earlier one. On failure ERR gets the text and the reason, and OUT is
// left untouched.
bool ParseCandidate(const std::string& text, Candidate* out, std::string* err) {
    Candidate c;
    c.label = text;
    STRUCT_CELV& s = c.celv;
    // Rank priority and notReached 1 unless a part says otherwise.
    s.prioritytype = 1;
    s.notReached = 1;
    int device = 0;
    bool prices = false;
    auto fail = [&](const std::string& why) {
        *err = "策略“" + text + "”：" + why;
        return false;
    };
    // Device 0 means not yet known: the first part that names a device sets it, and any part
    // naming the other device fails.
    auto setDevice = [&](int d) {
        if (device != 0 && device != d) return false;
        device = d;
        return true;
    };
    size_t pos = 0;
    // The <= lets the part after the last "|" be read; pos is then moved past the end to stop.
    while (pos <= text.size()) {
        size_t bar = text.find('|', pos);
        std::string part = text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
        pos = bar == std::string::npos ? text.size() + 1 : bar + 1;
        // Empty parts, as in "a||b" or a trailing "|", are skipped.
        if (part.empty()) continue;
        double a = 0, b = 0;
        if (part == "成本优先") {
            s.prioritytype = 2;
        } else if (part == "排名优先") {
            s.prioritytype = 1;
        } else if (StartsWith(part, "￥") || StartsWith(part, "¥")) {
            const size_t open = part.find('[');
            if (open == std::string::npos || !ReadPair(part, open, &a, &b)) return fail("价格写作 ￥[最低~最高]");
            // ￥[0.50~2.00] passes; ￥[0.20~1] fails on the minimum and ￥[2~1] on the order.
            if (a < 0.3 || b < a || b >= 1000) return fail("最低出价至少 0.30，最高出价不小于最低出价且小于 1000");
            s.minprice = a;
            s.maxprice = b;
            prices = true;
        } else if (StartsWith(part, "固定")) {
            // "固定左侧[2]": a side and one place
            const size_t open = part.find('[');
            // The side starts after 固定, which is six bytes in UTF-8.
            const std::string side = open == std::string::npos ? "" : part.substr(6, open - 6);
            const std::string n =
                open == std::string::npos || part.back() != ']' ? "" : part.substr(open + 1, part.size() - open - 2);
            // One or two digits only, so atoi cannot overflow.
            if (side.empty() || n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos)
                return fail("固定排名写作 固定左侧[2]、固定顶部[1] 或 固定底部[1]");
            const int place = std::atoi(n.c_str());
            if (place < 1 || place > 5) return fail("固定排名取第 1 到第 5 名");
            // 左侧 sets the computer, 顶部 and 底部 mobile; any other side, 右侧 included, is rejected.
            const int d = side == "左侧" ? 1 : (side == "顶部" || side == "底部") ? 2 : 0;
            if (d == 0 || !setDevice(d)) return fail("固定排名的位置取 左侧、顶部 或 底部，且与其他部分同一设备");
            s.fixedpm = place;
            s.fixedpmpos = side;
        } else {
            static const struct {
                const char* head;
                int device, range;
            } kRanges[] = {{"左", 1, 1}, {"右", 1, 2}, {"顶", 2, 1}, {"底", 2, 2}};
            bool matched = false;
            for (const auto& r : kRanges) {
                const std::string head = r.head;
                if (!StartsWith(part, head + "[")) continue;
                matched = true;
                if (!ReadPair(part, head.size(), &a, &b)) return fail("区间写作 左[1~3]");
                // Truncating and comparing back rejects fractions such as 左[1.5~3].
                const int lo = static_cast<int>(a), hi = static_cast<int>(b);
                if (lo != a || hi != b) return fail("区间取整数名次");
                if (!setDevice(r.device)) return fail("计算机（左、右）和移动（顶、底）的区间不能混用");
                const int limit = RankPositionLimit(r.device, r.range);
                if (lo < 1 || hi < lo || hi > limit) return fail(RankRangeMessage(r.device, r.range, lo, hi));
                (r.range == 1 ? s.heightpm1 : s.heightpm2) = lo;
                (r.range == 1 ? s.lowpm1 : s.lowpm2) = hi;
            }
            if (!matched) return fail("不认识“" + part + "”");
        }
    }
    if (!prices) return fail("缺少价格 ￥[最低~最高]");
    // A fixed place and a range cannot be combined.
    if (s.fixedpm > 0 && (s.heightpm1 > 0 || s.heightpm2 > 0)) return fail("固定排名和区间不能同时使用");
    if (s.fixedpm <= 0 && s.heightpm1 <= 0 && s.heightpm2 <= 0) return fail("缺少目标排名（区间或固定排名）");
    s.device = device == 0 ? 1 : device;
    // The label is rebuilt, so equivalent texts, such as reordered parts, end up with the same
    // label.
    c.label = CandidateText(s);
    *out = c;
    return true;
}

// Writes a strategy in the form ParseCandidate reads: the fixed place or the ranges, then the
// prices, then 成本优先 for cost priority; ranges are left out when a fixed place is set.
std::string CandidateText(const STRUCT_CELV& c) {
    const bool mobile = c.device == 2;
    std::string s;
    char buf[96];
    if (c.fixedpm > 0) {
        std::snprintf(buf, sizeof(buf), "固定%s[%d]", c.fixedpmpos.c_str(), c.fixedpm);
        s += buf;
    }
    if (c.fixedpm <= 0 && c.heightpm1 > 0) {
        std::snprintf(buf, sizeof(buf), mobile ? "顶[%d~%d]" : "左[%d~%d]", c.heightpm1, c.lowpm1);
        s += buf;
    }
    if (c.fixedpm <= 0 && c.heightpm2 > 0) {
        // The "|" separator is written only when the first range came before it.
        std::snprintf(buf, sizeof(buf), mobile ? "%s底[%d~%d]" : "%s右[%d~%d]", s.empty() ? "" : "|", c.heightpm2,
                      c.lowpm2);
        s += buf;
    }
    // Prices print with two decimals, so 0.5 becomes 0.50.
    std::snprintf(buf, sizeof(buf), "%s￥[%.2f~%.2f]", s.empty() ? "" : "|", c.minprice, c.maxprice);
    s += buf;
    // Rank priority is the default and is not written.
    if (c.prioritytype == 2) s += "|成本优先";
    return s;
}

// ---- figures -------------------------------------------------------------------------------------

Spread SpreadOf(std::vector<double> v) {
    Spread s;
    // An empty input gives the default Spread.
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    // Interpolates between neighbouring sorted values: with 6 values, q 0.5 gives x 2.5, halfway
    // between the third and fourth.
    auto at = [&](double q) {
        const double x = q * static_cast<double>(v.size() - 1);
        const size_t i = static_cast<size_t>(std::floor(x));
        // Clamping j keeps a single value, or q of 1, from reading past the end.
        const size_t j = std::min(i + 1, v.size() - 1);
        return v[i] + (v[j] - v[i]) * (x - static_cast<double>(i));
    };
    // The 10th, 50th and 90th percentiles.
    s.low = at(0.1);
    s.median = at(0.5);
    s.high = at(0.9);
    return s;
}

std::string Estimate::RankText() const {
    // No market gave a result.
    if (markets == 0) return "调价失败";
    // Fewer than half of the markets with a result reached the target: 4 reached out of 10 gives
    // 未达目标.
    if (reached * 2 < markets) return "未达目标";
    // The median place rounded, halves away from zero (2.5 gives 3), as rank text.
    return RankOfPlace(static_cast<int>(std::lround(place.median)), device);
}

std::string Estimate::RankRange() const {
    const std::string a = RankOfPlace(static_cast<int>(std::lround(place.low)), device);
    const std::string b = RankOfPlace(static_cast<int>(std::lround(place.high)), device);
    // One text when the 10th and 90th percentile places read the same, e.g. both off the page.
    return a == b ? a : a + "～" + b;
}

namespace {

// ---- what the account knows ---------------------------------------------------------------------

struct KeywordInput {
    std::string id, name, planName, groupName;
    double bid = 0;
    // Money in fen: the lowest price (30 when absent) and the suggested left-3 and left-10 prices
    // (0 when absent).
    int64_t lowest = 30, left3 = 0, left10 = 0;  // fen
    // Mobile price rate in percent.
    int mobileRate = 100;
    bool hasStrategy = false;
    STRUCT_CELV strategy;
    std::string pcRank, mRank;
    // -1 means no click data.
    double clicksPerDay = -1;
};

// Empty or non-numeric text reads as 0.
double Num(const std::string& s) { return s.empty() ? 0 : std::atof(s.c_str()); }

// One query per id, joining the plan's mobile rate and the keyword's strategy row if there is one;
// ids not found are skipped, and the first of them goes to MISSING.
std::vector<KeywordInput> LoadKeywords(CppSQLite3DB& db, const std::vector<std::string>& ids, std::string* missing) {
    std::vector<KeywordInput> out;
    for (const auto& id : ids) {
        CppSQLite3Query q = db.execQuery(
            "SELECT `w`.`id`,`w`.`name`,`w`.`planName`,`w`.`groupName`,`w`.`bid`,`w`.`pcLowestPrice`,"
            "`w`.`pcLeft3Price`,`w`.`pcLeftPrice`,`w`.`pcranking`,`w`.`mranking`,`p`.`mobilePriceRate` AS `rate`,"
            "`c`.`wordId` AS `cw`,`c`.`device`,`c`.`regionId`,`c`.`fixedpm`,`c`.`fixedpmpos`,`c`.`lowpm1`,"
            "`c`.`heightpm1`,`c`.`lowpm2`,`c`.`heightpm2`,`c`.`minprice`,`c`.`maxprice`,`c`.`notReached`,"
            "`c`.`prioritytype` FROM `word` AS w LEFT JOIN `plan` AS p ON p.`id`=w.`planId` LEFT JOIN `celv` AS c ON "
            "c.`wordId`=w.`id` WHERE w.`id`=?;",
            id);
        if (q.eof()) {
            if (missing->empty()) *missing = id;
            continue;
        }
        KeywordInput k;
        k.id = q.getStringField("id");
        k.name = q.getStringField("name");
        k.planName = q.getStringField("planName");
        k.groupName = q.getStringField("groupName");
        k.bid = Num(q.getStringField("bid"));
        const int64_t lowest = Fen(Num(q.getStringField("pcLowestPrice")));
        // An absent, zero or negative lowest price falls back to 30 fen.
        k.lowest = lowest > 0 ? lowest : 30;
        k.left3 = Fen(Num(q.getStringField("pcLeft3Price")));
        k.left10 = Fen(Num(q.getStringField("pcLeftPrice")));
        k.pcRank = q.getStringField("pcranking");
        k.mRank = q.getStringField("mranking");
        const int rate = static_cast<int>(Num(q.getStringField("rate")));
        k.mobileRate = rate > 0 ? rate : 100;
        // A null wordId from the left join means the keyword has no strategy.
        k.hasStrategy = !q.getStringField("cw").empty();
        if (k.hasStrategy) {
            STRUCT_CELV& s = k.strategy;
            s.wordId = k.id;
            s.device = q.getIntField("device");
            s.regionId = q.getIntField("regionId");
            s.fixedpm = q.getIntField("fixedpm");
            s.fixedpmpos = q.getStringField("fixedpmpos");
            s.lowpm1 = q.getIntField("lowpm1");
            s.heightpm1 = q.getIntField("heightpm1");
            s.lowpm2 = q.getIntField("lowpm2");
            s.heightpm2 = q.getIntField("heightpm2");
            s.minprice = q.getFloatField("minprice");
            s.maxprice = q.getFloatField("maxprice");
            s.notReached = q.getIntField("notReached");
            s.prioritytype = q.getIntField("prioritytype");
        }
        out.push_back(std::move(k));
    }
    return out;
}

// History key: keyword, plan and group names plus device, ordered lexicographically for std::map.
struct ObsKey {
    std::string word, plan, group;
    int device;
    bool operator<(const ObsKey& o) const {
        return std::tie(word, plan, group, device) < std::tie(o.word, o.plan, o.group, o.device);
    }
};

// The same observations grouped three ways, so a keyword without its own history can borrow its
// plan's or the account's.
struct History {
    std::map<ObsKey, std::vector<Observation>> byKeyword;
    std::map<std::pair<std::string, int>, std::vector<Observation>> byPlan;
    std::map<int, std::vector<Observation>> byAccount;
};

// Every dated rank the bidding runs saw, with the bid that produced it. Bids in `tchistory` are
// keyword bids; on mobile the page saw the bid times the plan's rate (RATES by plan name).
History LoadHistory(CppSQLite3DB& db, const std::map<std::string, int>& rates) {
    History h;
    for (auto q = db.execQuery(
             "SELECT `tctime`,`word`,`plan`,`group`,`newbid`,`ranking`,`device` FROM `tchistory` WHERE `ranking`<>'';");
         !q.eof(); q.nextRow()) {
        // Any device text other than 移动设备 counts as computer.
        const int device = q.getStringField("device") == "移动设备" ? 2 : 1;
        const int place = PlaceOfRank(q.getStringField("ranking"), device);
        // Unreadable ranks are dropped; off-page rows are kept with place 0.
        if (place < 0) continue;
        Observation o;
        o.time = q.getInt64Field("tctime");
        const std::string plan = q.getStringField("plan");
        double bid = q.getFloatField("newbid");
        if (device == 2) {
            auto it = rates.find(plan);
            // A keyword bid of 1.20 at rate 80 becomes round(96) / 100 = 0.96 as the page saw it;
            // a plan with no rate uses 100.
            bid = std::round(bid * (it == rates.end() ? 100 : it->second)) / 100.0;
        }
        o.bid = Fen(bid);
        o.place = place;
        // A bid that rounds to 0 fen says nothing and is dropped.
        if (o.bid <= 0) continue;
        h.byKeyword[{q.getStringField("word"), plan, q.getStringField("group"), device}].push_back(o);
        h.byPlan[{plan, device}].push_back(o);
        h.byAccount[device].push_back(o);
    }
    return h;
}

struct MarketInput {
    std::vector<Observation> obs;  // what the fields are drawn from
    int real = 0;                  // real rank observations among them
    // Time of the newest dated observation, 0 if none.
    int64_t newest = 0;
    // Empty when the keyword has observations of its own; otherwise where they were borrowed from.
    std::string guessedFrom;
};

// Builds one keyword's observations on one device: its own history plus its current rank; with
// neither, its plan's or else the account's history; then, on the computer, the suggested prices
// as two bounds each.
MarketInput MarketFor(const KeywordInput& k, int device, const History& h) {
    MarketInput m;
    auto own = h.byKeyword.find({k.name, k.planName, k.groupName, device});
    if (own != h.byKeyword.end()) m.obs = own->second;
    // The rank column holds the last rank seen at the current bid (no date: taken last).
    const std::string& rank = device == 2 ? k.mRank : k.pcRank;
    const int place = PlaceOfRank(rank, device);
    // Only a readable rank with a positive bid becomes an observation.
    if (!rank.empty() && place >= 0 && k.bid > 0) {
        Observation o;
        o.bid = Fen(device == 2 ? std::round(k.bid * k.mobileRate) / 100.0 : k.bid);
        o.place = place;
        // Times of 1 or less are skipped by EstimateDrift and by the newest time below.
        o.time = 1;
        m.obs.push_back(o);
    }
    // Counts only real ranks, before the suggested-price hints are added.
    m.real = static_cast<int>(m.obs.size());
    for (const auto& o : m.obs) m.newest = std::max(m.newest, o.time > 1 ? o.time : int64_t{0});
    if (m.obs.empty()) {
        auto plan = h.byPlan.find({k.planName, device});
        if (plan != h.byPlan.end()) {
            m.obs = plan->second;
            m.guessedFrom = "计划";
        } else if (auto acc = h.byAccount.find(device); acc != h.byAccount.end()) {
            m.obs = acc->second;
            m.guessedFrom = "账户";
        } else {
            // With no history at all, the market is still marked as borrowed from the account,
            // with no observations.
            m.guessedFrom = "账户";
        }
        m.real = static_cast<int>(m.obs.size());
        for (const auto& o : m.obs) m.newest = std::max(m.newest, o.time);
    }
    // The platform's suggested prices: the least bids for left 3 and left 10 on the computer page.
    if (device == 1) {
        for (auto [price, hintPlace] : {std::pair<int64_t, int>{k.left3, 3}, std::pair<int64_t, int>{k.left10, 10}}) {
            // A suggested price at or below the lowest price says nothing and is skipped.
            if (price <= k.lowest) continue;
            // At the price the ad reaches the place or better, one fen less it stays worse: left3
            // of 250 fen gives AtBest(250, 3) and WorseThan(249, 3). Time 0 makes them the last
            // taken.
            m.obs.push_back({price, hintPlace, Observation::AtBest, 0});
            m.obs.push_back({price - 1, hintPlace, Observation::WorseThan, 0});
        }
    }
    return m;
}

// Mean daily clicks per keyword over the days after the date seven days before NOW, keyed by word,
// plan and group joined with the unit separator; days without a row do not lower the mean.
std::map<std::string, double> LoadClicks(CppSQLite3DB& db, int64_t now) {
    std::map<std::string, double> out;
    std::tm tm{};
    // If the local date cannot be formed, no click data is returned.
    if (!platform::LocalTime(now - 7 * 86400, &tm)) return out;
    char since[32];
    std::strftime(since, sizeof(since), "%Y-%m-%d", &tm);
    for (auto q = db.execQuery(
             "SELECT `word`,`plan`,`group`,SUM(`clicks`) AS `c`,COUNT(DISTINCT `day`) AS `d` FROM `wordclicks` WHERE "
             "`day`>? GROUP BY `word`,`plan`,`group`;",
             std::string(since));
         !q.eof(); q.nextRow()) {
        const int days = q.getIntField("d");
        // Guards the division below.
        if (days <= 0) continue;
        out[q.getStringField("word") + '\x1f' + q.getStringField("plan") + '\x1f' + q.getStringField("group")] =
            static_cast<double>(q.getInt64Field("c")) / days;
    }
    return out;
}

// ---- the throwaway world ---------------------------------------------------------------------

// One rehearsed copy of a keyword: keyword K under candidate C in market M.
struct Copy {
    // Index into keywords.
    size_t keyword = 0;
    // Index into report.candidates.
    int candidate = 0;
    // Index into the fields drawn for the keyword on its strategy's device.
    int market = 0;
    // Sandbox keyword id: kKeywordBase plus a number from 1.
    uint64_t id = 0;
    // The engine process the copy runs on.
    int worker = 0;
};

// Quotes and escapes S as a JSON string, passing its length so embedded NULs are kept.
std::string Json(const std::string& s) {
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
    return b.GetString();
}

// Replaces the file's contents; the stream is checked after close, so errors of the final flush
// count too.
bool WriteFile(const std::string& path, const std::string& bytes, std::string* err) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) {
        *err = "无法写入文件：" + path;
        return false;
    }
    ::chmod(path.c_str(), 0600);
    return true;
}

// Creates PATH and its parents and limits it to the owner; fails if chmod fails even when the
// folder already exists.
bool MakeDir(const std::string& path, std::string* err) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || ::chmod(path.c_str(), 0700) != 0) {
        *err = "无法创建文件夹：" + path;
        return false;
    }
    return true;
}

// Two hex digits per random byte: 6 bytes give 12 characters.
std::string RandomHex(size_t bytes) {
    std::random_device rd;
    static const char* kHex = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned v = rd() & 0xff;
        s += kHex[v >> 4];
        s += kHex[v & 15];
    }
    return s;
}

struct Outcome {
    bool ended = false;  // its run is over
    bool done = false;   // with a result
    // The engine's last bid in yuan.
    double bid = 0;
    std::string rank;
    // Strategy result code from celv: build counts 2 and 3 as reached and 5 as failed.
    int tjresult = 0;
    // The keyword's showdetails text, used as the failure reason.
    std::string status;
};

// Returns the last non-empty line of the file, or empty when it cannot be read.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

}  // namespace

// Returns empty when the request can run, otherwise the message to show; the database is opened
// only to check that every id exists and, without candidates, that each keyword has a strategy.
std::string CheckRequest(const Request& req) {
    if (req.wordIds.empty()) return "请先选择要演练的关键词！";
    if (req.candidates.size() > static_cast<size_t>(kMaxCandidates)) return "最多同时演练 3 个候选策略";
    if (req.markets < 1 || req.markets > 500) return "模拟市场的个数取 1 到 500";
    try {
        CppSQLite3DB db;
        db.Open(req.dbPath);
        std::string missing;
        const auto keywords = LoadKeywords(db, req.wordIds, &missing);
        if (!missing.empty()) return "关键词【" + missing + "】不存在";
        if (req.candidates.empty())
            for (const auto& k : keywords)
                if (!k.hasStrategy)
                    return "关键词【" + k.name + "】还没有调价策略：请先设置策略，或在演练中选择候选策略";
    } catch (const CppSQLite3Exception& e) {
        return e.what();
    }
    return "";
}

// Runs the whole rehearsal synchronously and returns its report through OUT; m_stop is reset here
// and checked between phases and in each round, ending the run with kStoppedText.
bool CRehearsal::Run(const Request& req, const Callbacks& cb, Report* out, std::string* err) {
    const auto started = std::chrono::steady_clock::now();
    m_stop = false;
    if (std::string why = CheckRequest(req); !why.empty()) {
        *err = why;
        return false;
    }
    // The helper programs default to siblings of this program.
    const std::string sandboxProgram =
        req.sandboxProgram.empty() ? platform::SiblingProgram("kavsandbox") : req.sandboxProgram;
    const std::string cliProgram = req.cliProgram.empty() ? platform::SiblingProgram("kavbid-cli") : req.cliProgram;
    if (sandboxProgram.empty() || cliProgram.empty()) {
        *err = "找不到演练所需的程序 kavsandbox 或 kavbid-cli（应与本程序在同一文件夹）";
        return false;
    }

    // What the account knows, read once.
    std::vector<KeywordInput> keywords;
    History history;
    std::map<std::string, double> clicks;
    std::vector<std::string> regions;
    int fallbackRegion = 0;
    try {
        CppSQLite3DB db;
        db.Open(req.dbPath);
        std::string missing;
        keywords = LoadKeywords(db, req.wordIds, &missing);
        std::map<std::string, int> rates;
        for (auto q = db.execQuery("SELECT `name`,`mobilePriceRate` FROM `plan`;"); !q.eof(); q.nextRow()) {
            // Plan rates by name; a rate missing or not positive becomes 100.
            const int r = static_cast<int>(Num(q.getStringField(1)));
            rates[q.getStringField(0)] = r > 0 ? r : 100;
        }
        history = LoadHistory(db, rates);
        // Clicks of the last seven days counted from now.
        clicks = LoadClicks(db, static_cast<int64_t>(std::time(nullptr)));
        // The account's most used rank region (an account without strategies has none).
        auto q = db.execQuery(
            "SELECT `regionId` FROM `celv` WHERE `regionId`>0 GROUP BY `regionId` ORDER BY COUNT(*) DESC LIMIT 1;");
        // Most used region of the account's strategies, if any.
        if (!q.eof()) fallbackRegion = q.getIntField(0);
    } catch (const CppSQLite3Exception& e) {
        *err = e.what();
        return false;
    }
    if (fallbackRegion <= 0) fallbackRegion = 110000;  // 北京: any area serves the simulated page

    Report report;
    report.candidates = req.candidates;
    // Without candidates a single one stands for each keyword's own strategy.
    if (report.candidates.empty()) {
        Candidate own;
        own.own = true;
        own.label = "各关键词自己的策略";
        report.candidates.push_back(own);
    }
    const int nCand = static_cast<int>(report.candidates.size());
    const int nMarkets = req.markets;
    report.markets = nMarkets;
    // The strategy a copy runs: its own or the candidate's, with the word id cleared, the region
    // filled in, out-of-range modes reset and the loop, result and time fields zeroed, so every
    // copy starts fresh.
    auto strategyOf = [&](const KeywordInput& k, int c) {
        STRUCT_CELV s =
            report.candidates[static_cast<size_t>(c)].own ? k.strategy : report.candidates[static_cast<size_t>(c)].celv;
        s.wordId.clear();
        if (s.regionId <= 0)
            s.regionId = k.hasStrategy && k.strategy.regionId > 0 ? k.strategy.regionId : fallbackRegion;
        if (s.notReached < 1 || s.notReached > 3) s.notReached = 1;
        if (s.prioritytype != 2) s.prioritytype = 1;
        if (s.device != 2) s.device = 1;
        s.bloop = 0;
        s.loopminute = 0;
        s.tjresult = 0;
        s.lasttime = 0;
        return s;
    };

    // The markets of every keyword on every device a candidate uses, drawn once and shared by the
    // candidates, so that they are compared on the same markets.
    struct Drawn {
        std::vector<std::vector<int64_t>> fields;
        MarketInput input;
    };
    // Keyed by keyword index and device.
    std::map<std::pair<size_t, int>, Drawn> drawn;
    // How much this account's markets move, per device: the mean of what each keyword's own
    // observations show. A keyword whose few observations happen to agree still moves like the rest.
    std::map<int, double> accountDrift;
    {
        std::map<int, std::pair<double, int>> sum;
        for (const auto& [key, obs] : history.byKeyword) {
            if (obs.size() < 2) continue;
            sum[key.device].first += EstimateDrift(obs, key.device);
            ++sum[key.device].second;
        }
        // Mean over the keywords with at least two observations; a device with none gets no entry
        // and reads as 0 below.
        for (const auto& [device, s] : sum) accountDrift[device] = s.first / s.second;
    }
    for (size_t i = 0; i < keywords.size(); ++i) {
        for (int c = 0; c < nCand; ++c) {
            const int device = strategyOf(keywords[i], c).device;
            auto key = std::make_pair(i, device);
            // Candidates on the same device share one draw.
            if (drawn.count(key)) continue;
            Drawn d;
            d.input = MarketFor(keywords[i], device, history);
            const KeywordInput& k = keywords[i];
            // The cap covers the keyword's bid and every candidate's maxprice, so drawn
            // competitors can reach any price a candidate may bid.
            int64_t cap = Fen(std::max(k.bid, strategyOf(k, c).maxprice));
            for (int cc = 0; cc < nCand; ++cc) cap = std::max(cap, Fen(strategyOf(k, cc).maxprice));
            // A borrowed market mixes other keywords: their disagreement is no movement of this one.
            const double drift =
                std::max(accountDrift[device], d.input.guessedFrom.empty() ? EstimateDrift(d.input.obs, device) : 0.0);
            // The seed combines the request seed, a hash of the keyword id and the device, so each
            // keyword and device gets its own stream for one request seed.
            d.fields = DrawFields(
                d.input.obs, device, k.lowest, cap, nMarkets,
                req.seed * 1000003ULL + std::hash<std::string>()(k.id) + static_cast<uint64_t>(device), nullptr, drift);
            drawn[key] = std::move(d);
        }
    }

    // Copies in the order the engine should take them: keyword by keyword. The engine loads the
    // highest ids first, so the first copy gets the highest id.
    const int workers = std::max(1, std::min(req.workers, 8));
    std::vector<Copy> copies;
    for (size_t i = 0; i < keywords.size(); ++i)
        for (int c = 0; c < nCand; ++c)
            for (int m = 0; m < nMarkets; ++m) copies.push_back({i, c, m, 0, 0});
    const size_t total = copies.size();
    for (size_t q = 0; q < total; ++q) {
        // The first copy gets the highest id: with 6 copies, ids run from base + 6 down to base +
        // 1.
        copies[q].id = kKeywordBase + (total - q);
        // Round robin over the workers, so each keyword's copies are spread across them.
        copies[q].worker = static_cast<int>(q % static_cast<size_t>(workers));
    }

    // The throwaway data folders.
    const std::string root = req.tempRoot.empty() ? std::filesystem::temp_directory_path().string() : req.tempRoot;
    const std::string dir = root + "/rehearsal-" + RandomHex(6);
    if (!MakeDir(dir, err)) return false;
    // Removes the folder and everything in it whenever Run returns.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } cleanup{dir};

    // Shared secret handed to the sandbox and the engines through their environment.
    const std::string password = RandomHex(16);
    {
        // The market file: the keyword copies (file position i has id base + i + 1) and their fields.
        std::string m;
        // Reserves about 200 bytes per copy.
        m.reserve(total * 200);
        m += "{\"user\":\"" + std::string(kAccount) + "\",\"keywordBase\":" + std::to_string(kKeywordBase) +
             ",\"keywords\":[";
        char buf[64];
        for (size_t i = 0; i < total; ++i) {
            // Walks the copies from the last so that file position i holds id base + i + 1.
            const Copy& cp = copies[total - 1 - i];
            const KeywordInput& k = keywords[cp.keyword];
            const int device = strategyOf(k, cp.candidate).device;
            const auto& field = drawn[{cp.keyword, device}].fields[static_cast<size_t>(cp.market)];
            if (i) m += ',';
            // The " #n" suffix keeps the copies of one keyword apart.
            m += "{\"word\":" + Json(k.name + " #" + std::to_string(cp.id - kKeywordBase)) + ",\"price\":";
            std::snprintf(buf, sizeof(buf), "%.2f,\"lowestPrice\":%.2f,\"mobileRate\":%d,\"", k.bid, Yuan(k.lowest),
                          k.mobileRate);
            m += buf;
            // Only the strategy's device gets competitor bids.
            m += device == 2 ? "mobile\":[" : "computer\":[";
            for (size_t f = 0; f < field.size(); ++f) {
                std::snprintf(buf, sizeof(buf), "%s%.2f", f ? "," : "", Yuan(field[f]));
                m += buf;
            }
            m += "]}";
        }
        m += "]}";
        if (!WriteFile(dir + "/market.json", m, err)) return false;
        // Settle time 0 and short engine periods: a pass takes milliseconds. Nobody looks at the
        // other device's rank here, so the passes skip that query; the loopback sandbox keeps its
        // connections open. A file per engine process: the program completes its settings file,
        // and two at once would collide.
        for (int w = 0; w < workers; ++w)
            if (!WriteFile(dir + "/settings" + std::to_string(w) + ".json",
                           "{\"bid_settle_s\":0,\"bid_loader_ms\":20,\"bid_submitter_ms\":30,\"bid_worker_wait_ms\":2,"
                           "\"writer_period_ms\":100,\"api_retry_sleep_ms\":20,\"worker_nice\":0,"
                           "\"bid_query_other_device\":false,\"http_reuse_connections\":true}",
                           err))
                return false;
    }

    // Each engine process gets a copy of the account database with the chosen keywords' rows set
    // aside; its copies go in batch by batch, each batch one smart run. The engine's loader sorts
    // every waiting keyword of the file on each load, so a small file per run keeps a pass cheap.
    const std::string kSource = "rehearsal_source";
    try {
        for (int w = 0; w < workers; ++w) {
            const std::string wdir = dir + "/w" + std::to_string(w);
            const std::string udir = wdir + "/users/" + kAccount;
            // Creates the user folder with its parents; the calls after it only reapply owner-only
            // permissions to those parents.
            if (!MakeDir(udir, err) || !MakeDir(wdir + "/users", err) || !MakeDir(wdir, err)) return false;
            const std::string copyPath = udir + "/data.sqlite";
            {
                CppSQLite3DB src;
                src.Open(req.dbPath);
                // VACUUM INTO writes a compact copy of the account database into the worker's
                // folder.
                src.execDML("VACUUM INTO ?;", copyPath);
            }
            CppSQLite3DB db;
            db.Open(copyPath);
            // WAL lets this process read the copy while the engine writes to it.
            db.ExecuteUpdate("PRAGMA journal_mode=WAL;");
            SqlTransaction tx(db);
            // An empty table with word's columns, then filled with the chosen keywords' rows for
            // fillBatch to copy from.
            db.ExecuteUpdate("CREATE TABLE `" + kSource + "` AS SELECT * FROM `word` WHERE 0;");
            for (const auto& k : keywords)
                db.execDML("INSERT INTO `" + kSource + "` SELECT * FROM `word` WHERE `id`=?;", k.id);
            // Clears logs, history, monitors, tags, strategies and keywords, and empties every
            // plan's schedule.
            db.ExecuteUpdate(
                "DELETE FROM `tclog`; DELETE FROM `tchistory`; DELETE FROM `monitor`; DELETE FROM `celv_monitor`;"
                "DELETE FROM `wordtag`; DELETE FROM `celv`; DELETE FROM `word`; UPDATE `plan` SET `schedule`='';");
            tx.Commit();
        }
    } catch (const CppSQLite3Exception& e) {
        *err = std::string("准备演练数据失败：") + e.what();
        return false;
    }
    // The next batch of worker W: the previous batch's rows out, copies [FROM, TO) of its list in.
    auto fillBatch = [&](int w, const std::vector<size_t>& list, size_t from, size_t to, std::string* why) {
        try {
            CppSQLite3DB db;
            db.Open(dir + "/w" + std::to_string(w) + "/users/" + kAccount + "/data.sqlite");
            SqlTransaction tx(db);
            // Removes the previous batch's keywords, strategies and results, so the engine sees
            // only this batch.
            db.ExecuteUpdate("DELETE FROM `tclog`; DELETE FROM `tchistory`; DELETE FROM `celv`; DELETE FROM `word`;");
            CppSQLite3Statement addWord =
                db.CompileStatement("INSERT INTO `word` SELECT * FROM `" + kSource + "` WHERE `id`=?;");
            CppSQLite3Statement rename =
                db.CompileStatement("UPDATE `word` SET `id`=?, `name`=?, `bRead`=0 WHERE `id`=?;");
            for (size_t n = from; n < to; ++n) {
                const Copy& cp = copies[list[n]];
                const KeywordInput& k = keywords[cp.keyword];
                const std::string id = std::to_string(cp.id);
                addWord.BindText(1, k.id);
                addWord.ExecuteUpdate();
                rename.BindText(1, id);
                rename.BindText(2, k.name + " #" + std::to_string(cp.id - kKeywordBase));
                rename.BindText(3, k.id);
                rename.ExecuteUpdate();
                // Each copy gets its candidate's strategy, stored with its CandidateText as the
                // strategy text.
                const STRUCT_CELV s = strategyOf(k, cp.candidate);
                db.execDML(
                    "INSERT INTO `celv` (`wordId`,`device`,`regionId`,`fixedpm`,`fixedpmpos`,`bautoarea`,`lowpm1`,"
                    "`heightpm1`,`lowpm2`,`heightpm2`,`minprice`,`maxprice`,`notReached`,`bloop`,`loopminute`,"
                    "`prioritytype`,`bidcelv`,`tjresult`,`lasttime`) VALUES (?,?,?,?,?,0,?,?,?,?,?,?,?,0,0,?,?,0,0);",
                    id, int64_t{s.device}, int64_t{s.regionId}, int64_t{s.fixedpm}, s.fixedpmpos, int64_t{s.lowpm1},
                    int64_t{s.heightpm1}, int64_t{s.lowpm2}, int64_t{s.heightpm2}, s.minprice, s.maxprice,
                    int64_t{s.notReached}, int64_t{s.prioritytype}, CandidateText(s));
            }
            // Both statements are finalised before the commit.
            addWord.Finalize();
            rename.Finalize();
            tx.Commit();
            return true;
        } catch (const CppSQLite3Exception& e) {
            *why = std::string("准备演练数据失败：") + e.what();
            return false;
        }
    };
    if (m_stop) {
        *err = kStoppedText;
        return false;
    }
    // The sandbox for this rehearsal alone.
    platform::ChildProcess sandbox;
    // The same password under the sandbox's and the engine's variable names.
    const std::vector<std::string> pwEnv = {"KAVSANDBOX_PASSWORD=" + password, "KAVBID_PASSWORD=" + password};
    // An open connection holds a sandbox thread: an engine keeps at most one per sending thread
    // (three workers and the submitter), with room to spare.
    const std::string threads = std::to_string(8 * workers + 16);
    // Port 0 lets the sandbox pick a free port, which it reports in its output.
    if (!sandbox.Start({sandboxProgram, "--port", "0", "--market", dir + "/market.json", "--no-notice", "--threads",
                        threads, "--id-form", "number"},
                       pwEnv, true, dir + "/sandbox.err", err))
        return false;
    std::string url, line;
    const auto readyBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ready = false;
    // Waits up to 60 seconds, reading in 200 ms steps, for the listening address and then the
    // ready line.
    while (!ready && std::chrono::steady_clock::now() < readyBy && !m_stop) {
        if (!sandbox.ReadLine(&line, 200)) {
            // The sandbox closed its output, so it will not become ready.
            if (sandbox.OutputEnded()) break;
            continue;
        }
        static const std::string kListen = "kavsandbox listening on ";
        if (StartsWith(line, kListen)) url = line.substr(kListen.size());
        ready = line == "kavsandbox ready";
    }
    if (!ready || url.empty()) {
        // The last line of the sandbox's error log gives the reason.
        std::string why = FirstLine(dir + "/sandbox.err");
        *err = m_stop ? kStoppedText : "演练用的模拟平台没有启动" + (why.empty() ? std::string() : "：" + why);
        return false;
    }

    // The engine processes: each signs in to the sandbox once, then runs its batches one by one.
    auto cliArgs = [&](int w, std::vector<std::string> tail) {
        std::vector<std::string> a = {cliProgram,
                                      "--data-dir",
                                      dir + "/w" + std::to_string(w),
                                      "--settings",
                                      dir + "/settings" + std::to_string(w) + ".json",
                                      "--sandbox",
                                      url};
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    std::vector<std::unique_ptr<platform::ChildProcess>> engines;
    for (int w = 0; w < workers; ++w) {
        engines.push_back(std::make_unique<platform::ChildProcess>());
        // Every worker logs in at the same time; each is waited for afterwards.
        if (!engines.back()->Start(cliArgs(w, {"login", kAccount}), pwEnv, false,
                                   dir + "/login" + std::to_string(w) + ".err", err))
            return false;
    }
    for (int w = 0; w < workers; ++w) {
        // Waits without a time limit for the login to exit.
        engines[static_cast<size_t>(w)]->Wait(-1);
        if (engines[static_cast<size_t>(w)]->ExitCode() != 0) {
            *err = "演练的调价进程无法登录模拟平台：" + FirstLine(dir + "/login" + std::to_string(w) + ".err");
            return false;
        }
    }
    // Follow the runs through their databases; a keyword x candidate is shown once all its
    // markets have ended.
    std::unordered_map<uint64_t, size_t> copyIndex;
    // Maps sandbox ids back to positions in copies.
    for (size_t q = 0; q < total; ++q) copyIndex[copies[q].id] = q;
    std::vector<Outcome> outcomes(total);
    size_t done = 0, ended = 0;  // copies with a result; copies over, with or without one
    // Each worker's copies in the order they run, and the batch it is on.
    struct Batch {
        size_t from = 0, to = 0;
        bool running = false;
    };
    std::vector<std::vector<size_t>> lists(static_cast<size_t>(workers));
    // Each list keeps the global order, so a worker's copies run keyword by keyword.
    for (size_t q = 0; q < total; ++q) lists[static_cast<size_t>(copies[q].worker)].push_back(q);
    std::vector<Batch> batches(static_cast<size_t>(workers));
    std::vector<size_t> firstShare(static_cast<size_t>(workers), 0);
    // How many of the first keyword's copies each worker holds; its first batch is just those.
    for (size_t q = 0; q < total && copies[q].keyword == 0; ++q) ++firstShare[static_cast<size_t>(copies[q].worker)];
    // Per keyword × candidate, the markets not yet ended; its estimate is built when this reaches
    // 0.
    std::vector<int> pending(keywords.size() * static_cast<size_t>(nCand), nMarkets);
    std::vector<bool> shown(pending.size(), false);
    report.estimates.resize(pending.size());

    auto build = [&](size_t i, int c) {
        const KeywordInput& k = keywords[i];
        const STRUCT_CELV s = strategyOf(k, c);
        const Drawn& d = drawn[{i, s.device}];
        Estimate e;
        e.wordId = k.id;
        e.name = k.name;
        e.planName = k.planName;
        e.candidate = c;
        e.device = s.device;
        e.guessedFrom = d.input.guessedFrom;
        e.observations = d.input.real;
        e.newest = d.input.newest;
        auto ck = clicks.find(k.name + '\x1f' + k.planName + '\x1f' + k.groupName);
        e.clicksPerDay = ck == clicks.end() ? -1 : ck->second;
        std::vector<double> bids, places, cpcs, spends;
        std::map<std::string, int> failures;
        const int span = PageSpan(s.device);
        for (int m = 0; m < nMarkets; ++m) {
            const size_t q = (i * static_cast<size_t>(nCand) + static_cast<size_t>(c)) * static_cast<size_t>(nMarkets) +
                             static_cast<size_t>(m);
            const Outcome& o = outcomes[q];
            // Result code 5 or no result at all counts as failed, and its status text counts
            // toward the most common failure reason.
            if (o.tjresult == 5 || !o.done) {
                ++e.failed;
                ++failures[o.status.empty() ? "调价失败" : o.status];
                e.spendByMarket.push_back(0);
                continue;
            }
            ++e.markets;
            if (o.tjresult == 2 || o.tjresult == 3) ++e.reached;
            int place = PlaceOfRank(o.rank, s.device);
            // Off the page and unreadable ranks both count as one place past the page.
            if (place <= 0) place = span + 1;
            // The bid the page saw: on mobile the keyword bid times the plan's rate, so 1.00 at
            // rate 120 is 120 fen.
            const int64_t eff = Fen(s.device == 2 ? std::round(o.bid * k.mobileRate) / 100.0 : o.bid);
            const auto& field = d.fields[static_cast<size_t>(m)];
            // An ad off the page pays nothing.
            const double cpc = place <= span ? Yuan(ClickPrice(eff, k.lowest, field)) : 0;
            // Without click data the spend is 0.
            const double spend = e.clicksPerDay >= 0 ? cpc * e.clicksPerDay : 0;
            bids.push_back(o.bid);
            places.push_back(place);
            cpcs.push_back(cpc);
            spends.push_back(spend);
            e.spendByMarket.push_back(spend);
        }
        e.bid = SpreadOf(bids);
        e.place = SpreadOf(places);
        e.cpc = SpreadOf(cpcs);
        e.spend = SpreadOf(spends);
        int most = 0;
        // The most common failure reason; on a tie the first in text order stays, since only a
        // larger count replaces it.
        for (const auto& [text, n] : failures)
            if (n > most) {
                most = n;
                e.failure = text;
            }
        return e;
    };

    // Read worker W's finished copies; with ALL, its batch has ended and what has no result ends
    // as failed.
    auto poll = [&](int w, bool all) {
        const std::string path = dir + "/w" + std::to_string(w) + "/users/" + kAccount + "/data.sqlite";
        // Marks copy Q ended and lowers its keyword × candidate's pending count; callers check
        // ended first so each copy is counted once.
        auto end = [&](size_t q) {
            outcomes[q].ended = true;
            ++ended;
            const Copy& cp = copies[q];
            --pending[cp.keyword * static_cast<size_t>(nCand) + static_cast<size_t>(cp.candidate)];
        };
        try {
            CppSQLite3DB db;
            db.Open(path);
            // A strategy result code above 1 marks a finished copy.
            for (auto q = db.execQuery("SELECT w.`id`,w.`bid`,w.`pcranking`,w.`mranking`,w.`showdetails`,c.`device`,"
                                       "c.`tjresult` FROM `word` AS w INNER JOIN `celv` AS c ON c.`wordId`=w.`id` "
                                       "WHERE c.`tjresult`>1;");
                 !q.eof(); q.nextRow()) {
                // An unknown id or a copy already ended is skipped, so reading the same rows again
                // changes nothing.
                auto it = copyIndex.find(std::strtoull(q.getStringField(0).c_str(), nullptr, 10));
                if (it == copyIndex.end() || outcomes[it->second].ended) continue;
                Outcome& o = outcomes[it->second];
                o.done = true;
                o.bid = Num(q.getStringField(1));
                // Column 5 is the strategy's device: mobile reads mranking, any other device
                // pcranking.
                o.rank = q.getIntField(5) == 2 ? q.getStringField(3) : q.getStringField(2);
                o.status = q.getStringField(4);
                o.tjresult = q.getIntField(6);
                ++done;
                end(it->second);
            }
        } catch (const CppSQLite3Exception&) {
            // Busy with a write: the next look sees it (a batch's end is read after its writes).
        }
        if (all) {
            const Batch& b = batches[static_cast<size_t>(w)];
            // After the run has exited, copies of its batch with no result end as failed.
            for (size_t n = b.from; n < b.to; ++n)
                if (!outcomes[lists[static_cast<size_t>(w)][n]].ended) end(lists[static_cast<size_t>(w)][n]);
        }
    };
    // Builds and reports each keyword × candidate the first time all its markets have ended, then
    // reports progress.
    auto show = [&] {
        for (size_t slot = 0; slot < pending.size(); ++slot) {
            if (shown[slot] || pending[slot] > 0) continue;
            shown[slot] = true;
            report.estimates[slot] =
                build(slot / static_cast<size_t>(nCand), static_cast<int>(slot % static_cast<size_t>(nCand)));
            if (cb.estimate) cb.estimate(report.estimates[slot]);
        }
        if (cb.progress) cb.progress(ended, total);
    };

    std::string engineError;
    auto stopAll = [&] {
        for (auto& e : engines) e->Terminate(5000);
        sandbox.Terminate();
    };
    // Each round checks every worker, starts its next batch when it is idle, reads the sandbox
    // output and shows new estimates; the loop ends once no worker runs.
    for (int round = 0;; ++round) {
        bool busy = false;
        for (int w = 0; w < workers; ++w) {
            auto& e = engines[static_cast<size_t>(w)];
            Batch& b = batches[static_cast<size_t>(w)];
            if (b.running && e->Running()) {
                busy = true;
                // Running workers' databases are read every fifth round, roughly every quarter
                // second with the 50 ms sleep.
                if (round % 5 == 0) poll(w, false);
                continue;
            }
            if (b.running) {
                // The run ends by itself once every copy of its batch has ended.
                b.running = false;
                poll(w, true);
                const int code = e->ExitCode();
                // Exit codes 0 and 1 are accepted; the first other code keeps the last line of
                // that worker's error log.
                if (code != 0 && code != 1 && engineError.empty())
                    engineError = FirstLine(dir + "/bid" + std::to_string(w) + ".err");
            }
            const std::vector<size_t>& list = lists[static_cast<size_t>(w)];
            // Nothing more starts once the worker's list is used up or a stop was asked for.
            if (b.to >= list.size() || m_stop) continue;
            // The first batch is the first keyword's share, so that its estimate comes soon.
            const size_t size = b.to == 0 ? std::max<size_t>(1, firstShare[static_cast<size_t>(w)]) : kBatch;
            b.from = b.to;
            b.to = std::min(list.size(), b.from + size);
            std::string why;
            if (!fillBatch(w, list, b.from, b.to, &why)) {
                stopAll();
                *err = why;
                return false;
            }
            // A fresh process for each batch, as the previous one has exited.
            e = std::make_unique<platform::ChildProcess>();
            if (!e->Start(cliArgs(w, {"bid", "--until-done"}), {}, false, dir + "/bid" + std::to_string(w) + ".err",
                          err)) {
                stopAll();
                return false;
            }
            b.running = true;
            busy = true;
        }
        sandbox.Drain();
        if (m_stop) {
            stopAll();
            *err = kStoppedText;
            return false;
        }
        show();
        // No worker running and none started: every batch is over.
        if (!busy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stopAll();
    // Fails only when no copy at all gave a result.
    if (done == 0) {
        *err = "演练没有得到结果" + (engineError.empty() ? std::string() : "：" + engineError);
        return false;
    }

    // Totals per candidate: the day's spend summed over the keywords, market by market.
    report.totals.resize(static_cast<size_t>(nCand));
    std::set<std::string> guessed;
    std::set<std::string> counted;
    for (int c = 0; c < nCand; ++c) {
        Totals& t = report.totals[static_cast<size_t>(c)];
        std::vector<double> perMarket(static_cast<size_t>(nMarkets), 0);
        std::vector<double> cpcs;
        for (const Estimate& e : report.estimates) {
            if (e.candidate != c) continue;
            ++t.keywords;
            // Reached when at least half of the keyword's markets with a result reached the
            // target, as in RankText.
            if (e.markets > 0 && e.reached * 2 >= e.markets) ++t.reached;
            if (e.clicksPerDay >= 0) ++t.withClicks;
            // Spend is summed market by market across keywords, so each market stands for one
            // whole account day.
            for (size_t m = 0; m < perMarket.size() && m < e.spendByMarket.size(); ++m)
                perMarket[m] += e.spendByMarket[m];
            // Keywords without any market result add no cost per click.
            if (e.markets > 0) cpcs.push_back(e.cpc.median);
            if (!e.guessedFrom.empty()) guessed.insert(e.wordId);
            const std::string key = e.wordId + "/" + std::to_string(e.device);
            // A keyword on one device counts once even when several candidates use it; borrowed
            // observations are not counted.
            if (counted.insert(key).second) {
                report.observations += e.guessedFrom.empty() ? e.observations : 0;
                report.newest = std::max(report.newest, e.guessedFrom.empty() ? e.newest : int64_t{0});
            }
        }
        t.spend = SpreadOf(perMarket);
        t.cpc = SpreadOf(cpcs);
    }
    report.guessed = static_cast<int>(guessed.size());
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    *out = std::move(report);
    return true;
}

// Serialises the report with money rounded to the fen, clicks and seconds to a tenth, and the
// place spread unrounded.
std::string ReportJson(const Report& r) {
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    auto money = [&](const char* key, double v) {
        w.Key(key);
        w.Double(std::round(v * 100.0) / 100.0);
    };
    auto spread = [&](const char* key, const Spread& s, bool isMoney) {
        w.Key(key);
        w.StartObject();
        if (isMoney) {
            money("low", s.low);
            money("median", s.median);
            money("high", s.high);
        } else {
            w.Key("low");
            w.Double(s.low);
            w.Key("median");
            w.Double(s.median);
            w.Key("high");
            w.Double(s.high);
        }
        w.EndObject();
    };
    auto str = [&](const char* key, const std::string& v) {
        w.Key(key);
        w.String(v.c_str(), static_cast<rapidjson::SizeType>(v.size()));
    };
    w.StartObject();
    str("note", kNothingSentText);
    str("costRule", kCostRuleText);
    w.Key("markets");
    w.Int(r.markets);
    w.Key("observations");
    w.Int(r.observations);
    w.Key("newestObservation");
    w.Int64(r.newest);
    w.Key("guessedKeywords");
    w.Int(r.guessed);
    w.Key("seconds");
    w.Double(std::round(r.seconds * 10) / 10);
    w.Key("strategies");
    w.StartArray();
    for (size_t c = 0; c < r.candidates.size(); ++c) {
        w.StartObject();
        str("strategy", r.candidates[c].label);
        if (c < r.totals.size()) {
            const Totals& t = r.totals[c];
            w.Key("keywords");
            w.Int(t.keywords);
            w.Key("reached");
            w.Int(t.reached);
            w.Key("withClicks");
            w.Int(t.withClicks);
            spread("dailySpend", t.spend, true);
            spread("costPerClick", t.cpc, true);
        }
        w.EndObject();
    }
    w.EndArray();
    w.Key("keywords");
    w.StartArray();
    for (const Estimate& e : r.estimates) {
        w.StartObject();
        str("id", e.wordId);
        str("name", e.name);
        w.Key("strategy");
        w.Int(e.candidate);
        str("rank", e.RankText());
        str("rankRange", e.RankRange());
        w.Key("markets");
        w.Int(e.markets);
        w.Key("reached");
        w.Int(e.reached);
        w.Key("failed");
        w.Int(e.failed);
        if (!e.failure.empty()) str("failure", e.failure);
        spread("bid", e.bid, true);
        spread("place", e.place, false);
        spread("costPerClick", e.cpc, true);
        // Without click data, clicksPerDay is null, a note is added and the daily spend is left
        // out.
        if (e.clicksPerDay >= 0) {
            w.Key("clicksPerDay");
            w.Double(std::round(e.clicksPerDay * 10) / 10);
            spread("dailySpend", e.spend, true);
        } else {
            w.Key("clicksPerDay");
            w.Null();
            str("clicksNote", "无点击数据");
        }
        w.Key("observations");
        w.Int(e.observations);
        w.Key("newestObservation");
        w.Int64(e.newest);
        if (!e.guessedFrom.empty()) str("guessedFrom", e.guessedFrom);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

}  // namespace kav::rehearsal
