/*
 * Runs keyword monitoring as a CTiaoJiaCoreBase task and holds the monitor page's database and
 * form rules. The engine works from a copy of the strategy given to SetStrategy. Each LoadWork
 * call fills its work list up to 20 keywords from the `monitor` table whose `lasttime` is at least
 * `monitor_return_s` seconds old, and applies the strategy's ranks, prices and region to every
 * record. MayAdjust holds first-pass keywords to the ticked hours, and FinishKeyword stamps and
 * re-marks each keyword so that it cycles back. m_lock guards the strategy, the region lookup and
 * the per-run plan region cache, which LoadWork reads while the page may change them.
 */
#include "bidding/MonitorEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "app/MainEngine.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"

using kav::ddl::Placeholders;

namespace {

// Strips leading and trailing ASCII whitespace; empty text or text that is all whitespace yields
// an empty string.
std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Parses a leading base-10 integer and ignores the rest, so "12abc" gives 12. Empty or non-numeric
// text gives 0, which the callers treat as missing or invalid.
int ReadInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Builds a failed check, with ok left false, that carries only the message, for
// ValidateMonitorForm's early returns.
kav::MonitorCheck Fail(const char* message) {
    kav::MonitorCheck c;
    c.message = message;
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CMonitorTiaoJia& CMonitorTiaoJia::Instance() { return CMainEngine::Instance().Task<CMonitorTiaoJia>(); }

CMonitorTiaoJia::CMonitorTiaoJia(CMainEngine& engine) : CTiaoJiaCoreBase(engine, TaskKind::Monitoring) {}

// Stops the run and waits for it before the members it uses are destroyed.
CMonitorTiaoJia::~CMonitorTiaoJia() { StopAndWait(); }

const char* CMonitorTiaoJia::StoppedMessage() const { return kav::kMsgMonitorStopped; }

const char* CMonitorTiaoJia::LoadErrorMessage() const { return kav::kMsgMonitorLoadError; }

// Replaces the strategy under m_lock. loopminute is forced to 10 whatever the page sent, and the
// plan region cache is emptied so that codes are worked out again for the new strategy.
void CMonitorTiaoJia::SetStrategy(const STRUCT_MONITOR_CELV& strategy) {
    std::lock_guard<std::mutex> g(m_lock);
    m_strategy = strategy;
    m_strategy.celv.loopminute = 10;
    m_planRegions.clear();
}

// Installs a region lookup and marks it present, so LoadWork does not build its own.
void CMonitorTiaoJia::SetRegionLookup(const kav::RegionLookup& regions) {
    std::lock_guard<std::mutex> g(m_lock);
    m_regions = regions;
    m_haveRegions = true;
}

// Tops the work list up to 20 records. With 20 or more already queued it returns true without
// touching the database, and with no account database path it returns false. The strategy and
// region lookup are copied once under m_lock, so the query and row loop run on copies while the
// page can call SetStrategy. Example: with 14 queued the query runs with LIMIT 6 and takes the six
// keywords with the oldest `lasttime`.
bool CMonitorTiaoJia::LoadWork() {
    const size_t count = WorkCount();
    if (count >= 20) return true;
    const std::string dbPath = Engine().AccountDbPath();
    if (dbPath.empty()) return false;
    STRUCT_MONITOR_CELV strategy;
    kav::RegionLookup regions;
    {
        std::lock_guard<std::mutex> g(m_lock);
        strategy = m_strategy;
        if (!m_haveRegions) {
            m_regions = kav::RegionLookup::FromApi("");
            m_haveRegions = true;
        }
        regions = m_regions;
    }
    const STRUCT_CELV& s = strategy.celv;
    CppSQLite3DB db;
    db.Open(dbPath);
    std::vector<STRUCT_TIAOJIA> loaded;
    std::vector<std::string> planIds;
    {
        // Only keywords with `bRead`=1 whose last finish is at least `monitor_return_s` seconds
        // old are taken. FinishKeyword sets both of these, and PrepareMonitorRun's `lasttime`=0
        // makes every keyword due at once.
        CppSQLite3Query q = db.execQuery(
            "SELECT `w`.`id`,`w`.`name`,`w`.`bid`,`w`.`optStatus`,`w`.`mobileStatus`,`w`.`status`,`w`.`planId`,"
            "`w`.`planName`,`w`.`groupName`, `m`.*,`g`.`status` AS `groupStatus`,`p`.`status` AS `planStatus`,"
            "`p`.`schedule`,`p`.`mobilePriceRate`,`p`.`startDate`, `p`.`endDate`, `p`.`region` AS `planRegion` FROM "
            "`word` AS w INNER JOIN `monitor` AS m ON w.`id`=m.`wordId` INNER JOIN `group` AS g ON "
            "g.`id`=w.`groupId` INNER JOIN `plan` AS p ON p.`id`=g.`planId` WHERE w.`bRead`=1 AND "
            "(strftime('%s',datetime('now','localtime'))-`m`.`lasttime`)>=? ORDER BY `m`.`lasttime` ASC, "
            "`w`.`id` DESC LIMIT ?;",
            kav::Settings::Instance().Int("monitor_return_s"), static_cast<int64_t>(20 - count));
        for (; !q.eof(); q.nextRow()) {
            STRUCT_TIAOJIA r;
            ReadKeywordColumns(q, r);
            // Every record gets the one account-wide strategy; fixedpm is always 0 and bloop 1
            // here.
            r.device = s.device;
            r.regionId = s.regionId;
            r.fixedpm = 0;
            r.lowpm1 = s.lowpm1;
            r.heightpm1 = s.heightpm1;
            r.lowpm2 = s.lowpm2;
            r.heightpm2 = s.heightpm2;
            r.minprice = s.minprice;
            r.maxprice = s.maxprice;
            r.notReached = s.notReached;
            r.prioritytype = s.prioritytype;
            r.bloop = 1;
            // Region 0 means each keyword takes its plan's region. The cache is checked first
            // under m_lock; otherwise the plan's region text is turned into a code, and a code
            // that is missing or not positive falls back to 1.
            if (s.regionId == 0) {
                const std::string planId = q.getStringField("planId");
                std::lock_guard<std::mutex> g(m_lock);
                auto it = m_planRegions.find(planId);
                if (it != m_planRegions.end()) {
                    r.regionId = it->second;
                } else {
                    const std::string text = kav::PlanRegionCode(q.getStringField("planRegion"), regions);
                    const int code = ReadInt(text);
                    r.regionId = code > 0 ? code : 1;
                    // Kept for the run only once the directory knows it: a code read while the
                    // directory was missing is looked up again next time.
                    if (regions.nameOf && !regions.nameOf(std::to_string(r.regionId)).empty())
                        m_planRegions.emplace(planId, r.regionId);
                }
            }
            loaded.push_back(std::move(r));
        }
    }
    TakeLoaded(db, loaded);
    return true;
}

// Only a record with passCount 1 is held to the ticked hours; any other pass is allowed at once.
// The hour is matched with its brackets, so at hour 1 the item "[1]" does not match inside
// "[10],[11]". A miss sets "不在监控时段" and returns false.
bool CMonitorTiaoJia::MayAdjust(const STRUCT_TIAOJIA& rec, std::string* message) {
    message->clear();
    if (rec.passCount != 1) return true;
    int weekday = 1, hour = 0;
    kav::LocalWeekdayHour(&weekday, &hour);
    const std::string item = "[" + std::to_string(hour) + "]";
    std::string hours;
    {
        std::lock_guard<std::mutex> g(m_lock);
        hours = m_strategy.monitorTime;
    }
    if (hours.find(item) != std::string::npos) return true;
    *message = "不在监控时段";
    return false;
}

// The base class finishes the record first. The two queued updates then set exactly the columns
// LoadWork's query filters on: `lasttime` becomes the current local time and `bRead` becomes 1.
void CMonitorTiaoJia::FinishKeyword(STRUCT_TIAOJIA& rec, const std::string& message) {
    CTiaoJiaCoreBase::FinishKeyword(rec, message);
    // Every monitored keyword comes back after the return time.
    Engine().EnqueueSql("UPDATE `monitor` SET `lasttime`=strftime('%s',datetime('now','localtime')) WHERE `wordId`=?;",
                        {rec.wordId});
    Engine().EnqueueSql("UPDATE `word` SET `bRead`=1 WHERE `id`=?;", {rec.wordId});
}

// ---------------------------------------------------------------------------------------------

namespace kav {

// Sorts and removes duplicates before formatting, and skips hours outside 0..23. Example: {9, 8,
// 9, 25} gives "[8],[9]". An empty or all-invalid list gives an empty string, in which MayAdjust
// finds no hour.
std::string MonitorTimeText(std::vector<int> hours) {
    std::sort(hours.begin(), hours.end());
    hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
    std::string s;
    for (int h : hours) {
        if (h < 0 || h > 23) continue;
        if (!s.empty()) s += ",";
        s += "[" + std::to_string(h) + "]";
    }
    return s;
}

// Hours 8 through 20 inclusive, thirteen entries.
std::vector<int> DefaultMonitorHours() {
    std::vector<int> h;
    for (int i = 8; i <= 20; ++i) h.push_back(i);
    return h;
}

// Checks the form in a fixed order and returns the first failure's message. ok is set only when
// every check passes, with loopminute 10, bloop 1 and the ticked hours formatted by
// MonitorTimeText. Any device value other than 2 is treated as 1.
MonitorCheck ValidateMonitorForm(const MonitorForm& form, const RegionLookup& regions) {
    STRUCT_CELV c;
    c.device = form.device == 2 ? 2 : 1;
    // region
    const std::string region = Trim(form.region);
    if (region.empty()) return Fail("请选择监控地域！");
    // "全部地域" stores region 0, which LoadWork resolves per plan. "当前地域" is looked up through the
    // lookup's current location, and any other name is looked up directly. A blank name, a missing
    // codeOf, or a code that does not parse to 1 or more fails.
    if (region == "全部地域") {
        c.regionId = 0;  // each keyword's plan region
    } else {
        const std::string name = region == "当前地域" ? regions.currentLocation : region;
        std::string code = !name.empty() && regions.codeOf ? regions.codeOf(name) : std::string();
        if (ReadInt(code) < 1) return Fail("获取监控地域时发生错误，请重试！");
        c.regionId = ReadInt(code);
    }
    // prices (no 0.3 lower bound here)
    if (!ReadPriceText(form.minprice, &c.minprice)) return Fail("请填写正确的最低出价！");
    if (!ReadPriceText(form.maxprice, &c.maxprice)) return Fail("请填写正确的最高出价！");
    // A maximum equal to the minimum is accepted; a maximum of 1000 or more is refused.
    if (c.maxprice < c.minprice) return Fail("最高出价不能小于最低出价！");
    if (c.maxprice >= 1000) return Fail(kMsgMaxPriceTooHigh);
    // ranges
    const std::string h1 = Trim(form.heightpm1), l1 = Trim(form.lowpm1);
    const std::string h2 = Trim(form.heightpm2), l2 = Trim(form.lowpm2);
    // On device 1 the first range is required and checked for order and by RankRangeMessage. The
    // second range is read only when both its ends are filled, so a half-filled second range is
    // ignored. Example: start 3 with end 1 fails as a start greater than its end.
    if (c.device == 1) {
        if (h1.empty()) return Fail("左侧开始排名不能为空，请设置！");
        if (l1.empty()) return Fail("左侧结束排名不能为空，请设置！");
        c.heightpm1 = ReadInt(h1);
        c.lowpm1 = ReadInt(l1);
        if (c.heightpm1 > c.lowpm1) return Fail("左侧开始排名不能大于结束排名，请重新设置！");
        if (auto m = RankRangeMessage(c.device, 1, c.heightpm1, c.lowpm1); !m.empty()) return Fail(m.c_str());
        if (!h2.empty() && !l2.empty()) {
            c.heightpm2 = ReadInt(h2);
            c.lowpm2 = ReadInt(l2);
            if (auto m = RankRangeMessage(c.device, 2, c.heightpm2, c.lowpm2); !m.empty()) return Fail(m.c_str());
        }
    } else {
        // On device 2 either range may be given alone, but a range with its start filled needs its
        // end. An end filled without its start is not read.
        if (h1.empty() && h2.empty()) return Fail("请设置顶部或者底部的排名！");
        if (!h1.empty()) {
            if (l1.empty()) return Fail("顶部的结束排名不能为空，请设置！");
            c.heightpm1 = ReadInt(h1);
            c.lowpm1 = ReadInt(l1);
            if (c.heightpm1 > c.lowpm1) return Fail("顶部开始排名不能大于结束排名，请重新设置！");
            if (auto m = RankRangeMessage(c.device, 1, c.heightpm1, c.lowpm1); !m.empty()) return Fail(m.c_str());
        }
        if (!h2.empty()) {
            if (l2.empty()) return Fail("底部的结束排名不能为空，请设置！");
            c.heightpm2 = ReadInt(h2);
            c.lowpm2 = ReadInt(l2);
            if (c.heightpm2 > c.lowpm2) return Fail("底部开始排名不能大于结束排名，请重新设置！");
            if (auto m = RankRangeMessage(c.device, 2, c.heightpm2, c.lowpm2); !m.empty()) return Fail(m.c_str());
        }
    }
    if (form.tiaociType.empty()) return Fail("请选择监控方式！");
    // Any text other than "抢占排名" maps to 2. For notReached, "还原出价" maps to 2, "保持最高价" to 3, and
    // anything else to 1.
    c.prioritytype = form.tiaociType == "抢占排名" ? 1 : 2;
    if (form.notReached.empty()) return Fail("请选择最高价未达标时的操作！");
    c.notReached = form.notReached == "还原出价" ? 2 : form.notReached == "保持最高价" ? 3 : 1;
    // Refused only when haveHourBoxes is false; an empty hours list still passes and gives an
    // empty monitorTime.
    if (!form.haveHourBoxes) return Fail("获取监控时间段失败！");
    c.loopminute = 10;
    c.bloop = 1;
    MonitorCheck ok;
    ok.ok = true;
    ok.strategy.celv = c;
    ok.strategy.monitorTime = MonitorTimeText(form.hours);
    return ok;
}

// Deletes every row of `celv_monitor` and inserts one under a fresh GUID within one transaction,
// so the table holds the single current strategy. loopminute is written as 10 whatever the struct
// holds. Any SQLite error returns false, with the save message in err when err is given.
bool SaveMonitorStrategy(const std::string& dbPath, const STRUCT_MONITOR_CELV& strategy, std::string* err) {
    const STRUCT_CELV& c = strategy.celv;
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        SqlTransaction tx(db);
        db.execDML("DELETE FROM `celv_monitor`;");
        db.execDML(
            "INSERT INTO `celv_monitor` (`id`,`device`,`regionId`,`lowpm1`,`heightpm1`,`lowpm2`,`heightpm2`,"
            "`minprice`,`maxprice`,`notReached`,`loopminute`,`prioritytype`,`monitor_time`) "
            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?);",
            NewGuidText(), c.device, c.regionId, c.lowpm1, c.heightpm1, c.lowpm2, c.heightpm2, c.minprice, c.maxprice,
            c.notReached, 10, c.prioritytype, strategy.monitorTime);
        tx.Commit();
        return true;
    } catch (const CppSQLite3Exception&) {
        if (err) *err = "保存监控策略时发生错误！";
        return false;
    }
}

// Reads the first row of `celv_monitor` and returns false when there is none or on a SQLite error.
// bloop is set to 1 because the saved row has no such column.
bool LoadMonitorStrategy(const std::string& dbPath, STRUCT_MONITOR_CELV* out) {
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        auto q = db.execQuery("select * from `celv_monitor`;");
        if (q.eof()) return false;
        STRUCT_CELV& c = out->celv;
        c.device = q.getIntField("device");
        c.regionId = q.getIntField("regionId");
        c.lowpm1 = q.getIntField("lowpm1");
        c.heightpm1 = q.getIntField("heightpm1");
        c.lowpm2 = q.getIntField("lowpm2");
        c.heightpm2 = q.getIntField("heightpm2");
        c.minprice = q.getFloatField("minprice");
        c.maxprice = q.getFloatField("maxprice");
        c.notReached = q.getIntField("notReached");
        c.loopminute = q.getIntField("loopminute");
        c.prioritytype = q.getIntField("prioritytype");
        c.bloop = 1;
        out->monitorTime = q.getStringField("monitor_time");
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

// Adds each id with REPLACE INTO, then resets its bid snapshot and rank columns and sets `bRead`
// from markForRun. The row count is checked before each id: once 200 rows exist, the loop stops,
// limitCut is set, and the remaining ids are not added. On a SQLite error the result is reset, so
// added reads 0 and ok reads false.
MonitorAddResult AddMonitorWords(const std::string& dbPath, const std::vector<std::string>& wordIds, bool markForRun) {
    MonitorAddResult r;
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        SqlTransaction tx(db);
        CppSQLite3Statement add = db.compileStatement("REPLACE INTO `monitor` (`wordId`) VALUES(?);");
        CppSQLite3Statement mark = db.compileStatement(
            "UPDATE `word` SET `bRead`=?, `orgbid`=`bid`, `tjorgranking`='', `pcranking`='', `mranking`='', "
            "`showdetails`='' WHERE `id`=?;");
        for (const std::string& id : wordIds) {
            if (db.execScalar("SELECT COUNT(*) FROM `monitor`;") > kMonitorWordLimit - 1) {
                r.limitCut = true;
                break;
            }
            add.BindText(1, id);
            add.ExecuteUpdate();
            add.Reset();
            mark.BindInt(1, markForRun ? 1 : 0);
            mark.BindText(2, id);
            mark.ExecuteUpdate();
            mark.Reset();
            ++r.added;
        }
        add.Finalize();
        mark.Finalize();
        tx.Commit();
        r.ok = true;
        r.message = r.limitCut ? "添加监控词时超过限制词数，已自动忽略超过部分的关键词！" : "添加监控词成功！";
    } catch (const CppSQLite3Exception&) {
        r = MonitorAddResult{};
        r.message = "添加监控词时发生错误！";
    }
    return r;
}

// An empty id list is refused before the database is opened. Resetting `bRead` matters here: once
// a word leaves `monitor`, a marked word would match the price loader's query for unmonitored
// marked words.
bool DeleteMonitorWords(const std::string& dbPath, const std::vector<std::string>& wordIds, std::string* message) {
    if (wordIds.empty()) {
        if (message) *message = "请先选择要删除的监控词！";
        return false;
    }
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        SqlTransaction tx(db);
        CppSQLite3Statement del = db.compileStatement("DELETE FROM `monitor` WHERE `wordId`=?;");
        CppSQLite3Statement unmark = db.compileStatement("UPDATE `word` SET `bRead`=0 WHERE `id`=?;");
        for (const std::string& id : wordIds) {
            del.BindText(1, id);
            del.ExecuteUpdate();
            del.Reset();
            unmark.BindText(1, id);
            unmark.ExecuteUpdate();
            unmark.Reset();
        }
        del.Finalize();
        unmark.Finalize();
        tx.Commit();
        if (message) *message = "删除监控词成功！";
        return true;
    } catch (const CppSQLite3Exception&) {
        if (message) *message = "删除监控词失败，请重试！";
        return false;
    }
}

