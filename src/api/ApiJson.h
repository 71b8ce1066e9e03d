// Reading the reply members of the 360 API: ids and numbers arrive either as JSON numbers or as
// JSON strings holding the number.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kav {

// A non-negative integer number, or a string of decimal digits (base 10).
bool JsonId(const rapidjson::Value& v, uint64_t* out);
// A number, or a string holding a number.
bool JsonNumber(const rapidjson::Value& v, double* out);
// A number (or numeric string) as fixed text with six decimals ("1.500000"); other texts as they are.
std::string JsonAmountText(const rapidjson::Value& v);
// A small integer (or numeric string) as unsigned decimal text; other texts as they are.
std::string JsonUIntText(const rapidjson::Value& v);

// The "failKeywordIds" member of a keyword-update reply: a JSON text that holds an array of ids.
// False when the reply is not JSON, lacks the member, or the member is empty or no array.
bool ParseFailKeywordIds(const std::string& reply, std::vector<uint64_t>* failed);

// The "keywordList" member of a keyword-details reply: each keyword's id and bid ("price").
// False when the reply is not JSON or lacks the list; keywords without both are left out.
bool ParseKeywordPrices(const std::string& reply, std::map<uint64_t, double>* prices);

// A sign-in reply: NotJson (not a JSON object), Failure (a "failures" member; *message is the
// first failure's "message", else "登录发生错误"), or Token (*token is "accessToken", empty when absent).
enum class LoginReply { NotJson, Failure, Token };
LoginReply ReadLoginReply(const std::string& reply, std::string* token, std::string* message);

}  // namespace kav
