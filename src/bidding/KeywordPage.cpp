#include "bidding/KeywordPage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sqlite3.h>

#include "common/Settings.h"
#include "common/StatusTexts.h"
#include "platform/Platform.h"
#include "ranking/RankText.h"
#include "records/BidRecords.h"

namespace kav {

namespace {

using F = KeywordField;
using A = ColumnAlign;
using S = ColumnSort;

// A price the platform sent as text ("1.090000") shows like every other price ("1.09"); an empty
// or non-numeric text stays as it is.
std::string PriceText(std::string_view text) {
    if (text.empty()) return {};
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return s;
    return MoneyText(v);
}

const std::vector<KeywordColumn>& SmartColumns() {
    static const std::vector<KeywordColumn> c = {
        {F::Check, "", "checked", 24, A::Center, S::None, ""},
        {F::RowNumber, "编号", "no", 48, A::Center, S::None, ""},
        {F::Name, "关键词名称", "name", 115, A::Left, S::Database, "name"},
        {F::OrgPcBid, "PC原价", "pcOrgBid", 68, A::Left, S::Memory, ""},
        {F::CurPcBid, "PC现价", "pcBid", 60, A::Left, S::Memory, ""},
        {F::OrgMobileBid, "移动原价", "mobileOrgBid", 75, A::Left, S::Memory, ""},
        {F::CurMobileBid, "移动现价", "mobileBid", 68, A::Right, S::Memory, ""},
        {F::Change, "增幅", "change", 58, A::Right, S::Memory, ""},
        {F::PcRank, "PC排名", "pcRank", 60, A::Left, S::Memory, ""},
        {F::MobileRank, "移动排名", "mobileRank", 65, A::Left, S::Memory, ""},
        {F::Details, "状态详情", "details", 98, A::Left, S::Memory, ""},
        {F::OptStatus, "状态", "status", 80, A::Left, S::Memory, ""},
        {F::PcStatus, "PC状态", "pcStatus", 80, A::Left, S::Memory, ""},
        {F::MobileStatus, "移动状态", "mobileStatus", 80, A::Left, S::Memory, ""},
        {F::Strategy, "调价策略", "strategy", 110, A::Left, S::Database, "bidcelv"},
        {F::PlanName, "推广计划", "planName", 85, A::Left, S::Database, "planName"},
        {F::GroupName, "推广组", "groupName", 85, A::Left, S::Database, "groupName"},
        {F::MobileRatio, "移动比例", "mobileRatio", 68, A::Right, S::Memory, ""},
        {F::Tag, "关键词分组", "tag", 98, A::Left, S::Database, "wordtag"},
        {F::MatchType, "匹配模式", "matchType", 110, A::Left, S::Memory, ""},
        {F::PcUrl, "PC端访问网址", "pcUrl", 100, A::Right, S::Database, "destinationUrl"},
        {F::MobileUrl, "移动访问网址", "mobileUrl", 100, A::Right, S::Database, "mobileDestinationUrl"},
        {F::LowestPrice, "最低起价", "lowestPrice", 78, A::Right, S::Memory, ""},
        {F::LeftPrice, "左侧建议价", "leftPrice", 86, A::Right, S::Memory, ""},
        {F::Left3Price, "左侧前三建议价", "left3Price", 108, A::Right, S::Memory, ""},
    };
    return c;
}

const std::vector<KeywordColumn>& MonitorColumns() {
    static const std::vector<KeywordColumn> c = [] {
        std::vector<KeywordColumn> out;
        for (const KeywordColumn& k : SmartColumns())
            if (k.field != F::Check && k.field != F::Strategy && k.field != F::Tag) out.push_back(k);
        return out;
    }();
    return c;
}

int64_t Fen(double v) { return std::llround(v * 100.0); }

// What a row holds in one field: the one place that knows which member a column reads, so the cell
// text and the in-memory sort key cannot disagree about a column.
struct RowField {
    enum class Kind : uint8_t {
        Empty,      // the check box column
        RowNumber,  // the shown row, not the record
        Text,       // a pool text, sorted byte by byte
        RankText,   // a pool text, sorted by RankSortKey
        PriceText,  // a price the platform sent as text, sorted by its value
        Money,      // a number shown with "%.2f"
        Change,     // current - original
    };
    Kind kind = Kind::Empty;
    TextPool::Id text = TextPool::kEmpty;
    double value = 0;    // Money; the original bid of Change
    double current = 0;  // the current bid of Change
};

RowField FieldOf(const STRUCT_SMARTLIST& r, KeywordField f) {
    using K = RowField::Kind;
    auto text = [](TextPool::Id id, K kind = K::Text) { return RowField{kind, id, 0, 0}; };
    auto money = [](double v) { return RowField{K::Money, TextPool::kEmpty, v, 0}; };
    switch (f) {
        case F::Check:
            return {};
        case F::RowNumber:
            return RowField{K::RowNumber, TextPool::kEmpty, 0, 0};
        case F::Name:
            return text(r.name);
        case F::OrgPcBid:
            return money(r.orgBid);
        case F::CurPcBid:
            return money(r.curBid);
        case F::OrgMobileBid:
            return money(r.rate * r.orgBid);
        case F::CurMobileBid:
            return money(r.rate * r.curBid);
        case F::Change:
            return RowField{K::Change, TextPool::kEmpty, r.orgBid, r.curBid};
        case F::PcRank:
            return text(r.pcRank, K::RankText);
        case F::MobileRank:
            return text(r.mRank, K::RankText);
        case F::Details:
            return text(r.details);
        case F::OptStatus:
            return text(r.optStatus);
        case F::PcStatus:
            return text(r.pcStatus);
        case F::MobileStatus:
            return text(r.mobileStatus);
        case F::Strategy:
            return text(r.strategy);
        case F::PlanName:
            return text(r.planName);
        case F::GroupName:
            return text(r.groupName);
        case F::MobileRatio:
            return money(r.rate);
        case F::Tag:
            return text(r.tag);
        case F::MatchType:
            return text(r.matchType);
        case F::PcUrl:
            return text(r.pcUrl);
        case F::MobileUrl:
            return text(r.mobileUrl);
        case F::LowestPrice:
            return text(r.lowest, K::PriceText);
        case F::LeftPrice:
            return text(r.left, K::PriceText);
        case F::Left3Price:
            return text(r.left3, K::PriceText);
    }
    return {};
}

const char* const kBase =
    " FROM `word` AS `w`, `plan` AS `p`, `group` AS `g` WHERE `w`.`groupId`=`g`.`id` AND `g`.`planId`=`p`.`id` "
    "AND `w`.`id` ";
const char* const kFields =
    "SELECT `w`.`id`, `w`.`name`, `w`.`planId`, `w`.`planName`, `w`.`groupName`, `w`.`wordtag`, `w`.`showdetails`, "
    "`w`.`bidcelv`, `w`.`optStatus`, `w`.`status`, `w`.`mobileStatus`, `w`.`matchType`, `w`.`destinationUrl`, "
    "`w`.`mobileDestinationUrl`, `w`.`pcLowestPrice`, `w`.`pcLeftPrice`, `w`.`pcLeft3Price`, `w`.`pcranking`, "
    "`w`.`mranking`, `p`.`mobilePriceRate`, `w`.`orgbid`, `w`.`bid`, g.`price`, `p`.`name`, `g`.`name`";
enum Col {
    cId,
    cName,
    cPlanId,
    cPlanName,
    cGroupName,
    cTag,
    cDetails,
    cStrategy,
    cOptStatus,
    cStatus,
    cMobileStatus,
    cMatchType,
    cPcUrl,
    cMobileUrl,
    cLowest,
    cLeft,
    cLeft3,
    cPcRank,
    cMRank,
    cRate,
    cOrgBid,
    cBid,
    cGroupPrice,
    cPlanTableName,
    cGroupTableName,
};

void AppendIn(BoundSql& out, const char* head, const std::vector<std::string>& items) {
    out.sql += head;
    for (size_t i = 0; i < items.size(); ++i) {
        out.sql += i ? ",?" : "?";
        out.values.emplace_back(items[i]);
    }
    out.sql += ")";
}

// Status codes repeat on every row: map each code once per load.
class CodeTexts {
public:
    explicit CodeTexts(std::string (*text)(const std::string&)) : m_text(text) {}
    TextPool::Id Get(TextPool& pool, std::string_view code) {
        for (const auto& [c, id] : m_seen)
            if (c == code) return id;
        TextPool::Id id = pool.Intern(m_text(std::string(code)));
        m_seen.emplace_back(std::string(code), id);
        return id;
    }

private:
    std::string (*m_text)(const std::string&);
    std::vector<std::pair<std::string, TextPool::Id>> m_seen;
};

// Texts that repeat on consecutive rows (plan and group of a keyword, its URLs) skip the pool's
// index when they equal the row before.
class RunTexts {
public:
    explicit RunTexts(bool intern) : m_intern(intern) {}
    TextPool::Id Get(TextPool& pool, std::string_view text) {
        if (m_last != TextPool::kEmpty && pool.Get(m_last) == text) return m_last;
        m_last = m_intern ? pool.Intern(text) : pool.Add(text);
        return m_last;
    }

private:
    bool m_intern;
    TextPool::Id m_last = TextPool::kEmpty;
};

constexpr uint32_t kHidden = UINT32_MAX;

// Room for N items; a large buffer gets 2 MB pages as it fills (a million rows fault a tenth of the
// load's time away in 4 KB pages).
template <class T>
void ReserveLarge(std::vector<T>& v, size_t n) {
    if (n <= v.capacity()) return;
    v.reserve(n);
    platform::AdviseHugePages(v.data(), v.capacity() * sizeof(T));
}

// Gives back the spare room of V when it is more than an eighth (a copy of a million rows is not
// worth a few spare ones).
template <class T>
void ShrinkLarge(std::vector<T>& v) {
    if (v.capacity() > v.size() + v.size() / 8) v.shrink_to_fit();
}

// Rows a background load reads while holding the page lock, before letting the window in again.
constexpr size_t kLoadChunkRows = 4096;
// Least time between two reports of a growing row count.
constexpr auto kGrowthReportPeriod = std::chrono::milliseconds(100);

// SQLite's LIKE folds ASCII letters only (no ICU, no case_sensitive_like).
void AsciiLower(std::string_view in, std::string& out) {
    out.assign(in.begin(), in.end());
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string AsciiLower(std::string_view in) {
    std::string out;
    AsciiLower(in, out);
    return out;
}

// The items of an advanced search value, split as its query binds them.
std::vector<std::string> SearchItems(const std::string& value, bool quoted) {
    std::vector<std::string> items;
    std::string cur;
    auto flush = [&] {
        if (quoted && cur.size() >= 2 && cur.front() == '\'' && cur.back() == '\'') cur = cur.substr(1, cur.size() - 2);
        if (!cur.empty()) items.push_back(cur);
        cur.clear();
    };
    for (char c : value) {
        if (c == ',')
            flush();
        else
            cur += c;
    }
    flush();
    return items;
}

// The selection parts (plans, groups, tags) the page's query uses.
bool SameSelection(KeywordPageKind kind, const KeywordFilter& a, const KeywordFilter& b) {
    if (kind != KeywordPageKind::Smart) return true;
    return a.allPlans == b.allPlans && a.planIds == b.planIds && a.groupIds == b.groupIds && a.tags == b.tags;
}

// True when every row NARROW keeps is also kept by WIDE (the selection parts already equal).
bool Narrows(KeywordPageKind kind, const KeywordFilter& wide, const KeywordFilter& narrow) {
    if (!wide.name.empty()) {
        if (narrow.name.empty()) return false;
        if (wide.exact) {
            if (!narrow.exact || narrow.name != wide.name) return false;
        } else if (AsciiLower(narrow.name).find(AsciiLower(wide.name)) == std::string::npos) {
            return false;
        }
    }
    if (kind == KeywordPageKind::Smart && wide.HasSearch() &&
        (wide.searchAction != narrow.searchAction || wide.searchType != narrow.searchType ||
         wide.searchValue != narrow.searchValue))
        return false;
    return true;
}

// The name and advanced search parts of a filter, prepared once for a scan of the rows: the same
// rows as the query's LIKE (ASCII letters fold), = and IN conditions.
class MemoryFilter {
public:
    MemoryFilter(KeywordPageKind kind, const KeywordFilter& f) : m_exact(f.exact), m_name(f.name) {
        m_lowName = AsciiLower(f.name);
        if (kind != KeywordPageKind::Smart || !f.HasSearch()) return;
        const bool result = f.searchType == kGaojiTypes[3];
        m_target = f.searchType == kGaojiTypes[1]   ? Target::Plan
                   : f.searchType == kGaojiTypes[2] ? Target::Group
                                                    : Target::Word;
        m_items = SearchItems(f.searchValue, result);
        if (m_items.empty()) return;
        for (const std::string& item : m_items) m_lowItems.push_back(AsciiLower(item));
        if (result) {
            if (f.searchAction == "等于") m_search = Search::ResultIn;
            if (f.searchAction == "不等于") m_search = Search::ResultNotIn;
        } else if (f.searchAction == "包含") {
            m_search = Search::Contains;
        } else if (f.searchAction == "不包含") {
            m_search = Search::ContainsNone;
        } else if (f.searchAction == "等于") {
            m_search = Search::NameIn;
        } else if (f.searchAction == "不等于") {
            m_search = Search::NameNotIn;
        }
    }

    // The texts of one row the filter looks at: the keyword's name and stored result, and the names
    // of its plan and group in their own tables.
    struct Row {
        std::string_view name, details, planName, groupName;
    };

    bool Keeps(const Row& row, std::string& lowered, std::string& loweredTarget) const {
        if (!m_name.empty()) {
            if (m_exact) {
                if (row.name != m_name) return false;
            } else {
                AsciiLower(row.name, lowered);
                if (lowered.find(m_lowName) == std::string::npos) return false;
            }
        }
        const std::string_view target = m_target == Target::Plan    ? row.planName
                                        : m_target == Target::Group ? row.groupName
                                                                    : row.name;
        auto in = [&](std::string_view text) {
            return std::find(m_items.begin(), m_items.end(), text) != m_items.end();
        };
        switch (m_search) {
            case Search::None:
                return true;
            case Search::ResultIn:
                return in(row.details);
            case Search::ResultNotIn:
                return !in(row.details);
            case Search::NameIn:
                return in(target);
            case Search::NameNotIn:
                return !in(target);
            case Search::Contains:
            case Search::ContainsNone: {
                AsciiLower(target, loweredTarget);
                bool any = false;
                for (const std::string& item : m_lowItems) any = any || loweredTarget.find(item) != std::string::npos;
                return m_search == Search::Contains ? any : !any;
            }
        }
        return true;
    }

private:
    enum class Search { None, ResultIn, ResultNotIn, Contains, ContainsNone, NameIn, NameNotIn };
    enum class Target { Word, Plan, Group };  // whose name a name search looks at
    bool m_exact;
    std::string m_name, m_lowName;
    std::vector<std::string> m_items, m_lowItems;
    Search m_search = Search::None;
    Target m_target = Target::Word;
};

// Advanced searches the rows can answer: every known type (names of keywords, plans and groups;
// result texts).
bool SearchInMemory(const KeywordFilter& f) {
    if (!f.HasSearch()) return true;
    for (const char* type : kGaojiTypes)
        if (f.searchType == type) return true;
    return false;
}

// Ranks of VALUES (0 for the smallest, equal values equal ranks) into RANK: the value itself less
// the smallest when the span fits, else by a sort of the values.
void RankKeys(const std::vector<int64_t>& values, std::vector<uint32_t>& rank) {
    rank.resize(values.size());
    if (values.empty()) return;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const int64_t low = *lo;
    if (static_cast<uint64_t>(*hi) - static_cast<uint64_t>(low) < UINT32_MAX) {
        for (size_t i = 0; i < values.size(); ++i)
            rank[i] = static_cast<uint32_t>(static_cast<uint64_t>(values[i]) - static_cast<uint64_t>(low));
        return;
    }
    std::vector<int64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (size_t i = 0; i < values.size(); ++i)
        rank[i] = static_cast<uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), values[i]) - sorted.begin());
}