// Returns monitored keywords in `rowid` order. The word's fields come through a LEFT JOIN, so a
// monitor row is listed even without a matching word. SQLite errors are not caught here and reach
// the caller.
std::vector<MonitorWordRow> ListMonitorWords(const std::string& dbPath) {
    std::vector<MonitorWordRow> rows;
    CppSQLite3DB db;
    db.Open(dbPath);
    for (auto q = db.execQuery("SELECT m.`wordId`, m.`lasttime`, w.`name`, w.`planName`, w.`groupName`, w.`bid`, "
                               "w.`pcranking`, w.`mranking`, w.`showdetails` FROM `monitor` AS m LEFT JOIN `word` AS w "
                               "ON w.`id`=m.`wordId` ORDER BY m.`rowid`;");
         !q.eof(); q.nextRow()) {
        MonitorWordRow r;
        r.wordId = q.getStringField("wordId");
        r.lasttime = q.getInt64Field("lasttime");
        r.name = q.getStringField("name");
        r.planName = q.getStringField("planName");
        r.groupName = q.getStringField("groupName");
        r.bid = q.getStringField("bid");
        r.pcranking = q.getStringField("pcranking");
        r.mranking = q.getStringField("mranking");
        r.showdetails = q.getStringField("showdetails");
        rows.push_back(std::move(r));
    }
    return rows;
}

