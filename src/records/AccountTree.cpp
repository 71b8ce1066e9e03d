/*
 * Builds the left panel's plan and group tree from the account's SQLite database and searches
 * plans and groups by name. Node turns a `plan` or `group` row into a node whose text carries its
 * status, and Counts supplies the number of keywords per plan and per group, leaving out words
 * that have a `monitor` row. LoadAccountTree reads all plans first and then hangs each group under
 * its plan.
 */
#include "records/AccountTree.h"

#include <map>

#include "common/StatusTexts.h"
#include "storage/CppSQLite3.h"

namespace kav {

namespace {

// Only group rows read `planId`, so plan nodes keep it empty. The node text is built from the name
// and the status text through TreeNodeText.
AccountTreeNode Node(const CppSQLite3Query& q, bool group) {
    AccountTreeNode n;
    n.id = q.getStringField("id");
    n.name = q.getStringField("name");
    if (group) n.planId = q.getStringField("planId");
    n.statusText = PlanStatusText(q.getStringField("status"));
    n.text = TreeNodeText(n.name, n.statusText);
    return n;
}

// Counts words per value of COLUMN, skipping every word whose id appears in `monitor`. COLUMN is
// pasted into the SQL, so only fixed column names are passed ("planId", "groupId").
std::map<std::string, int64_t> Counts(CppSQLite3DB& db, const char* column) {
    std::map<std::string, int64_t> out;
    for (auto q = db.execQuery(std::string("select `") + column +
                               "`, count(*) from `word` where `id` not in (select `wordId` from `monitor`) group by `" +
                               column + "`;");
         !q.eof(); q.nextRow())
        out[q.getStringField(0)] = q.getInt64Field(1);
    return out;
}

}  // namespace

std::string TreeNodeText(const std::string& name, const std::string& statusText) {
    // An empty status text means the code had no text, so it shows like a valid node, with the
    // bare name.
    if (statusText.empty() || statusText == "有效") return name;
    return name + " (" + statusText + ")";
}

std::vector<AccountTreePlan> LoadAccountTree(const std::string& dbPath) {
    CppSQLite3DB db;
    db.Open(dbPath);
    auto planCounts = Counts(db, "planId");
    auto groupCounts = Counts(db, "groupId");
    std::vector<AccountTreePlan> plans;
    // Maps a plan id to its index in plans, so each group finds its parent in one lookup. Plans
    // missing from the counts get 0 through the map's operator[].
    std::map<std::string, size_t> byId;
    for (auto q = db.execQuery("select * from `plan` order by `name` asc;"); !q.eof(); q.nextRow()) {
        AccountTreePlan p;
        p.plan = Node(q, false);
        p.plan.keywords = planCounts[p.plan.id];
        byId[p.plan.id] = plans.size();
        plans.push_back(std::move(p));
    }
    // Runs after all plans are in byId, so every existing parent can be found; groups keep name
    // order within their plan.
    for (auto q = db.execQuery("select * from `group` order by `name` asc;"); !q.eof(); q.nextRow()) {
        AccountTreeNode g = Node(q, true);
        auto it = byId.find(g.planId);
        if (it == byId.end()) continue;  // a group without its plan has no node to hang under
        g.keywords = groupCounts[g.id];
        plans[it->second].groups.push_back(std::move(g));
    }
    return plans;
}

bool LeftSearchApplies(const std::string& text) { return !text.empty() && text != kLeftSearchHint; }

std::string LeftSearchResult::PlanBranchText() const { return "推广计划（共" + std::to_string(plans.size()) + "条）"; }

std::string LeftSearchResult::GroupBranchText() const { return "推广组（共" + std::to_string(groups.size()) + "条）"; }

LeftSearchResult SearchPlansAndGroups(const std::string& dbPath, const std::string& text) {
    LeftSearchResult r;
    CppSQLite3DB db;
    db.Open(dbPath);
    // The pattern is bound, and kLikeEscape follows each LIKE so that the escaping LikeContains
    // applies takes effect.
    const std::string pattern = LikeContains(text);
    for (auto q = db.execQuery(
             std::string("select * from `plan` where `name` like ?") + kLikeEscape + " order by `id` desc;", pattern);
         !q.eof(); q.nextRow())
        r.plans.push_back(Node(q, false));
    for (auto q = db.execQuery(
             std::string("select * from `group` where `name` like ?") + kLikeEscape + " order by `id` desc;", pattern);
         !q.eof(); q.nextRow())
        r.groups.push_back(Node(q, true));
    return r;
}

}  // namespace kav
