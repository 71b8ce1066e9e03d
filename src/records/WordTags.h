// Keyword tags ("关键词分组"): one tag per keyword in `word`.`wordtag`, kept in `wordtag` so that
// it survives the replacement of the keywords by a download. Set, remove, rename and delete, each
// in one transaction, with the page's messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kav {

// Root of the tag tree.
inline constexpr const char* kTagTreeRoot = "所有分组";

struct WordTagCount {
    std::string tag;
    int64_t keywords = 0;
};

// The known tags, ascending. Throws CppSQLite3Exception on database errors.
std::vector<std::string> ListWordTags(const std::string& dbPath);
// The known tags with the number of keywords that carry each.
std::vector<WordTagCount> ListWordTagCounts(const std::string& dbPath);

// The window's tip: "<f 4><c %s>将对选中的<c %s> %d </c>个词进行设置分组</c></f>".
std::string SetWordTagTip(const std::string& textColor, const std::string& countColor, int count);
// The question before removing: "将删除选中的<c #DC4B38> %d </c>个关键词的分组，确定继续吗？".
std::string RemoveWordTagsQuestion(int count);

// Each returns false with the message to show in *MESSAGE ("" path: no account started). On
// failure nothing is changed. Ids that are not keywords of the account are refused.
//
// TAG on keywords IDS (replacing a tag they carry): "关键词分组设置成功！".
bool SetWordTag(const std::string& dbPath, const std::string& tag, const std::vector<std::string>& ids,
                std::string* message);
// A tag that no keyword carries yet, on IDS: "分组【%s】已存在！" when it does.
bool CreateWordTag(const std::string& dbPath, const std::string& tag, const std::vector<std::string>& ids,
                   std::string* message);
// Removes the tags of IDS (keywords without a tag included): "删除分组成功！".
bool RemoveWordTags(const std::string& dbPath, const std::vector<std::string>& ids, std::string* message);
// Every keyword tagged FROM gets TO (an existing TO takes them in). *CHANGED: keywords renamed.
bool RenameWordTag(const std::string& dbPath, const std::string& from, const std::string& to, std::string* message,
                   int* changed = nullptr);
// Every keyword tagged TAG loses it.
bool DeleteWordTag(const std::string& dbPath, const std::string& tag, std::string* message, int* changed = nullptr);

}  // namespace kav
