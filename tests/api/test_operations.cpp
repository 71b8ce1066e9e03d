// Every operation as its request reaches a loopback server: path, headers and form fields.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <ctime>
#include <functional>
#include <numeric>

#include "api/ApiFixture.h"

namespace kav::test {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One operation. call wraps the API method and returns its result, and lambdas that pass an id or
// keyword vector also require that vector to be emptied. fields is the decoded form body in order,
// and failMessage is the error text expected once every attempt fails.
struct OperationCase {
    const char* name;
    std::function<bool(CApiManager&, std::string&)> call;
    const char* path;
    Fields fields;  // in order, decoded
    const char* failMessage;
};

// Turns a braced list into a named vector, because the methods take the vector by reference and
// empty it.
std::vector<uint64_t> Ids(std::initializer_list<uint64_t> l) { return l; }

std::vector<OperationCase> Cases() {
    return {
        {"GetAccountInfo",
         [](CApiManager& a, std::string& r) { return a.GetAccountInfo(r); },
         "/uc/account/getInfo",
         {{"format", "json"}},
         "账户信息接口请求失败！"},
        {"GetCampaignIdList",
         [](CApiManager& a, std::string& r) { return a.GetCampaignIdList(r); },
         "/dianjing/account/getCampaignIdList",
         {{"format", "json"}},
         "获取计划ID列表接口请求失败！"},
        {"GetCampaignInfoByIdList",
         [](CApiManager& a, std::string& r) {
             // The largest uint64_t value checks that an id is written as full unsigned decimal in
             // the JSON list.
             auto ids = Ids({1001, 18446744073709551615ull});
             bool ok = a.GetCampaignInfoByIdList(ids, r);
             return ok && ids.empty();
         },
         "/dianjing/campaign/getInfoByIdList",
         {{"format", "json"}, {"idList", "[1001,18446744073709551615]"}},
         "获取计划详情接口请求失败！"},
        {"GetGroupIdListByCampaignId",
         [](CApiManager& a, std::string& r) { return a.GetGroupIdListByCampaignId(42, r); },
         "/dianjing/group/getIdListByCampaignId",
         {{"format", "json"}, {"campaignId", "42"}, {"status", ""}, {"fromTime", ""}},
         "获取计划详情接口请求失败！"},
        {"GetGroupInfoByIdList",
         [](CApiManager& a, std::string& r) {
             auto ids = Ids({7});
             return a.GetGroupInfoByIdList(ids, r) && ids.empty();
         },
         "/dianjing/group/getInfoByIdList",
         {{"format", "json"}, {"idList", "[7]"}},
         "获取推广组详情接口请求失败！"},
        {"GetKeywordIdListByGroupId",
         [](CApiManager& a, std::string& r) { return a.GetKeywordIdListByGroupId(9000000000ull, r); },
         "/dianjing/keyword/getIdListByGroupId",
         {{"format", "json"}, {"groupId", "9000000000"}, {"status", ""}, {"matchType", ""}},
         "获取计划详情接口请求失败！"},
        {"GetKeywordInfoByIdList",
         [](CApiManager& a, std::string& r) {
             auto ids = Ids({5, 6, 7});
             return a.GetKeywordInfoByIdList(ids, r) && ids.empty();
         },
         "/dianjing/keyword/getInfoByIdList",
         {{"format", "json"}, {"idList", "[5,6,7]"}},
         "获取关键词详情接口请求失败！"},
        {"UpdateKeywords",
         [](CApiManager& a, std::string& r) {
             // The members are taken in the order id, price, status, match type, as the expected
             // JSON shows. The price 0 is left out, while the pause status is sent.
             std::vector<KeywordUpdateFields> k = {{5001, 1.5, "", ""}, {5002, 0, "pause", ""}};
             return a.UpdateKeywords(k, r) && k.empty();
         },
         "/dianjing/keyword/update",
         {{"format", "json"}, {"keywords", R"([{"id":5001,"price":1.5},{"id":5002,"status":"pause"}])"}},
         "更新关键词信息接口请求失败！"},
        {"RealTimeQueryResult",
         [](CApiManager& a, std::string& r) { return a.RealTimeQueryResult("北京市", "鲜花 速递", "computer", r); },
         "/dianjing/tool/realTimeQueryResult",
         {{"format", "json"}, {"region", "北京市"}, {"queryInfo", "鲜花 速递"}, {"type", "computer"}},
         "获取推广实况数据接口请求失败！"},
        {"GetInvalidClickCount",
         [](CApiManager& a, std::string& r) { return a.GetInvalidClickCount("2026-01-01", "2026-01-15", "", r); },
         "/dianjing/report/invalidClickCount",
         {{"format", "json"}, {"startDate", "2026-01-01"}, {"endDate", "2026-01-15"}, {"type", "all"}},
         "获取无效点击报告总数接口请求失败！"},
        {"GetInvalidClick",
         [](CApiManager& a, std::string& r) { return a.GetInvalidClick("2026-01-01", "2026-01-15", "mobile", "", r); },
         "/dianjing/report/invalidClick",
         {{"format", "json"},
          {"startDate", "2026-01-01"},
          {"endDate", "2026-01-15"},
          {"type", "mobile"},
          {"page", "1"}},
         "获取无效点击报告列表接口请求失败！"},
        {"GetAccountDaily",
         [](CApiManager& a, std::string& r) { return a.GetAccountDaily("2026-02-01", "2026-02-14", "computer", r); },
         "/dianjing/report/accountDaily",
         {{"format", "json"}, {"startDate", "2026-02-01"}, {"endDate", "2026-02-14"}, {"type", "computer"}},
         "获取账户报告接口请求失败！"},
        {"GetCampaignNowCount",
         [](CApiManager& a, std::string& r) { return a.GetCampaignNowCount("", r); },
         "/dianjing/report/campaignNowCount",
         {{"format", "json"}, {"type", "all"}},
         "获取推广计划报告总数接口请求失败！"},
        {"GetCampaignNow",
         [](CApiManager& a, std::string& r) { return a.GetCampaignNow("mobile", "3", r); },
         "/dianjing/report/campaignNow",
         {{"format", "json"}, {"type", "mobile"}, {"page", "3"}},
         "获取推广计划报告列表接口请求失败！"},
        {"GetKeywordNowCount",
         [](CApiManager& a, std::string& r) { return a.GetKeywordNowCount("", "", "", r); },
         "/dianjing/report/keywordNowCount",
         {{"format", "json"}, {"level", "account"}, {"type", "all"}, {"idList", ""}},
         "获取关键词报告总数接口请求失败！"},
        {"GetKeywordNow",
         [](CApiManager& a, std::string& r) { return a.GetKeywordNow("plan", "computer", "[11,12]", "2", r); },
         "/dianjing/report/keywordNow",
         {{"format", "json"}, {"level", "plan"}, {"type", "computer"}, {"idList", "[11,12]"}, {"page", "2"}},
         "获取关键词报告列表接口请求失败！"},
    };
}

class OperationsTest : public ApiFixture {};

TEST_F(OperationsTest, EachOperationSendsItsPathHeadersAndFields) {
    // Signing in first makes every request below carry the token tok-1.
    ASSERT_TRUE(api().ClientLogin("user", "pass"));
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        server.Clear();
        server.Queue(c.path, 200, R"({"echo":"ok"})");
        // The reply starts as "stale" to prove that the call overwrites it.
        std::string reply = "stale";
        ASSERT_TRUE(c.call(api(), reply));
        EXPECT_EQ(reply, R"({"echo":"ok"})");
        auto seen = server.Requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, c.path);
        EXPECT_EQ(seen[0].apiKey, kTestApiKey);
        EXPECT_TRUE(seen[0].hasToken);
        EXPECT_EQ(seen[0].accessToken, "tok-1");
        EXPECT_EQ(seen[0].contentType, "application/x-www-form-urlencoded");
        EXPECT_EQ(DecodeForm(seen[0].body), c.fields) << seen[0].body;
    }
}