// Ranks of the texts IDS by their sort keys (KEY_OF of a text id, compared with <) into RANK_OF,
// equal keys equal ranks.
template <class KeyOf>
void RankTexts(const std::vector<TextPool::Id>& ids, std::vector<uint32_t>& rankOf, KeyOf keyOf) {
    std::vector<std::pair<decltype(keyOf(TextPool::Id{})), TextPool::Id>> k;
    k.reserve(ids.size());
    for (TextPool::Id id : ids) k.emplace_back(keyOf(id), id);
    std::sort(k.begin(), k.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    uint32_t rank = 0;
    for (size_t i = 0; i < k.size(); ++i) {
        if (i && k[i - 1].first < k[i].first) ++rank;
        rankOf[k[i].second] = rank;
    }
}

// Tagged keywords from which walking the id index beats sorting the tagged rows: a sort of a few
// thousand rows is quick, and walking a million index entries for a rare tag is not.
constexpr int64_t kWalkIdsFromRows = 5000;

// Whether the page's read of FILTER walks the id index (KeywordPageQuery): a tag many keywords carry.
bool WalkIds(CppSQLite3DB& db, KeywordPageKind kind, const KeywordFilter& filter, const std::string& sortColumn) {
    if (!CanWalkIds(kind, filter, sortColumn)) return false;
    // An account whose ids came twice has no unique index to walk (its upgrade could not make it).
    if (db.ExecuteScalar("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='index_word_unique_id';") == 0)
        return false;
    BoundSql count;
    AppendIn(count, "SELECT count(*) FROM (SELECT 1 FROM `word` WHERE `wordtag` IN (", filter.tags);
    count.sql += " LIMIT " + std::to_string(kWalkIdsFromRows) + ")";
    CppSQLite3Statement st = db.CompileStatement(count.sql);
    st.BindValues(count.values);
    CppSQLite3Query q = st.ExecuteQuery();
    return !q.eof() && q.getInt64Field(0) >= kWalkIdsFromRows;
}

// Sorts ORDER (indexes into KEY) by KEY ascending, stably: a least-significant-digit radix sort, 11
// bits a pass, passes above the largest key skipped.
void StableSortByKey(std::vector<uint32_t>& order, const std::vector<uint32_t>& key) {
    constexpr unsigned kBits = 11;
    constexpr size_t kBuckets = size_t{1} << kBits;
    const size_t n = order.size();
    std::vector<uint64_t> a(n), b(n);
    uint32_t top = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t k = key[order[i]];
        top = std::max(top, k);
        a[i] = uint64_t{k} << 32 | order[i];
    }
    for (unsigned shift = 0; shift < 32 && (top >> shift) != 0; shift += kBits) {
        std::vector<size_t> start(kBuckets + 1, 0);
        for (uint64_t v : a) ++start[((v >> 32 >> shift) & (kBuckets - 1)) + 1];
        for (size_t d = 1; d <= kBuckets; ++d) start[d] += start[d - 1];
        for (uint64_t v : a) b[start[(v >> 32 >> shift) & (kBuckets - 1)]++] = v;
        a.swap(b);
    }
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(a[i]);
}

}  // namespace

