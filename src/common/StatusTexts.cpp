/*
 * Turns the platform's status and match-type codes into the texts the lists show. Account status
 * is a numeric code mapped by a switch, with a fixed fallback text for any code not listed. Every
 * other kind is a string code looked up in its own table through Lookup, which yields an empty
 * string for an unknown code. Each table is a function-local static, built once on the first call
 * and shared by all later calls.
 */
#include "common/StatusTexts.h"

#include <map>

std::string AccountStatusText(int code) {
    switch (code) {
        case 0:
            return "等待审核";
        case 1:
            return "账户正常生效";
        case 2:
            return "余额不足";
        case -1:
            return "未填写信息";
        case -2:
            return "注册未充值";
        case -3:
            return "审核拒绝";
        case -4:
            return "账户已关闭";
        case -5:
            return "待分配";
        case -6:
            return "账户已注销";
        case -7:
            return "待销售确认";
        case -100:
            return "全部";
        default:
            return "未知状态";
    }
}

namespace {

// An exact, case-sensitive find, so "Enable" or " enable" gets "" rather than the text for
// "enable".
std::string Lookup(const std::map<std::string, std::string>& table, const std::string& key) {
    auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

}  // namespace

std::string PlanStatusText(const std::string& status) {
    static const std::map<std::string, std::string> t = {{"enable", "有效"}, {"pause", "暂停"}};
    return Lookup(t, status);
}

std::string KeywordOptStatusText(const std::string& optStatus) {
    static const std::map<std::string, std::string> t = {{"enabled", "启用"}, {"paused", "暂停"}};
    return Lookup(t, optStatus);
}

std::string KeywordStatusText(const std::string& status) {
    static const std::map<std::string, std::string> t = {{"pause", "暂停投放"}, {"enable", "有效"},
                                                         {"pending", "待审核"}, {"reject", "审核拒绝"},
                                                         {"delete", "已删除"},  {"ineffective", "搜索无效"}};
    return Lookup(t, status);
}

std::string MobileStatusText(const std::string& status) {
    static const std::map<std::string, std::string> t = {
        {"pending", "待审核"}, {"pass", "有效"}, {"reject", "审核拒绝"}, {"ineffective", "移动搜索无效"}};
    return Lookup(t, status);
}

std::string MatchTypeText(const std::string& matchType) {
    static const std::map<std::string, std::string> t = {
        {"exact", "精确"}, {"broad", "广泛"}, {"phrase", "普通短语"}, {"phrase_intelligence", "智能短语"}};
    return Lookup(t, matchType);
}
