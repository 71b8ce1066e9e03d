/*
 * Turns plan rows, whether held in memory after a refresh or read from the account database, into
 * the choices the plan picker offers. Each row's id, name and status become text, and rows without
 * an id or whose name misses the search text are dropped. Each kept row gets its node text, and
 * the list is sorted by numeric id, largest first. FilterSyncPlans narrows a list that is already
 * built and keeps its order.
 */
#include "sync/SyncChoice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/StatusTexts.h"

namespace kav {

namespace {

// Doubles are truncated before printing, so 12.9 gives "12". A value of any other type gives an
// empty text, which in the id column drops the row.
std::string ValueText(const SqlValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return std::to_string(static_cast<int64_t>(*d));
    return {};
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An empty needle matches every name. Only the name is lowered here, so callers must lower the
// needle themselves, as SyncPlanChoices and FilterSyncPlans do.
bool Matches(const std::string& name, const std::string& lowerNeedle) {
    return lowerNeedle.empty() || Lower(name).find(lowerNeedle) != std::string::npos;
}

// Ids that are not decimal numbers compare as 0 and sort last. stable_sort keeps rows with equal
// ids in their input order.
void NewestFirst(std::vector<SyncPlanChoice>& plans) {
    std::stable_sort(plans.begin(), plans.end(), [](const SyncPlanChoice& a, const SyncPlanChoice& b) {
        return std::strtoull(a.id.c_str(), nullptr, 10) > std::strtoull(b.id.c_str(), nullptr, 10);
    });
}

}  // namespace

std::string SyncPlanText(const std::string& name, const std::string& status) {
    const std::string shown = PlanStatusText(status);
    if (shown == "有效") return name;
    return name + " (" + shown + ")";
}

std::vector<SyncPlanChoice> SyncPlanChoices(const std::vector<std::vector<SqlValue>>& planRows,
                                            const std::string& contains) {
    const std::string needle = Lower(contains);
    std::vector<SyncPlanChoice> out;
    for (const auto& row : planRows) {
        if (row.size() < 3) continue;
        SyncPlanChoice c;
        c.id = ValueText(row[0]);
        c.name = ValueText(row[1]);
        c.status = ValueText(row[2]);
        if (c.id.empty() || !Matches(c.name, needle)) continue;
        c.text = SyncPlanText(c.name, c.status);
        out.push_back(std::move(c));
    }
    NewestFirst(out);
    return out;
}

std::vector<SyncPlanChoice> FilterSyncPlans(const std::vector<SyncPlanChoice>& plans, const std::string& contains) {
    const std::string needle = Lower(contains);
    std::vector<SyncPlanChoice> out;
    for (const auto& p : plans)
        if (Matches(p.name, needle)) out.push_back(p);
    return out;
}

std::vector<SyncPlanChoice> StoredSyncPlanChoices(const std::string& dbPath, const std::string& contains) {
    CppSQLite3DB db;
    db.Open(dbPath);
    CppSQLite3Query q = db.execQuery("select `id`,`name`,`status` from `plan`;");
    std::vector<std::vector<SqlValue>> rows;
    for (; !q.eof(); q.nextRow())
        rows.push_back(
            {std::string(q.getStringField(0)), std::string(q.getStringField(1)), std::string(q.getStringField(2))});
    return SyncPlanChoices(rows, contains);
}

}  // namespace kav