const std::vector<KeywordColumn>& KeywordColumns(KeywordPageKind kind) {
    return kind == KeywordPageKind::Smart ? SmartColumns() : MonitorColumns();
}

int FindKeywordColumn(KeywordPageKind kind, const std::string& keyOrCaption) {
    const auto& cols = KeywordColumns(kind);
    for (size_t i = 0; i < cols.size(); ++i)
        if (keyOrCaption == cols[i].key || (cols[i].caption[0] && keyOrCaption == cols[i].caption))
            return static_cast<int>(i);
    return -1;
}

BoundSql KeywordFilterCondition(KeywordPageKind kind, const KeywordFilter& f) {
    BoundSql out;
    const bool smart = kind == KeywordPageKind::Smart;
    if (smart) {
        if (!f.planIds.empty() && !f.groupIds.empty()) {
            AppendIn(out, " AND (`w`.`planId` IN (", f.planIds);
            AppendIn(out, " OR `w`.`groupId` IN (", f.groupIds);
            out.sql += ")";
        } else if (!f.planIds.empty()) {
            AppendIn(out, " AND `w`.`planId` IN (", f.planIds);
        } else if (!f.groupIds.empty()) {
            AppendIn(out, " AND `w`.`groupId` IN (", f.groupIds);
        }
        if (!f.tags.empty()) AppendIn(out, " AND `w`.`wordtag` IN(", f.tags);
    }
    if (!f.name.empty()) {
        if (f.exact) {
            out.sql += " AND `w`.`name`=?";
            out.values.emplace_back(f.name);
        } else {
            out.sql += std::string(" AND `w`.`name` LIKE ?") + kLikeEscape;
            out.values.emplace_back(LikeContains(f.name));
        }
    }
    if (smart && f.HasSearch()) {
        BoundSql s = GaojiCondition(f.searchAction, f.searchType, f.searchValue);
        out.sql += s.sql;
        out.values.insert(out.values.end(), s.values.begin(), s.values.end());
    }
    return out;
}

bool CanWalkIds(KeywordPageKind kind, const KeywordFilter& filter, const std::string& sortColumn) {
    return kind == KeywordPageKind::Smart && !filter.tags.empty() && filter.planIds.empty() &&
           filter.groupIds.empty() && (sortColumn == "id" || sortColumn.rfind("SPECIALFIELD", 0) == 0);
}

