// The plan and group tree of the left panel, the search for plans and groups by name, and the id
// lists of the keyword list filter that ticked nodes give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kav {

inline constexpr const char* kLeftSearchHint = "在当前账户内搜索计划或单元";

struct AccountTreeNode {
    std::string id;
    std::string name;
    std::string planId;      // groups: the plan they belong to
    std::string statusText;  // "有效", "暂停", or "" for a code without text
    std::string text;        // the node's text
    int64_t keywords = 0;    // keywords of the node that are not monitored
};

struct AccountTreePlan {
    AccountTreeNode plan;
    std::vector<AccountTreeNode> groups;
};

// The name, or "%s (%s)" with the status text when that is not "有效".
std::string TreeNodeText(const std::string& name, const std::string& statusText);

// Plans by name, each with its groups by name. Throws CppSQLite3Exception on database errors.
std::vector<AccountTreePlan> LoadAccountTree(const std::string& dbPath);

// True when TEXT starts a search (neither empty nor the hint).
bool LeftSearchApplies(const std::string& text);

struct LeftSearchResult {
    std::vector<AccountTreeNode> plans;   // newest id first
    std::vector<AccountTreeNode> groups;  // newest id first
    std::string PlanBranchText() const;   // "推广计划（共%d条）"
    std::string GroupBranchText() const;  // "推广组（共%d条）"
};
// Plans and groups whose name contains TEXT (wildcards in TEXT match themselves). Throws
// CppSQLite3Exception on database errors.
LeftSearchResult SearchPlansAndGroups(const std::string& dbPath, const std::string& text);

}  // namespace kav
