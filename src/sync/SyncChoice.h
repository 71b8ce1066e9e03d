// The plans the download's choice window offers: the plan list of the last refresh, newest first,
// each with the text its tree node shows, and the search inside that list.
#pragma once

#include <string>
#include <vector>

#include "storage/CppSQLite3.h"

namespace kav {

struct SyncPlanChoice {
    std::string id;  // decimal id
    std::string name;
    std::string status;  // the platform's code ("enable", "pause", ...)
    std::string text;    // the node's text
};

// The name alone when the plan is "有效", else "%s (%s)" with the status text (also when that is
// empty).
std::string SyncPlanText(const std::string& name, const std::string& status);

// Plans from rows in the column order of the plan insert (id, name, status, ...), newest id first.
// A non-empty CONTAINS keeps the plans whose name holds it (ASCII letters match either case).
std::vector<SyncPlanChoice> SyncPlanChoices(const std::vector<std::vector<SqlValue>>& planRows,
                                            const std::string& contains = "");

// The plans of PLANS whose name holds CONTAINS (all for an empty text), order kept.
std::vector<SyncPlanChoice> FilterSyncPlans(const std::vector<SyncPlanChoice>& plans, const std::string& contains);

// The plans stored in the account database at DB_PATH, newest id first (the choice when a refresh
// failed). Throws CppSQLite3Exception on database errors.
std::vector<SyncPlanChoice> StoredSyncPlanChoices(const std::string& dbPath, const std::string& contains = "");

}  // namespace kav