BoundSql KeywordPageQuery(KeywordPageKind kind, const KeywordFilter& filter, const std::string& sortColumn,
                          const std::string& direction, bool walkIds) {
    BoundSql query = KeywordFilterCondition(kind, filter);
    const char* monitored = kind == KeywordPageKind::Smart ? "NOT IN(SELECT `wordId` from `monitor`)"
                                                           : "IN(SELECT `wordId` from `monitor`)";
    if (walkIds && CanWalkIds(kind, filter, sortColumn)) {
        // The rowid test comes first: SQLite evaluates it on the index entry, before it reads the row.
        BoundSql walk;
        walk.sql = std::string(kFields) +
                   " FROM `word` AS `w` INDEXED BY `index_word_unique_id`, `plan` AS `p`, `group` AS `g` WHERE ";
        AppendIn(walk, "`w`.`rowid` IN (SELECT `rowid` FROM `word` WHERE `wordtag` IN (", filter.tags);
        walk.sql += ") AND `w`.`groupId`=`g`.`id` AND `g`.`planId`=`p`.`id` AND `w`.`id` ";
        walk.sql += monitored + query.sql;
        walk.values.insert(walk.values.end(), query.values.begin(), query.values.end());
        query = std::move(walk);
    } else {
        query.sql = std::string(kFields) + kBase + monitored + query.sql;
    }
    if (sortColumn.rfind("SPECIALFIELD", 0) != 0) {
        query.sql += " ORDER BY `w`.`" + sortColumn + "` " + direction;
        // Equal names (or plans, tags ...) come in a fixed order, not the one the plan happens to give.
        if (sortColumn != "id") query.sql += ", `w`.`id` " + direction;
    } else {
        // The in-memory sort after the load is stable: give it the page's first order to keep ties in.
        query.sql += " ORDER BY `w`.`id` DESC";
    }
    return query;
}

std::string ChangeText(double original, double current) {
    // Whole fen, so 0.70 - 0.40 is 0.30 and rounding noise is no change.
    int64_t d = Fen(current) - Fen(original);
    if (d == 0) return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", d < 0 ? "-" : "", static_cast<long long>(std::llabs(d) / 100),
                  static_cast<long long>(std::llabs(d) % 100));
    return buf;
}

RankKey RankSortKey(std::string_view text) {
    auto has = [&](const char* s) { return text.find(s) != std::string_view::npos; };
    RankKey k;
    if (has(kNotOnFirstPage)) {
        k.group = 2;
        return k;
    }
    if (has(kSideLeft) || has(kSideTop))
        k.group = 0;
    else if (has(kSideRight) || has(kSideBottom))
        k.group = 1;
    else {
        k.group = 3;
        return k;
    }
    size_t open = text.find('[');
    k.position = open == std::string_view::npos ? 0 : std::atoi(std::string(text.substr(open + 1)).c_str());
    return k;
}

PageCommand RouteCommand(KeywordPageKind kind, const std::string& name) {
    struct Route {
        const char* name;
        PageCommand command;
    };
    static const Route smart[] = {
        {"btn_smart_start", PageCommand::SmartStart},
        {"btn_smart_pause", PageCommand::SmartPause},
        {"btn_smart_stop", PageCommand::SmartStop},
        {"btn_smart_celv", PageCommand::SetStrategy},
        {"smart_setcelv", PageCommand::SetStrategy},
        {"btn_smart_delcelv", PageCommand::DeleteStrategy},
        {"smart_delcelv", PageCommand::DeleteStrategy},
        {"btn_smart_modifyprice", PageCommand::ModifyPrice},
        {"smart_modifyprice", PageCommand::ModifyPrice},
        {"btn_smart_restoreprice", PageCommand::RestorePrice},
        {"smart_restoreprice", PageCommand::RestorePrice},
        {"btn_smart_stopprice", PageCommand::StopPrice},
        {"btn_smart_ranking", PageCommand::QueryRank},
        {"smart_ranking", PageCommand::QueryRank},
        {"btn_smart_ranking_stop", PageCommand::StopRank},
        {"smart_rankingstop", PageCommand::StopRank},
        {"btn_smart_tag", PageCommand::SetTag},
        {"smart_settag", PageCommand::SetTag},
        {"btn_smart_deltag", PageCommand::DeleteTag},
        {"smart_deltag", PageCommand::DeleteTag},
        {"smart_addmonitorword", PageCommand::AddMonitorWords},
        {"smart_exportword", PageCommand::ExportWords},
        {"smart_tjlog", PageCommand::BidLog},
        {"smart_gaojisearch", PageCommand::AdvancedSearch},
        {"btn_smart_gaoji_text", PageCommand::AdvancedSearch},
        {"btn_smart_close_gaoji", PageCommand::ClearAdvancedSearch},
        {"smart_beifencelv", PageCommand::BackupStrategies},
        {"smart_huifucelv", PageCommand::RestoreStrategies},
        {"btn_smart_tjtongji", PageCommand::Statistics},
        {"edit_smart_search_wordone", PageCommand::NameSearch},
        {"btn_smart_search_wordone", PageCommand::NameSearch},
        {"opt_smart_jingque", PageCommand::NameSearch},
        {"smart_copyword", PageCommand::CopyWords},
    };
    static const Route monitor[] = {
        {"btn_monitor_start", PageCommand::MonitorStart},
        {"btn_monitor_pause", PageCommand::MonitorPause},
        {"btn_monitor_stop", PageCommand::MonitorStop},
        {"btn_monitor_addword", PageCommand::MonitorAddWords},
        {"btn_monitor_delword", PageCommand::MonitorDeleteWords},
        {"monitor_deletemonitorword", PageCommand::MonitorDeleteWords},
        {"monitor_exportword", PageCommand::ExportWords},
        {"monitor_tjlog", PageCommand::BidLog},
        {"edit_monitor_search_wordone", PageCommand::NameSearch},
        {"btn_monitor_search_wordone", PageCommand::NameSearch},
        {"opt_monitor_jingque", PageCommand::NameSearch},
        {"monitor_copyword", PageCommand::CopyWords},
    };
    if (kind == KeywordPageKind::Smart) {
        for (const Route& r : smart)
            if (name == r.name) return r.command;
    } else {
        for (const Route& r : monitor)
            if (name == r.name) return r.command;
    }
    return PageCommand::None;
}

// --- reading rows ----------------------------------------------------------------------------

// The rows of one page statement, read in steps into a page's containers. Columns are read
// straight from the statement: every text with its length from SQLite, no copy before the pool.
class CKeywordPageLogic::RowReader {
public:
    RowReader(CppSQLite3DB& db, const BoundSql& query, KeywordPageKind kind)
        : m_kind(kind), m_db(db.Handle()), m_st(db.CompileStatement(query.sql)) {
        m_st.BindValues(query.values);
        Step();
    }
    ~RowReader() = default;
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // Appends up to MAX rows (0: all that are left); true once the statement has no more.
    bool Read(size_t max, RowSet& out) {
        sqlite3_stmt* const st = m_st.Handle();
        TextPool& texts = out.texts;
        const bool smart = m_kind == KeywordPageKind::Smart;
        for (size_t n = 0; !m_done && (max == 0 || n < max); ++n, Step()) {
            bool null = false;
            auto col = [st, &null](int i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                if (!t) {
                    null = true;
                    return std::string_view();
                }
                return std::string_view(t, static_cast<size_t>(sqlite3_column_bytes(st, i)));
            };
            auto digits = [st](int i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                return LeadingInteger(t ? t : "");
            };
            STRUCT_SMARTLIST& r = out.rows.emplace_back();
            r.id = digits(cId);
            r.planId = digits(cPlanId);
            // NULL names, results or table names keep searches in the database.
            null = false;
            r.name = texts.Add(col(cName));
            r.details = texts.Intern(col(cDetails));
            out.readPlanNames.push_back(m_planTable.Get(texts, col(cPlanTableName)));
            out.readGroupNames.push_back(m_groupTable.Get(texts, col(cGroupTableName)));
            out.nulls = out.nulls || null;
            out.readDetails.push_back(r.details);
            r.planName = m_plan.Get(texts, col(cPlanName));
            r.groupName = m_group.Get(texts, col(cGroupName));
            r.optStatus = m_opt.Get(texts, col(cOptStatus));
            r.pcStatus = m_pc.Get(texts, col(cStatus));
            r.mobileStatus = m_mobile.Get(texts, col(cMobileStatus));
            r.matchType = m_match.Get(texts, col(cMatchType));
            r.pcUrl = m_pcUrl.Get(texts, col(cPcUrl));
            r.mobileUrl = m_mUrl.Get(texts, col(cMobileUrl));
            r.lowest = texts.Intern(col(cLowest));
            r.left = texts.Intern(col(cLeft));
            r.left3 = texts.Intern(col(cLeft3));
            r.pcRank = texts.Intern(col(cPcRank));
            r.mRank = texts.Intern(col(cMRank));
            if (smart) {
                r.tag = texts.Intern(col(cTag));
                r.strategy = texts.Intern(col(cStrategy));
            }
            // NULL reads 0.
            r.rate = sqlite3_column_double(st, cRate) / 100.0;  // stored as a percentage
            const double bid = sqlite3_column_double(st, cBid);
            r.curBid = bid > 0 ? bid : sqlite3_column_double(st, cGroupPrice);  // 0: the keyword uses its group's bid
            const double org = sqlite3_column_double(st, cOrgBid);
            r.orgBid = org > 0 ? org : r.curBid;
        }
        return m_done;
    }

private:
    void Step() {
        const int rc = sqlite3_step(m_st.Handle());
        if (rc == SQLITE_ROW) return;
        m_done = true;
        if (rc == SQLITE_DONE) return;
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_reset(m_st.Handle());
        throw CppSQLite3Exception(rc, message);
    }

