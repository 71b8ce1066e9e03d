/*
 * Formats a rank as its side plus a bracketed position, for example "右侧[3]", or as the
 * not-on-first-page text when either part is missing.
 */
#include "ranking/RankText.h"

namespace kav {

std::string RankText(const std::string& side, int position) {
    if (side.empty() || position <= 0) return kNotOnFirstPage;
    return side + "[" + std::to_string(position) + "]";
}

std::string RankText(const STRUCT_RANK& rank) { return RankText(rank.side, rank.position); }

}  // namespace kav
