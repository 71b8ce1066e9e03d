// The strategy model's database and region-directory parts.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "api/ApiManager.h"
#include "bidding/Strategy.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"

using kav::ddl::Placeholders;

namespace kav {

namespace {

// Binds IDS to positional parameters 1..n in order, so the statement must hold exactly as many
// placeholders as IDS has entries.
void BindAll(CppSQLite3Statement& st, const std::vector<std::string>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) st.BindText(static_cast<int>(i + 1), ids[i]);
}

// The map comes out ordered as text, where "10" sorts before "9". The stable sort reorders by
// numeric value, so the result is "9" then "10". Codes without leading digits parse as 0 and keep
// their text order among themselves.
std::vector<std::pair<std::string, std::string>> ByNumericCode(const std::map<std::string, std::string>& byCode) {
    std::vector<std::pair<std::string, std::string>> items(byCode.begin(), byCode.end());
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return std::strtoll(a.first.c_str(), nullptr, 10) < std::strtoll(b.first.c_str(), nullptr, 10);
    });
    return items;
}

}  // namespace

// The lookups reach the CApiManager singleton each time they are called, so they answer with
// whatever area data it holds at that moment.
RegionLookup RegionLookup::FromApi(const std::string& currentLocation) {
    RegionLookup r;
    r.codeOf = [](const std::string& name) { return CApiManager::Instance().GetAreaCode(name); };
    r.nameOf = [](const std::string& code) { return CApiManager::Instance().GetAreaName(code); };
    r.currentLocation = currentLocation;
    return r;
}

// Writes one `celv` row per target and updates its `word` row, all in one transaction. Commit is
// reached only after every target has passed the region check and been written. An early return or
// exception skips it, and ONSAVED then never runs.
bool SaveStrategies(const std::string& dbPath, const std::vector<StrategyTarget>& targets, const STRUCT_CELV& celv,
                    const RegionLookup& regions, bool addToRun, std::string* err, const StrategySavedFn& onSaved) {
    std::vector<std::pair<std::string, std::string>> saved;
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        SqlTransaction tx(db);
        // A plan shared by many targets is queried once. A plan with no row is cached as an empty
        // region, so it is not queried again either.
        std::map<std::string, std::string> planRegions;  // plan id -> region list, read once per plan
        CppSQLite3Statement replace = db.CompileStatement(
            "REPLACE INTO `celv` (`lasttime`, `wordId`, `device`, `regionId`, `fixedpm`, `lowpm1`, `heightpm1`, "
            "`lowpm2`, `heightpm2`, `minprice`, `maxprice`, `notReached`, `loopminute`, `prioritytype`, `bidcelv`, "
            "`bloop`, `bautoarea`, `fixedpmpos`, `tjresult`) VALUES(0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?);");
        CppSQLite3Statement word = db.CompileStatement("UPDATE `word` SET `bidcelv`=?, `bRead`=? WHERE `id`=?;");
        for (const auto& t : targets) {
            // Each target starts from the same template, so values set for one target never carry
            // into the next.
            STRUCT_CELV c = celv;
            c.wordId = t.wordId;
            std::string regionName;
            // With `bautoarea` 0 the template's own `regionId` is kept and only its name is looked
            // up. Any other value takes the region from the target's plan.
            if (c.bautoarea == 0) {
                regionName = regions.nameOf ? regions.nameOf(std::to_string(c.regionId)) : std::string();
            } else {
                auto it = planRegions.find(t.planId);
                if (it == planRegions.end()) {
                    std::string region;
                    auto q = db.execQuery("SELECT `region` FROM `plan` WHERE `id`=?;", t.planId);
                    if (!q.eof()) region = q.getStringField(0);
                    q.Finalize();
                    it = planRegions.emplace(t.planId, region).first;
                }
                const std::string code = PlanRegionCode(it->second, regions);
                // A code that is empty or not a number gives 0 here. The check below then refuses
                // it unless `bautoarea` is 2.
                c.regionId = static_cast<int>(std::strtol(code.c_str(), nullptr, 10));
                regionName = regions.nameOf ? regions.nameOf(code) : std::string();
            }
            // Saved without a region, the run would query no rank at all and raise the bid.
            if (c.bautoarea != 2 && (c.regionId < 1 || regionName.empty())) {
                if (err) *err = kMsgRegionMatchFailed;
                return false;
            }
            c.bidcelv = StrategySummaryText(c, regionName);
            // `tjresult` 1 marks the strategy for the run. The same flag goes to `word`.`bRead`
            // below.
            c.tjresult = addToRun ? 1 : 0;
            // The arguments follow the column list after `lasttime`, which the SQL fixes at 0. A
            // column added to the statement must be added here at the same position.
            replace.bindAll(c.wordId, c.device, c.regionId, c.fixedpm, c.lowpm1, c.heightpm1, c.lowpm2, c.heightpm2,
                            c.minprice, c.maxprice, c.notReached, c.loopminute, c.prioritytype, c.bidcelv, c.bloop,
                            c.bautoarea, c.fixedpmpos, c.tjresult);
            replace.ExecuteUpdate();
            // Reset lets the same compiled statement be bound again for the next target.
            replace.Reset();
            word.bindAll(c.bidcelv, addToRun ? 1 : 0, c.wordId);
            word.ExecuteUpdate();
            word.Reset();
            // Kept until after the commit, so the list is told only about rows that were
            // committed.
            saved.emplace_back(c.wordId, c.bidcelv);
        }
        replace.Finalize();
        word.Finalize();
        tx.Commit();
    } catch (const CppSQLite3Exception& e) {
        // *ERR gets the SQLite message. Rows written before the failure are never committed,
        // because Commit was not reached.
        if (err) *err = e.what();
        return false;
    }
    // The list shows only what was committed.
    if (onSaved)
        for (const auto& [id, text] : saved) onSaved(id, text);
    return true;
}