    const KeywordPageKind m_kind;
    sqlite3* const m_db;
    CppSQLite3Statement m_st;
    bool m_done = false;
    CodeTexts m_opt{&KeywordOptStatusText}, m_pc{&KeywordStatusText}, m_mobile{&MobileStatusText},
        m_match{&MatchTypeText};
    RunTexts m_plan{true}, m_group{true}, m_pcUrl{false}, m_mUrl{false}, m_planTable{true}, m_groupTable{true};
};

// --- page ------------------------------------------------------------------------------------

CKeywordPageLogic::CKeywordPageLogic(KeywordPageKind kind) : m_kind(kind) {}

CKeywordPageLogic::~CKeywordPageLogic() { CancelLoader(); }

void CKeywordPageLogic::SetFirstScreen(size_t rows) {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    m_firstScreen = rows;
}

void CKeywordPageLogic::SetLoadListener(std::function<void(int rows, bool complete)> listener) {
    std::lock_guard<std::mutex> g(m_listenerLock);
    m_listener = std::move(listener);
}

bool CKeywordPageLogic::Loading() const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    return m_partial;
}

void CKeywordPageLogic::WaitLoaded() {
    std::unique_lock<std::mutex> g(m_loaderLock);
    m_loaderDone.wait(g, [this] { return !m_loaderRunning; });
}

void CKeywordPageLogic::CancelLoader() {
    m_cancel = true;
    if (m_loader.joinable()) m_loader.join();
    m_cancel = false;
}

void CKeywordPageLogic::StopLoading() {
    CancelLoader();
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    m_reader.reset();
    if (m_partial) {
        // What was read stays, as a row set that searches never filter in memory.
        CompleteRows();
        m_truncated = true;
    }
}

void CKeywordPageLogic::ResetForAccount() {
    // A read still going belongs to the previous account.
    CancelLoader();
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    m_reader.reset();
    m_partial = false;
    m_truncated = false;
    m_filter = KeywordFilter{};
    m_readFilter = KeywordFilter{};
    m_shownFilter = KeywordFilter{};
    m_rows.clear();
    m_order.clear();
    m_position.clear();
    m_ids.Clear();
    m_texts = TextPool{};
    m_readDetails.clear();
    m_readPlanNames.clear();
    m_readGroupNames.clear();
    m_readOrder.clear();
    m_memoryFilterOk = false;
    // The previous account's connection must not answer for the new one.
    m_db.reset();
    m_dbPath.clear();
    m_dataVersion = -1;
    ++m_rowSets;
}

void CKeywordPageLogic::SetFilter(const KeywordFilter& filter) {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    m_filter = filter;
}

KeywordFilter CKeywordPageLogic::Filter() const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    return m_filter;
}

std::string CKeywordPageLogic::SortColumn() const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    return m_sortColumn;
}

std::string CKeywordPageLogic::SortDirection() const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    return m_sortDirection;
}

bool CKeywordPageLogic::IsMemorySort(const std::string& column) const { return column.rfind("SPECIALFIELD", 0) == 0; }

bool CKeywordPageLogic::Load(const std::string& dbPath, const std::string& sortColumn, const std::string& direction,
                             std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (dbPath.empty()) return true;
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    const auto& cols = Columns();

    // The column name is pasted into the statement: only the page's own names are accepted.
    int memoryColumn = -1;
    if (!sortColumn.empty()) {
        if (IsMemorySort(sortColumn)) {
            char* end = nullptr;
            const char* digits = sortColumn.c_str() + std::strlen("SPECIALFIELD-");
            long idx = sortColumn.size() > 13 ? std::strtol(digits, &end, 10) : -1;
            if (idx < 0 || idx >= static_cast<long>(cols.size()) || !end || *end ||
                cols[static_cast<size_t>(idx)].sort != S::Memory)
                return fail("排序列有误：" + sortColumn);
            memoryColumn = static_cast<int>(idx);
        } else {
            bool known = sortColumn == "id";
            for (const KeywordColumn& c : cols) known = known || (c.sort == S::Database && sortColumn == c.dbColumn);
            if (!known) return fail("排序列有误：" + sortColumn);
        }
    }
    if (!direction.empty() && direction != "ASC" && direction != "DESC") return fail("排序方向有误：" + direction);

    if (!sortColumn.empty()) m_sortColumn = sortColumn;
    if (!direction.empty()) m_sortDirection = direction;
    if (memoryColumn >= 0) {
        // Rows still arriving are sorted once they are all in.
        if (!m_partial) SortInMemory(memoryColumn, m_sortDirection == "DESC");
        return true;
    }
    if (m_kind == KeywordPageKind::Smart && !m_filter.Chosen()) return true;
    if (m_sortColumn.empty()) m_sortColumn = "id";
    if (m_sortDirection.empty()) m_sortDirection = "DESC";
    if (FilterInMemory(dbPath)) return true;
    return ReadRows(dbPath, m_firstScreen, true, error);
}

bool CKeywordPageLogic::LoadFirstRows(const std::string& dbPath, const std::string& sortColumn,
                                      const std::string& direction, size_t rows, std::string* error) {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    const auto& cols = Columns();
    bool known = sortColumn == "id";
    for (const KeywordColumn& c : cols) known = known || (c.sort == S::Database && sortColumn == c.dbColumn);
    if (!known) {
        if (error) *error = "排序列有误：" + sortColumn;
        return false;
    }
    if (direction != "ASC" && direction != "DESC") {
        if (error) *error = "排序方向有误：" + direction;
        return false;
    }
    m_sortColumn = sortColumn;
    m_sortDirection = direction;
    if (m_kind == KeywordPageKind::Smart && !m_filter.Chosen()) return true;
    if (!ReadRows(dbPath, std::max<size_t>(rows, 1), false, error)) return false;
    if (m_partial) {
        // Nothing follows: what was read is the whole row set, without the rest.
        m_reader.reset();
        CompleteRows();
        m_memoryFilterOk = false;
        m_truncated = true;
    }
    return true;
}

