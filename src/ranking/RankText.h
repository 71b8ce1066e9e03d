// Rank of an ad on the results page (side + position) and its short text notation, shared by the
// rank query, the bid decision, the engines and the logs.
#pragma once

#include <string>

// Sides as the pages show them (UTF-8).
inline constexpr const char* kSideLeft = "左侧";    // computer, left area (also the bottom area)
inline constexpr const char* kSideRight = "右侧";   // computer, right area
inline constexpr const char* kSideTop = "顶部";     // mobile, top area
inline constexpr const char* kSideBottom = "底部";  // mobile, bottom area
inline constexpr const char* kNotOnFirstPage = "不在首页";

// One rank: an empty side or a position of 0 or less means "not on the first page".
struct STRUCT_RANK {
    std::string side;
    int position = 0;

    bool OnPage() const { return !side.empty() && position > 0; }
    bool operator==(const STRUCT_RANK&) const = default;
};

// One observed rank as the query delivers it; the two spare texts stay empty.
struct STRUCT_RANKING_INFO {
    std::string spare1;
    std::string spare2;
    std::string side;
    int position = 0;
};

namespace kav {

// "%s[%d]" of side and position; "不在首页" when the rank is not on the page. Used for the
// `pcranking`/`mranking`/`tjorgranking` columns and the log rows.
std::string RankText(const STRUCT_RANK& rank);
std::string RankText(const std::string& side, int position);

// A rank measured at a bid that has changed since: the text with this mark says it is not current.
inline constexpr const char* kRankBeforeChange = "（改价前）";
// TEXT marked as measured before the last bid change; empty and already marked texts stay.
inline std::string StaleRankText(const std::string& text) {
    const std::string mark = kRankBeforeChange;
    if (text.empty() || (text.size() >= mark.size() && text.compare(text.size() - mark.size(), mark.size(), mark) == 0))
        return text;
    return text + mark;
}

}  // namespace kav