// Removes each word's strategy and empties the summary on its `word` row, in one transaction. Ids
// with no row change nothing and raise no error, and a repeated id is harmless.
bool DeleteStrategies(const std::string& dbPath, const std::vector<std::string>& wordIds, std::string* err) {
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        SqlTransaction tx(db);
        CppSQLite3Statement del = db.CompileStatement("DELETE FROM `celv` WHERE `wordId`=?;");
        CppSQLite3Statement clear = db.CompileStatement("UPDATE `word` SET `bidcelv`='' WHERE `id`=?;");
        for (const auto& id : wordIds) {
            del.BindText(1, id);
            del.ExecuteUpdate();
            del.Reset();
            clear.BindText(1, id);
            clear.ExecuteUpdate();
            clear.Reset();
        }
        del.Finalize();
        clear.Finalize();
        tx.Commit();
        return true;
    } catch (const CppSQLite3Exception& e) {
        if (err) *err = e.what();
        return false;
    }
}

// Returns false without touching *ERR or *OUT when the word has no strategy row. A read error also
// returns false, but with *ERR set, which is how the two cases differ.
bool LoadStrategy(const std::string& dbPath, const std::string& wordId, STRUCT_CELV* out, std::string* err) {
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        auto q = db.execQuery("select * from `celv` where `wordId`=?;", wordId);
        if (q.eof()) return false;
        STRUCT_CELV c;
        c.wordId = q.getStringField("wordId");
        c.device = q.getIntField("device");
        c.regionId = q.getIntField("regionId");
        c.fixedpm = q.getIntField("fixedpm");
        c.fixedpmpos = q.getStringField("fixedpmpos");
        c.bautoarea = q.getIntField("bautoarea");
        c.lowpm1 = q.getIntField("lowpm1");
        c.heightpm1 = q.getIntField("heightpm1");
        c.lowpm2 = q.getIntField("lowpm2");
        c.heightpm2 = q.getIntField("heightpm2");
        c.minprice = q.getFloatField("minprice");
        c.maxprice = q.getFloatField("maxprice");
        c.notReached = q.getIntField("notReached");
        c.bloop = q.getIntField("bloop");
        c.loopminute = q.getIntField("loopminute");
        c.prioritytype = q.getIntField("prioritytype");
        c.bidcelv = q.getStringField("bidcelv");
        c.tjresult = q.getIntField("tjresult");
        c.lasttime = q.getInt64Field("lasttime");
        *out = c;
        return true;
    } catch (const CppSQLite3Exception& e) {
        if (err) *err = std::string("初始化地区-读取数据库发生错误[") + e.what() + "],请检查";
        return false;
    }
}