int64_t CKeywordPageLogic::CountRows(const std::string& dbPath, std::string* error) const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    BoundSql query = KeywordPageQuery(m_kind, m_filter, "id", "DESC");
    const size_t order = query.sql.rfind(" ORDER BY ");
    if (order != std::string::npos) query.sql.resize(order);
    const size_t from = query.sql.find(" FROM `word`");
    query.sql = "SELECT count(*)" + query.sql.substr(from);
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        CppSQLite3Statement st = db.CompileStatement(query.sql);
        st.BindValues(query.values);
        CppSQLite3Query q = st.ExecuteQuery();
        return q.eof() ? 0 : q.getInt64Field(0);
    } catch (const CppSQLite3Exception& e) {
        if (error) *error = e.ErrorMessage();
        return -1;
    }
}

bool CKeywordPageLogic::ReadRows(const std::string& dbPath, size_t firstRows, bool background, std::string* error) {
    // A load still under way reads rows of another filter or order.
    CancelLoader();
    RowSet set;
    int64_t dataVersion = -1;
    std::unique_ptr<RowReader> reader;
    bool done = false;
    try {
        if (!m_db || m_dbPath != dbPath) {
            m_db.reset();
            m_dbPath.clear();
            auto db = std::make_unique<CppSQLite3DB>();
            db->Open(dbPath);
            m_db = std::move(db);
            m_dbPath = dbPath;
        }
        // Taken before the rows: a write between the two only makes the next filter read again.
        dataVersion = m_db->ExecuteScalar("PRAGMA data_version;");
        // Room for every row the read will bring, so a million rows are not copied again and again
        // as the containers double: a reload usually holds about as many rows as the last load, and
        // the smart page's whole account at most as many as the keyword table's largest rowid.
        size_t expected = m_rows.size();
        if (m_kind == KeywordPageKind::Smart && KeywordFilterCondition(m_kind, m_filter).sql.empty())
            expected = static_cast<size_t>(
                std::max<int64_t>(0, m_db->ExecuteQuery("SELECT max(rowid) FROM `word`;").getInt64Field(0)));
        if (!background && firstRows) expected = std::min(expected, firstRows);
        ReserveLarge(set.rows, expected);
        ReserveLarge(set.readDetails, expected);
        ReserveLarge(set.readPlanNames, expected);
        ReserveLarge(set.readGroupNames, expected);
        ReserveLarge(m_order, expected);
        const BoundSql query = KeywordPageQuery(m_kind, m_filter, m_sortColumn, m_sortDirection,
                                                WalkIds(*m_db, m_kind, m_filter, m_sortColumn));
        reader = std::make_unique<RowReader>(*m_db, query, m_kind);
        done = reader->Read(firstRows, set);
    } catch (const CppSQLite3Exception& e) {
        if (error) *error = e.ErrorMessage();
        reader.reset();
        if (m_partial) {
            m_reader.reset();
            CompleteRows();
            m_truncated = true;
        }
        return false;
    }

    ++m_loads;
    ++m_rowSets;
    m_truncated = false;
    m_readNulls = false;
    KeepRows(std::move(set));
    m_readFilter = m_filter;
    m_shownFilter = m_filter;
    m_readOrder = IsMemorySort(m_sortColumn) ? "id DESC" : m_sortColumn + " " + m_sortDirection;
    m_dataVersion = dataVersion;
    m_pendingUpdates.clear();
    m_pendingTags.clear();
    m_order.resize(m_rows.size());
    for (uint32_t i = 0; i < m_order.size(); ++i) m_order[i] = i;
    if (done) {
        reader.reset();
        CompleteRows();
        return true;
    }
    // The first screen is shown; the rest follows. Until it is in, the rows keep their read order.
    m_partial = true;
    m_ids.Clear();
    m_position.clear();
    m_reader = std::move(reader);
    if (background) {
        {
            std::lock_guard<std::mutex> g(m_loaderLock);
            m_loaderRunning = true;
        }
        m_loader = std::thread([this] { ReadRest(); });
    }
    return true;
}

CKeywordPageLogic::RowSet CKeywordPageLogic::LendRows() {
    // Built from the page's containers: a default RowSet would start a text pool of its own (a
    // cleared block of views) only to drop it, once per chunk of a background load.
    return RowSet{std::move(m_texts),         std::move(m_rows),           std::move(m_readDetails),
                  std::move(m_readPlanNames), std::move(m_readGroupNames), false};
}

void CKeywordPageLogic::KeepRows(RowSet&& set) {
    m_texts = std::move(set.texts);
    m_rows = std::move(set.rows);
    m_readDetails = std::move(set.readDetails);
    m_readPlanNames = std::move(set.readPlanNames);
    m_readGroupNames = std::move(set.readGroupNames);
    m_readNulls = m_readNulls || set.nulls;
}

void CKeywordPageLogic::ReadRest() {
    LowerWorkerThreadPriority();
    auto last = std::chrono::steady_clock::now();
    bool complete = false;
    int rows = 0;
    std::string failure;
    while (!m_cancel && !complete) {
        std::unique_lock<std::recursive_timed_mutex> g(m_lock, std::defer_lock);
        // The window may hold the lock while it waits for this thread to stop.
        while (!g.try_lock_for(std::chrono::milliseconds(5)))
            if (m_cancel) break;
        if (!g.owns_lock()) break;
        if (!m_reader) break;
        {
            RowSet set = LendRows();
            const size_t before = set.rows.size();
            bool done = false;
            try {
                done = m_reader->Read(kLoadChunkRows, set);
            } catch (const CppSQLite3Exception& e) {
                failure = e.ErrorMessage();
                done = true;
            }
            KeepRows(std::move(set));
            for (size_t i = before; i < m_rows.size(); ++i) m_order.push_back(static_cast<uint32_t>(i));
            if (done) {
                m_reader.reset();
                // A read that failed half-way keeps what it has; searches read the database again.
                if (!failure.empty()) m_readNulls = true;
                CompleteRows();
                complete = true;
            }
            rows = static_cast<int>(m_order.size());
        }
        g.unlock();
        const auto now = std::chrono::steady_clock::now();
        if (complete || now - last >= kGrowthReportPeriod) {
            last = now;
            std::lock_guard<std::mutex> l(m_listenerLock);
            if (m_listener) m_listener(rows, complete);
        }
    }
    std::lock_guard<std::mutex> g(m_loaderLock);
    m_loaderRunning = false;
    m_loaderDone.notify_all();
}

void CKeywordPageLogic::CompleteRows() {
    m_partial = false;
    ShrinkLarge(m_rows);
    m_texts.ShrinkToFit();
    ShrinkLarge(m_readDetails);
    ShrinkLarge(m_readPlanNames);
    ShrinkLarge(m_readGroupNames);
    const bool unique = m_ids.Build(m_rows);
    m_memoryFilterOk = !m_readNulls && unique;
    ShrinkLarge(m_order);
    if (IsMemorySort(m_sortColumn)) {
        const bool reorder = m_order.size() > m_firstScreen && m_firstScreen > 0;
        int idx = std::atoi(m_sortColumn.c_str() + std::strlen("SPECIALFIELD-"));
        SortInMemory(idx, m_sortDirection == "DESC");
        // Rows shown while they arrived moved: the view takes them again.
        if (reorder) ++m_rowSets;
    } else {
        RebuildPositions();
    }
    // Row updates and tags that came while the rows were arriving.
    std::vector<STRUCT_UPDATE_LISTITEM> updates;
    updates.swap(m_pendingUpdates);
    if (!updates.empty()) ApplyUpdatesLocked(updates);
    std::vector<std::pair<std::vector<std::string>, std::string>> tags;
    tags.swap(m_pendingTags);
    for (const auto& [ids, tag] : tags) SetTagLocked(ids, tag);
}