TEST_F(OperationsTest, EachOperationStoresItsMessageWhenEveryAttemptFails) {
    // With two attempts against a 503 default, each operation makes exactly two requests, clears
    // its reply and stores its own message.
    Settings::Instance().SetInt("api_attempts", 2);
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        server.Clear();
        server.Default(c.path, 503, R"({"echo":"busy"})");
        std::string reply = "stale";
        EXPECT_FALSE(c.call(api(), reply));
        EXPECT_EQ(reply, "");
        EXPECT_EQ(api().GetLastError(), c.failMessage);
        EXPECT_EQ(server.Count(c.path), 2u);
    }
}

// Without sign-in the request is still made and still carries the API key.
TEST_F(OperationsTest, BeforeSignInRequestsCarryAnEmptyAccessToken) {
    std::string reply;
    ASSERT_TRUE(api().GetAccountInfo(reply));
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // Sent as an empty header line, which the server library does not list.
    EXPECT_EQ(seen[0].accessToken, "");
    EXPECT_EQ(seen[0].apiKey, kTestApiKey);
}

TEST_F(OperationsTest, SpecialCharactersInValuesArriveIntact) {
    // The keyword embeds "&queryInfo=x": left unencoded, it would add a second queryInfo
    // parameter, so the count of 1 proves the value was encoded.
    const std::string keyword = "a&b=c+d%20e%鲜花&queryInfo=x";
    const std::string region = "内蒙古&自治区=";
    std::string reply;
    ASSERT_TRUE(api().RealTimeQueryResult(region, keyword, "mobile", reply));
    auto seen = server.Requests("/dianjing/tool/realTimeQueryResult");
    ASSERT_EQ(seen.size(), 1u);
    // Decoded by the server library, as a platform would.
    EXPECT_EQ(seen[0].params.count("queryInfo"), 1u);
    EXPECT_EQ(seen[0].params.find("queryInfo")->second, keyword);
    EXPECT_EQ(seen[0].params.find("region")->second, region);
    EXPECT_EQ(seen[0].params.find("type")->second, "mobile");
}

