// The platform's region directory (code <-> name, parent codes) and the region choices of the
// rank query. Each map keeps the first value inserted under a key.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace kav {

// Pseudo-codes of the two fixed rank-query choices.
inline constexpr const char* kRankRegionAll = "全部地域";
inline constexpr const char* kRankRegionCurrent = "当前地域";

class RegionDirectory {
public:
    void Clear();
    // Stores code -> name, name -> code and code -> parent; existing keys keep their value.
    void AddArea(const std::string& code, const std::string& name, const std::string& parent);
    void AddRankRegion(const std::string& name, const std::string& code);

    // Reads "area" of an area-list reply into the directory. On failure returns false with the
    // message in *err (parse error, no "area", "area" not an array). True when at least one area
    // is known afterwards.
    bool LoadAreaReply(const std::string& body, std::string* err);

    // Lookups take their argument as given (callers trim); "not found" is empty/false.
    bool IsAreaName(const std::string& name) const;
    bool IsRankRegion(const std::string& name) const;
    std::string AreaName(const std::string& code) const;
    std::string AreaCode(const std::string& name) const;
    std::string ParentCode(const std::string& code) const;
    bool FirstArea(std::string* code, std::string* name) const;                        // smallest code as text
    std::map<std::string, std::string> Children(const std::string& parentCode) const;  // code -> name
    std::map<std::string, std::string> RankRegions() const;                            // name -> code
    size_t AreaCount() const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_nameByCode;
    std::map<std::string, std::string> m_codeByName;
    std::map<std::string, std::string> m_parentByCode;
    std::map<std::string, std::string> m_rankRegions;
};

// Leading and trailing blanks (space, tab, CR, LF) removed.
std::string TrimBlanks(const std::string& s);

}  // namespace kav