void CKeywordPageLogic::RebuildPositions() {
    if (m_position.capacity() > m_rows.size() + m_rows.size() / 8) std::vector<uint32_t>().swap(m_position);
    ReserveLarge(m_position, m_rows.size());
    m_position.assign(m_rows.size(), kHidden);
    for (uint32_t row = 0; row < m_order.size(); ++row) m_position[m_order[row]] = row;
}

// A filter change over the rows already read, when they hold every row the new filter keeps and
// nobody wrote to the database since: a name search scans the names without a LIKE over the whole
// table. Keeps the order a query would give (rows read in the same order, then the same stable sort).
bool CKeywordPageLogic::FilterInMemory(const std::string& dbPath) {
    if (m_partial || m_truncated) return false;
    if (!m_memoryFilterOk || !m_db || m_dbPath != dbPath || m_filter == m_shownFilter) return false;
    if (m_readOrder != (IsMemorySort(m_sortColumn) ? "id DESC" : m_sortColumn + " " + m_sortDirection)) return false;
    if (!SameSelection(m_kind, m_readFilter, m_filter) || !Narrows(m_kind, m_readFilter, m_filter)) return false;
    if (m_kind == KeywordPageKind::Smart && !SearchInMemory(m_filter)) return false;
    try {
        if (m_db->ExecuteScalar("PRAGMA data_version;") != m_dataVersion) return false;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    const MemoryFilter f(m_kind, m_filter);
    std::vector<uint32_t> order;
    order.reserve(m_rows.size());
    std::string lowered, loweredTarget;
    for (uint32_t i = 0; i < m_rows.size(); ++i) {
        const MemoryFilter::Row row{m_texts.Get(m_rows[i].name), m_texts.Get(m_readDetails[i]),
                                    m_texts.Get(m_readPlanNames[i]), m_texts.Get(m_readGroupNames[i])};
        if (f.Keeps(row, lowered, loweredTarget)) order.push_back(i);
    }
    m_order = std::move(order);
    m_order.shrink_to_fit();
    m_shownFilter = m_filter;
    ++m_rowSets;
    if (IsMemorySort(m_sortColumn)) {
        int idx = std::atoi(m_sortColumn.c_str() + std::strlen("SPECIALFIELD-"));
        SortInMemory(idx, m_sortDirection == "DESC");
    } else {
        RebuildPositions();
    }
    return true;
}

uint64_t CKeywordPageLogic::DatabaseLoads() const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    return m_loads;
}

void CKeywordPageLogic::SortInMemory(int column, bool descending) {
    const KeywordField field = Columns()[static_cast<size_t>(column)].field;
    const size_t n = m_rows.size();
    // One small integer key per row, computed once (texts and price texts once per distinct
    // text), then a stable radix sort of the shown order: rows that compare equal keep the order
    // they had, and no comparison reads a text or a row.
    std::vector<uint32_t> key(n);
    using K = RowField::Kind;
    const K kind = FieldOf(STRUCT_SMARTLIST{}, field).kind;
    if (kind == K::Money || kind == K::Change) {
        std::vector<int64_t> fen(n);
        for (size_t i = 0; i < n; ++i) {
            const RowField v = FieldOf(m_rows[i], field);
            fen[i] = kind == K::Change ? Fen(v.current) - Fen(v.value) : Fen(v.value);
        }
        RankKeys(fen, key);
    } else {
        // The texts the rows use, each once.
        std::vector<uint32_t> rankOf(m_texts.Count(), UINT32_MAX);
        std::vector<TextPool::Id> distinct;
        for (const STRUCT_SMARTLIST& r : m_rows) {
            const TextPool::Id id = FieldOf(r, field).text;
            if (rankOf[id] == UINT32_MAX) {
                rankOf[id] = 0;
                distinct.push_back(id);
            }
        }
        if (kind == K::RankText) {
            RankTexts(distinct, rankOf, [&](TextPool::Id id) { return RankSortKey(m_texts.Get(id)); });
        } else if (kind == K::PriceText) {
            RankTexts(distinct, rankOf, [&](TextPool::Id id) {
                const double v = std::strtod(std::string(m_texts.Get(id)).c_str(), nullptr);  // "" reads 0
                return std::isnan(v) ? 0.0 : v;
            });
        } else {
            // Byte by byte (string_view compares as unsigned bytes).
            RankTexts(distinct, rankOf, [&](TextPool::Id id) { return m_texts.Get(id); });
        }
        for (size_t i = 0; i < n; ++i) key[i] = rankOf[FieldOf(m_rows[i], field).text];
    }
    if (descending) {
        const uint32_t top = n ? *std::max_element(key.begin(), key.end()) : 0;
        for (uint32_t& k : key) k = top - k;
    }
    StableSortByKey(m_order, key);
    RebuildPositions();
}

bool CKeywordPageLogic::HeaderClick(const std::string& dbPath, int column, bool descending,
                                    std::vector<uint8_t>* checks, std::string* error) {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    const auto& cols = Columns();
    if (column < 0 || column >= static_cast<int>(cols.size())) return true;
    const KeywordColumn& c = cols[static_cast<size_t>(column)];
    const std::string dir = descending ? "DESC" : "ASC";
    if (c.sort == S::None) return true;
    if (c.sort == S::Database) {
        const uint64_t loads = m_loads;
        bool ok = Load(dbPath, c.dbColumn, dir, error);
        if (ok && checks && m_loads != loads) checks->assign(m_order.size(), 0);  // reloaded rows come unticked
        return ok;
    }
    if (m_partial) {
        // Sorted once every row is in; the ticks stay where they are until then.
        return Load(dbPath, "SPECIALFIELD-" + std::to_string(column), dir, error);
    }
    // Ticks follow their rows through the re-sort.
    std::vector<uint8_t> ticked;
    if (checks) {
        ticked.assign(m_rows.size(), 0);
        for (size_t row = 0; row < m_order.size() && row < checks->size(); ++row) ticked[m_order[row]] = (*checks)[row];
    }
    if (!Load(dbPath, "SPECIALFIELD-" + std::to_string(column), dir, error)) return false;
    if (checks) {
        checks->assign(m_order.size(), 0);
        for (size_t row = 0; row < m_order.size(); ++row) (*checks)[row] = ticked[m_order[row]];
    }
    return true;
}

uint64_t CKeywordPageLogic::LoadCount() const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    return m_rowSets;
}

int CKeywordPageLogic::RowCount() const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    return static_cast<int>(m_order.size());
}

std::string CKeywordPageLogic::Text(TextPool::Id id) const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    return std::string(m_texts.Get(id));
}

bool CKeywordPageLogic::RowAt(int row, STRUCT_SMARTLIST* out) const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    if (row < 0 || row >= static_cast<int>(m_order.size())) return false;
    *out = m_rows[m_order[static_cast<size_t>(row)]];
    return true;
}

std::string CKeywordPageLogic::CellText(int row, int column) const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    if (row < 0 || row >= static_cast<int>(m_order.size()) || column < 0 || column >= ColumnCount()) return {};
    return CellTextLocked(m_rows[m_order[static_cast<size_t>(row)]], row, column);
}