// Plans allow up to 99 ids, groups and keywords up to 999. Each limit is tried with 0, 1, the
// limit and the limit plus one. The empty list and the list one over the limit both fail without a
// request and with the over-limit message, and in every case the ids vector ends up empty.
TEST_F(OperationsTest, IdListLimitsAreCheckedBeforeSending) {
    struct Op {
        const char* name;
        const char* path;
        std::function<bool(std::vector<uint64_t>&, std::string&)> call;
        size_t limit;
        const char* message;
    };
    const std::vector<Op> ops = {
        {"plans", "/dianjing/campaign/getInfoByIdList",
         [](auto& ids, auto& r) { return api().GetCampaignInfoByIdList(ids, r); }, 99,
         "获取计划详情失败-参数个数超过限制！"},
        {"groups", "/dianjing/group/getInfoByIdList",
         [](auto& ids, auto& r) { return api().GetGroupInfoByIdList(ids, r); }, 999,
         "获取推广组详情失败-参数个数超过限制！"},
        {"keywords", "/dianjing/keyword/getInfoByIdList",
         [](auto& ids, auto& r) { return api().GetKeywordInfoByIdList(ids, r); }, 999,
         "获取关键词详情失败-参数个数超过限制！"},
    };
    for (const auto& op : ops) {
        for (size_t n : {size_t{0}, size_t{1}, op.limit, op.limit + 1}) {
            SCOPED_TRACE(std::string(op.name) + " x" + std::to_string(n));
            server.Clear();
            api().LastError().Clear();
            std::vector<uint64_t> ids(n);
            // The ids run from 1 to n, so the last element of the parsed list must equal n.
            std::iota(ids.begin(), ids.end(), uint64_t{1});
            std::string reply;
            const bool allowed = n >= 1 && n <= op.limit;
            EXPECT_EQ(op.call(ids, reply), allowed);
            EXPECT_TRUE(ids.empty());
            EXPECT_EQ(server.Count(op.path), allowed ? 1u : 0u);
            if (allowed) {
                auto fields = DecodeForm(server.Requests()[0].body);
                rapidjson::Document doc;
                // Field 1 is idList, right after format.
                doc.Parse(fields.at(1).second.c_str());
                ASSERT_TRUE(doc.IsArray());
                EXPECT_EQ(doc.Size(), n);
                EXPECT_EQ(doc[doc.Size() - 1].GetUint64(), n);
            } else {
                EXPECT_EQ(api().GetLastError(), op.message);
            }
        }
    }
}