// Works in two steps with their own error codes: 0x001 when the monitored ids cannot be read, and
// 0x002 when the reset fails. Setting every `lasttime` to 0 makes each keyword due at LoadWork's
// next query. wordIds is filled only on success.
bool PrepareMonitorRun(const std::string& dbPath, std::vector<std::string>* wordIds, std::string* err) {
    std::vector<std::string> ids;
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        for (auto q = db.execQuery("SELECT `wordId` FROM `monitor`;"); !q.eof(); q.nextRow())
            ids.push_back(q.getStringField(0));
    } catch (const CppSQLite3Exception&) {
        if (err) *err = "开始监控时发生错误[0x001]！";
        return false;
    }
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        SqlTransaction tx(db);
        db.execDML("UPDATE `monitor` SET `lasttime`=0;");
        // Only the monitored keywords' bid log starts anew: a smart run's log stays readable.
        ClearBidLog(db, ddl::MarkForRun(db, ddl::MarkDomain::Monitored, ids,
                                        "`orgbid`=`bid`, `tjorgranking`='', `pcranking`='', `mranking`='', "
                                        "`showdetails`=''"));
        tx.Commit();
    } catch (const CppSQLite3Exception&) {
        if (err) *err = "开始监控时发生错误[0x002]！";
        return false;
    }
    if (wordIds) *wordIds = std::move(ids);
    return true;
}

}  // namespace kav
