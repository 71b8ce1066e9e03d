// The platform's region directory (code <-> name, parent codes) and the region choices of the
// rank query. Each map keeps the first value inserted under a key.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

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

// Names of KNOWN close to NAME (the user's typing): those that contain it or that it contains, then
// those within one character's edit (two for names of four or more characters), at most MAX, best first.
std::vector<std::string> CloseRegionNames(const std::string& name, const std::vector<std::string>& known,
                                          size_t max = 5);
// "未知地域：北京；相近的地域：北京市" (or "未知地域：X" without suggestions).
std::string UnknownRegionText(const std::string& name, const std::vector<std::string>& suggestions);
// Every province, city and rank-query region name of the signed-in account's directory, provinces
// first, in code order; empty when the directory could not be built.
std::vector<std::string> KnownRegionNames();
inline constexpr const char* kMsgNoRegionDirectory = "无法获取地域列表，请稍后重试！";

// Leading and trailing blanks (space, tab, CR, LF) removed.
std::string TrimBlanks(const std::string& s);

}  // namespace kav