std::string CKeywordPageLogic::CellTextLocked(const STRUCT_SMARTLIST& r, int row, int column) const {
    const RowField v = FieldOf(r, Columns()[static_cast<size_t>(column)].field);
    switch (v.kind) {
        case RowField::Kind::Empty:
            return {};
        case RowField::Kind::RowNumber:
            return std::to_string(row + 1);
        case RowField::Kind::Text:
        case RowField::Kind::RankText:
            return std::string(m_texts.Get(v.text));
        case RowField::Kind::PriceText:
            return PriceText(m_texts.Get(v.text));
        case RowField::Kind::Money:
            return MoneyText(v.value);
        case RowField::Kind::Change:
            return ChangeText(v.value, v.current);
    }
    return {};
}

int CKeywordPageLogic::FindRowLocked(int64_t id) const {
    if (m_partial) return -1;  // no index while rows are arriving
    const uint32_t i = m_ids.Find(m_rows, id);
    if (i == RowIdIndex::kNone) return -1;
    const uint32_t row = m_position[i];
    return row == kHidden ? -1 : static_cast<int>(row);
}

bool CKeywordPageLogic::LocateLocked(const std::string& id, uint32_t* index, int* row) const {
    if (m_partial || id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return false;
    *index = m_ids.Find(m_rows, LeadingInteger(id.c_str()));
    if (*index == RowIdIndex::kNone) return false;
    *row = m_position[*index] == kHidden ? -1 : static_cast<int>(m_position[*index]);
    return true;
}

int CKeywordPageLogic::FindRow(int64_t id) const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    return FindRowLocked(id);
}

int CKeywordPageLogic::FindRow(const std::string& id) const {
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return -1;
    return FindRow(LeadingInteger(id.c_str()));
}

std::vector<int64_t> CKeywordPageLogic::RowIds(int first) const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    std::vector<int64_t> ids;
    if (first < 0 || static_cast<size_t>(first) >= m_order.size()) return ids;
    ids.reserve(m_order.size() - static_cast<size_t>(first));
    for (size_t row = static_cast<size_t>(first); row < m_order.size(); ++row) ids.push_back(m_rows[m_order[row]].id);
    return ids;
}

std::vector<int> CKeywordPageLogic::ApplyUpdates(const std::vector<STRUCT_UPDATE_LISTITEM>& items) {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    if (m_partial) {
        // Applied once every row is in; the view takes all rows again then.
        m_pendingUpdates.insert(m_pendingUpdates.end(), items.begin(), items.end());
        return {};
    }
    return ApplyUpdatesLocked(items);
}

std::vector<int> CKeywordPageLogic::ApplyUpdatesLocked(const std::vector<STRUCT_UPDATE_LISTITEM>& items) {
    std::vector<int> changed;
    changed.reserve(items.size());
    for (const STRUCT_UPDATE_LISTITEM& item : items) {
        uint32_t index = 0;
        int row = -1;
        if (!LocateLocked(item.wordId, &index, &row) || row < 0) continue;
        STRUCT_SMARTLIST& r = m_rows[index];
        if (item.hasStatus) r.details = m_texts.Intern(item.status);
        if (item.rankDevice == 1) r.pcRank = m_texts.Intern(item.rankText);
        if (item.rankDevice == 2) r.mRank = m_texts.Intern(item.rankText);
        if (item.hasBid && item.rankDevice == 0 && std::llround(item.bid * 100) != std::llround(r.curBid * 100)) {
            // The ranks were measured at the old bid: they stay, marked as not current.
            r.pcRank = m_texts.Intern(StaleRankText(std::string(m_texts.Get(r.pcRank))));
            r.mRank = m_texts.Intern(StaleRankText(std::string(m_texts.Get(r.mRank))));
        }
        if (item.hasBid) r.curBid = item.bid;
        // A record without texts still asks for a repaint of its row (result codes).
        changed.push_back(row);
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

std::vector<int> CKeywordPageLogic::SetTag(const std::vector<std::string>& ids, const std::string& tag) {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    if (m_kind != KeywordPageKind::Smart) return {};
    if (m_partial) {
        m_pendingTags.emplace_back(ids, tag);
        return {};
    }
    return SetTagLocked(ids, tag);
}

std::vector<int> CKeywordPageLogic::SetTagLocked(const std::vector<std::string>& ids, const std::string& tag) {
    std::vector<int> changed;
    TextPool::Id t = m_texts.Intern(tag);
    for (const std::string& id : ids) {
        uint32_t index = 0;
        int row = -1;
        if (!LocateLocked(id, &index, &row) || row < 0) continue;
        m_rows[index].tag = t;
        changed.push_back(row);
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

std::string CKeywordPageLogic::RowCounterText(const std::vector<uint8_t>& checks) const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    size_t ticked = 0;
    for (size_t row = 0; row < checks.size() && row < m_order.size(); ++row) ticked += checks[row] ? 1 : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%zu/%zu", ticked, m_order.size());
    return buf;
}

std::vector<std::string> CKeywordPageLogic::CheckedIds(const std::vector<uint8_t>& checks) const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    std::vector<std::string> ids;
    for (size_t row = 0; row < checks.size() && row < m_order.size(); ++row)
        if (checks[row]) ids.push_back(std::to_string(m_rows[m_order[row]].id));
    return ids;
}

bool CKeywordPageLogic::CopyWordsText(const std::vector<uint8_t>& checks, std::string* text,
                                      std::string* message) const {
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    text->clear();
    bool any = false;
    for (size_t row = 0; row < checks.size() && row < m_order.size(); ++row) {
        if (!checks[row]) continue;
        // One name per line; a comma inside a name stays in its line.
        if (any) *text += "\r\n";
        *text += m_texts.Get(m_rows[m_order[row]].name);
        any = true;
    }
    if (!any) {
        *message = "请先选择要复制的关键词！";
        return false;
    }
    return true;
}

bool CKeywordPageLogic::CopyCell(int row, int column, std::string* text, std::string* notice) const {
    *text = CellText(row, column);
    if (text->empty()) return false;
    *notice = "已复制 " + *text;
    return true;
}

std::string CKeywordPageLogic::ContextMenuRequest(int row, int column) {
    return "row=" + std::to_string(row) + "&col=" + std::to_string(column);
}

bool CKeywordPageLogic::BidLogKeyword(const std::string& link, STRUCT_TJLOG_KEYWORD* out, std::string* message) const {
    if (link.empty()) {
        *message = "获取不到关键词！";
        return false;
    }
    int row = -1;
    size_t pos = 0;
    while (pos <= link.size()) {
        size_t amp = link.find('&', pos);
        std::string part = link.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (part.rfind("row", 0) == 0) {
            size_t eq = part.find('=');
            std::string digits = eq == std::string::npos ? "" : part.substr(eq + 1);
            if (!digits.empty() && digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos)
                row = std::atoi(digits.c_str());
            break;
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    std::lock_guard<std::recursive_timed_mutex> g(m_lock);
    if (row < 0 || row >= static_cast<int>(m_order.size())) {
        *message = "获取不到关键词2！";
        return false;
    }
    const STRUCT_SMARTLIST& r = m_rows[m_order[static_cast<size_t>(row)]];
    out->wordId = std::to_string(r.id);
    out->word = std::string(m_texts.Get(r.name));
    out->strategy = std::string(m_texts.Get(r.strategy));
    return true;
}

}  // namespace kav