// Appends to *OUT without clearing it, in the order of WORDIDS. Ids that have no `word` row are
// skipped silently.
bool LoadStrategyTargets(const std::string& dbPath, const std::vector<std::string>& wordIds,
                         std::vector<StrategyTarget>* out, std::string* err) {
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        CppSQLite3Statement st = db.CompileStatement("SELECT `planId` FROM `word` WHERE `id`=?;");
        for (const auto& id : wordIds) {
            st.BindText(1, id);
            CppSQLite3Query q = st.ExecuteQuery();
            if (!q.eof()) out->push_back({id, q.getStringField(0)});
            // The query is finalized and the statement reset before the next bind; reusing it
            // while the query is still open would fail.
            q.Finalize();
            st.Reset();
        }
        return true;
    } catch (const CppSQLite3Exception& e) {
        if (err) *err = e.what();
        return false;
    }
}

// Two steps: first count the distinct plan regions of the chosen words, then read the region
// itself. STEP names the step that was running, so a failure reports 0x001 or 0x002.
bool SpecifiedRegionAllowed(const std::string& dbPath, const std::vector<std::string>& wordIds, std::string* planRegion,
                            std::string* message) {
    const char* step = "初始化推广地域-获取省份数据发生错误(0x001)！";
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        const std::string in = "(" + Placeholders(wordIds.size()) + ")";
        CppSQLite3Statement count = db.CompileStatement(
            "SELECT COUNT(*) FROM (SELECT DISTINCT `region` FROM `plan` AS p, `word` AS w WHERE w.`planId`=p.`id` AND "
            "w.`id` IN " +
            in + ");");
        BindAll(count, wordIds);
        CppSQLite3Query cq = count.ExecuteQuery();
        // No matching words gives 0. That passes the check and leaves *PLANREGION empty.
        const int n = cq.eof() ? 0 : cq.getIntField(0);
        cq.Finalize();
        count.Finalize();
        // Words from plans with different regions cannot share one specified region.
        if (n > 1) {
            *message = kMsgPlanRegionsDiffer;
            return false;
        }
        step = "初始化推广地域-获取省份数据发生错误(0x002)！";
        CppSQLite3Statement sel = db.CompileStatement(
            "SELECT DISTINCT `region` FROM `plan` AS p, `word` AS w WHERE w.`planId`=p.`id` AND w.`id` IN " + in + ";");
        BindAll(sel, wordIds);
        CppSQLite3Query q = sel.ExecuteQuery();
        planRegion->clear();
        if (!q.eof()) *planRegion = q.getStringField(0);
        return true;
    } catch (const CppSQLite3Exception&) {
        *message = step;
        return false;
    }
}

// An empty or "0" plan region lists every province in numeric code order. Otherwise each
// comma-separated code of the plan is listed as its province. Both branches end with the two rank
// choices, current location and all, whose codes fall back to "0" and "-1" when the API has none.
std::vector<std::pair<std::string, std::string>> SpecifiedRegionProvinces(const std::string& planRegionIn) {
    CApiManager& api = CApiManager::Instance();
    std::vector<std::pair<std::string, std::string>> items;
    std::string planRegion = planRegionIn;
    if (planRegion.empty() || planRegion == "0") {
        items = ByNumericCode(api.GetProvinces());
    } else {
        std::set<std::string> seen;
        size_t start = 0;
        // Setting START past the end after the last segment ends the loop. For "11,12" the codes
        // are "11" and then "12". For "11," the trailing empty segment is skipped.
        while (start <= planRegion.size()) {
            size_t comma = planRegion.find(',', start);
            std::string code = TrimBlanks(planRegion.substr(start, comma - start));
            start = comma == std::string::npos ? planRegion.size() + 1 : comma + 1;
            if (code.empty()) continue;
            // A city of the plan offers its province; the city list then comes from the province.
            std::string parent = api.GetParentAreaCode(code);
            // A code whose parent is empty or "0" is treated as a province itself.
            std::string province = (parent.empty() || parent == "0") ? code : parent;
            std::string name = api.GetAreaName(province);
            // Two cities of one province produce a single entry, and a province without a name is
            // left out.
            if (!name.empty() && seen.insert(province).second) items.emplace_back(province, name);
        }
    }
    const auto rankRegions = api.GetRankRegions();
    auto codeOf = [&](const char* name, const char* fallback) {
        auto it = rankRegions.find(name);
        return it == rankRegions.end() ? std::string(fallback) : it->second;
    };
    items.emplace_back(codeOf(kRankRegionCurrent, "0"), kRankRegionCurrent);
    items.emplace_back(codeOf(kRankRegionAll, "-1"), kRankRegionAll);
    return items;
}

}  // namespace kav