TEST_F(OperationsTest, ZeroIdsAndBadQueryArgumentsAreRefusedWithoutRequest) {
    std::string reply;
    EXPECT_FALSE(api().GetGroupIdListByCampaignId(0, reply));
    EXPECT_EQ(api().GetLastError(), "获取推广组ID列表失败-参数错误！");
    EXPECT_FALSE(api().GetKeywordIdListByGroupId(0, reply));
    EXPECT_EQ(api().GetLastError(), "获取关键词ID列表失败-参数错误！");
    struct Q {
        const char* region;
        const char* word;
        const char* type;
    };
    // Each of these four argument sets leaves one of region, word or type empty or gives an
    // unaccepted type, and each is refused with the same message.
    for (const Q& q :
         {Q{"", "w", "mobile"}, Q{"北京市", "", "computer"}, Q{"北京市", "w", "pc"}, Q{"北京市", "w", ""}}) {
        api().LastError().Clear();
        EXPECT_FALSE(api().RealTimeQueryResult(q.region, q.word, q.type, reply));
        EXPECT_EQ(api().GetLastError(), "获取推广实况数据接口参数错误！");
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(OperationsTest, UpdateKeywordsBodyRules) {
    struct Case {
        const char* name;
        std::vector<KeywordUpdateFields> input;
        const char* keywords;  // sent value, or nullptr when nothing may be sent
    };
    // These cases show the rules. A price between 0.3 and 999.99 is sent, while 0.29 and 1000 are
    // dropped. A zero or negative price means no price. An id of 0 is skipped, and an entry with
    // nothing left to send is dropped. When no entry remains, the call fails without a request. A
    // price of 2 is written as 2.0.
    const std::vector<Case> cases = {
        {"price below range alone", {{11, 0.29, "", ""}}, nullptr},
        {"price at upper bound with status", {{12, 1000, "pause", ""}}, R"([{"id":12,"status":"pause"}])"},
        {"price bounds",
         {{13, 0.3, "", ""}, {14, 999.99, "", ""}},
         R"([{"id":13,"price":0.3},{"id":14,"price":999.99}])"},
        {"zero id skipped", {{0, 5, "enable", ""}, {15, 2, "", ""}}, R"([{"id":15,"price":2.0}])"},
        {"all members in order",
         {{16, 1.25, "enable", "exact"}},
         R"([{"id":16,"price":1.25,"status":"enable","matchType":"exact"}])"},
        {"match type without price", {{17, -1, "", "phrase"}}, R"([{"id":17,"matchType":"phrase"}])"},
        {"only zero ids", {{0, 1.5, "", ""}}, nullptr},
        {"negative price and no change", {{18, -3, "", ""}, {19, 0, "", ""}}, nullptr},
    };
    // Each case is copied because cases is const and UpdateKeywords empties the vector it is
    // given.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        server.Clear();
        api().LastError().Clear();
        std::string reply;
        const bool ok = api().UpdateKeywords(c.input, reply);
        EXPECT_TRUE(c.input.empty());
        if (!c.keywords) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(api().GetLastError(), "更新关键词信息失败-参数错误！");
            EXPECT_TRUE(server.Requests().empty());
            continue;
        }
        ASSERT_TRUE(ok);
        auto seen = server.Requests("/dianjing/keyword/update");
        ASSERT_EQ(seen.size(), 1u);
        auto fields = DecodeForm(seen[0].body);
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[1].first, "keywords");
        EXPECT_EQ(fields[1].second, c.keywords);
    }
}

TEST_F(OperationsTest, UpdateKeywordsCountLimit) {
    // 499 entries pass; 0 and 500 are both refused with the over-limit message.
    for (size_t n : {size_t{0}, size_t{499}, size_t{500}}) {
        SCOPED_TRACE(n);
        server.Clear();
        std::vector<KeywordUpdateFields> k;
        for (size_t i = 1; i <= n; ++i) k.push_back({i, 1.0, "", ""});
        std::string reply;
        EXPECT_EQ(api().UpdateKeywords(k, reply), n == 499) << api().GetLastError();
        EXPECT_EQ(server.Count("/dianjing/keyword/update"), n == 499 ? 1u : 0u);
        if (n != 499) {
            EXPECT_EQ(api().GetLastError(), "更新关键词信息失败-参数个数超过限制！");
        }
    }
}

TEST_F(OperationsTest, ReportDatesDefaultTogether) {
    // Either date missing replaces both with 15 days ago .. yesterday.
    std::string before1, before2, after1, after2;
    // The defaults are computed before and after the requests, and either value is accepted, so
    // that a date change in between cannot break the test.
    CApiManager::DefaultReportDates(std::time(nullptr), before1, before2);
    std::string reply;
    ASSERT_TRUE(api().GetAccountDaily("", "2020-01-31", "", reply));
    ASSERT_TRUE(api().GetInvalidClickCount("2020-01-01", "", "mobile", reply));
    CApiManager::DefaultReportDates(std::time(nullptr), after1, after2);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& s : seen) {
        auto f = DecodeForm(s.body);
        ASSERT_GE(f.size(), 3u);
        // Fields 1 and 2 are startDate and endDate.
        EXPECT_TRUE(f[1].second == before1 || f[1].second == after1) << f[1].second;
        EXPECT_TRUE(f[2].second == before2 || f[2].second == after2) << f[2].second;
    }
}

TEST(ReportDates, FifteenDaysAndOneDayBeforeInLocalTime) {
    // 2026-03-20 12:00 local time.
    std::tm tm{};
    // tm_year counts from 1900, giving 2026, and tm_mon is zero-based, giving March. tm_isdst -1
    // lets mktime decide daylight saving itself.
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 20;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::string start, end;
    CApiManager::DefaultReportDates(static_cast<int64_t>(std::mktime(&tm)), start, end);
    // 20 minus 15 days is the 5th, and minus one day is the 19th.
    EXPECT_EQ(start, "2026-03-05");
    EXPECT_EQ(end, "2026-03-19");
}

}  // namespace
}  // namespace kav::test
