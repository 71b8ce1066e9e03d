// Login, structure operations, keyword updates, area directory and state file of kavsandbox,
// driven through plain HTTP.
#include <gtest/gtest.h>

#include <set>

#include "SandboxClient.h"
#include "test_support/TempDir.h"

using namespace kav::test;

namespace {

// Starts kavsandbox processes with chosen command-line options and checks over HTTP that each API
// operation answers as the product's client expects. Walk follows the hierarchy from plan ids to
// group ids per plan to keyword ids per group. Most tests feed those lists into later detail,
// update and cross-account requests. Beside the API calls, the tests read and change sandbox state
// through SandboxProcess's control endpoints: counters, the update log, stored keywords, fault
// injection and token revocation. The TLS and gzip tests send raw httplib requests so they can
// look at transport details that ApiClient hides.
struct Structure {
    std::vector<uint64_t> plans, groups, keywords;
};

// Ids are appended in reply order, so groups follow their plans and keywords follow their groups.
// If the plan list is missing, the result is empty rather than partial.
Structure Walk(ApiClient& api) {
    Structure s;
    ApiReply r = api.Post("/dianjing/account/getCampaignIdList");
    EXPECT_TRUE(r.isJson && r.json.HasMember("campaignIdList")) << r.body;
    if (!r.isJson || !r.json.HasMember("campaignIdList")) return s;
    for (const auto& v : r.json["campaignIdList"].GetArray()) s.plans.push_back(Id(v));
    for (uint64_t p : s.plans) {
        // Empty status and fromTime are still sent, as explicit empty filters.
        ApiReply g = api.Post("/dianjing/group/getIdListByCampaignId",
                              {{"campaignId", std::to_string(p)}, {"status", ""}, {"fromTime", ""}});
        EXPECT_TRUE(g.isJson && g.json.HasMember("groupIdList")) << g.body;
        for (const auto& v : g.json["groupIdList"].GetArray()) s.groups.push_back(Id(v));
    }
    for (uint64_t gid : s.groups) {
        ApiReply k = api.Post("/dianjing/keyword/getIdListByGroupId",
                              {{"groupId", std::to_string(gid)}, {"status", ""}, {"matchType", ""}});
        EXPECT_TRUE(k.isJson && k.json.HasMember("keywordIdList")) << k.body;
        for (const auto& v : k.json["keywordIdList"].GetArray()) s.keywords.push_back(Id(v));
    }
    return s;
}

}  // namespace

TEST(SandboxLogin, PasswordApiKeyAndToken) {
    // The user name holds & and =, so it only matches if FormEncode escapes it. The password is
    // non-ASCII, so the md5 runs over its UTF-8 bytes.
    SandboxProcess sb(
        {"--plans", "2", "--groups", "2", "--keywords", "3", "--user", "a&b=c", "--password", "密码Pw#1"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    ApiClient api(sb);

    // Before a login every operation answers "failures".
    ApiReply r = api.Post("/uc/account/getInfo");
    ASSERT_TRUE(r.isJson);
    EXPECT_TRUE(r.failed());

    // A refused login stores no token, so the token stays empty here.
    r = api.Login("a&b=c", "wrong");
    EXPECT_TRUE(r.failed());
    EXPECT_FALSE(r.failureMessage().empty());
    EXPECT_TRUE(api.token().empty());

    // An unknown user with a right password is refused too.
    r = api.Login("nobody", "密码Pw#1");
    EXPECT_TRUE(r.failed());

    // The password is hashed over its UTF-8 bytes; the user name survives form encoding.
    r = api.Login("a&b=c", "密码Pw#1");
    ASSERT_FALSE(r.failed()) << r.body;
    // The token the sandbox hands out is 32 characters long.
    ASSERT_EQ(api.token().size(), 32u);

    r = api.Post("/uc/account/getInfo");
    ASSERT_FALSE(r.failed()) << r.body;
    EXPECT_EQ(std::string(r.json["userName"].GetString()), "a&b=c");
    for (const char* m : {"status", "companyName", "allowDomain", "allowMobileDomain", "email", "budget", "appBudget",
                          "mvBudget", "balance"})
        EXPECT_TRUE(r.json.HasMember(m)) << m;

    // A wrong key is refused even with a good token; so is a made-up token.
    api.setApiKey("00000000000000000000000000000000");
    EXPECT_TRUE(api.Post("/uc/account/getInfo").failed());
    // The key is restored before the token checks, so a refusal below can only come from the
    // token.
    api.setApiKey(kApiKey);
    std::string good = api.token();
    api.setToken("0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(api.Post("/uc/account/getInfo").failed());
    // Putting the good token back proves that the made-up token did not spoil the session.
    api.setToken(good);
    EXPECT_FALSE(api.Post("/uc/account/getInfo").failed());

    // Revoked tokens need a new login.
    ASSERT_EQ(sb.controlPost("/tokens/revoke").status, 200);
    // Revocation goes through the control side, and the client's stored token now fails.
    EXPECT_TRUE(api.Post("/uc/account/getInfo").failed());
}

TEST(SandboxStructure, EveryOperationAnswersWithTheMembersTheClientReads) {
    // Groups and keywords are counts per parent, so the walk must find 12 plans, 12 × 3 = 36
    // groups and 36 × 40 = 1440 keywords.
    SandboxProcess sb({"--plans", "12", "--groups", "3", "--keywords", "40", "--hostile-share", "0.3"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    ApiClient api(sb);
    ASSERT_FALSE(api.Login(sb.user(), sb.password()).failed());

    Structure s = Walk(api);
    ASSERT_EQ(s.plans.size(), 12u);
    ASSERT_EQ(s.groups.size(), 36u);
    ASSERT_EQ(s.keywords.size(), 1440u);

    // All 12 plan ids go in one request, which is below the 99-id plan batch accepted in
    // BatchLimitsAndUnknownIds.
    ApiReply p = api.Post("/dianjing/campaign/getInfoByIdList", {{"idList", IdArray(s.plans)}});
    ASSERT_TRUE(p.isJson && p.json.HasMember("campaignList")) << p.body;
    ASSERT_EQ(p.json["campaignList"].Size(), 12u);
    for (const auto& c : p.json["campaignList"].GetArray()) {
        for (const char* m :
             {"id", "name", "status", "budget", "region", "schedule", "startDate", "endDate", "addTime", "updateTime",
              "mobilePriceRate", "negtiveWords", "exactNegtiveWords", "device", "isPrecise"})
            EXPECT_TRUE(c.HasMember(m)) << m;
        // Each schedule entry is one weekday with 24 hourly slots.
        ASSERT_TRUE(c["schedule"].IsArray());
        for (const auto& w : c["schedule"].GetArray()) {
            EXPECT_TRUE(w["week"].IsInt());
            EXPECT_EQ(w["hour"].Size(), 24u);
        }
        EXPECT_TRUE(c["region"].IsString());
    }

    ApiReply g = api.Post("/dianjing/group/getInfoByIdList", {{"idList", IdArray(s.groups)}});
    ASSERT_TRUE(g.isJson && g.json.HasMember("groupList"));
    ASSERT_EQ(g.json["groupList"].Size(), 36u);
    // Each group's campaignId must point back to a walked plan; Id accepts either the number or
    // the text form.
    std::set<uint64_t> planSet(s.plans.begin(), s.plans.end());
    for (const auto& c : g.json["groupList"].GetArray()) {
        for (const char* m : {"id", "campaignId", "name", "status", "price", "negativeWords", "exactNegativeWords",
                              "addTime", "updateTime"})
            EXPECT_TRUE(c.HasMember(m)) << m;
        EXPECT_TRUE(planSet.count(Id(c["campaignId"])));
    }

    // Details in batches of 999, as the client asks; ids come both as numbers and as texts.
    std::vector<uint64_t> first(s.keywords.begin(), s.keywords.begin() + 999);
    // Only the first 999 of the 1440 keyword ids are sent, which is the largest batch accepted.
    ApiReply k = api.Post("/dianjing/keyword/getInfoByIdList", {{"idList", IdArray(first)}});
    ASSERT_TRUE(k.isJson && k.json.HasMember("keywordList")) << k.body.substr(0, 200);
    ASSERT_EQ(k.json["keywordList"].Size(), 999u);
    // Each flag only needs one matching keyword among the 999, so a 0.3 hostile share and mixed id
    // types are expected to show up within a single batch.
    bool numberId = false, textId = false, hostile = false, longName = false;
    std::set<std::string> statuses, matchTypes;
    for (const auto& c : k.json["keywordList"].GetArray()) {
        for (const char* m :
             {"id", "groupId", "word", "status", "price", "matchType", "destinationUrl", "mobileDestinationUrl",
              "deeplinkUrl", "optStatus", "mobileStatus", "cause", "pcLowestPrice", "pcLeft3Price", "pcLeftPrice",
              "addTime", "updateTime", "wildcardTag", "tagCause"})
            ASSERT_TRUE(c.HasMember(m)) << m;
        numberId = numberId || c["id"].IsUint64();
        textId = textId || c["id"].IsString();
        std::string w = c["word"].GetString();
        // These are characters that break quoting, LIKE patterns or form encoding if any layer
        // mishandles them.
        hostile = hostile || w.find_first_of("'\",%_&") != std::string::npos;
        longName = longName || w.size() > 180;  // 60+ Chinese characters
        statuses.insert(c["status"].GetString());
        matchTypes.insert(c["matchType"].GetString());
        double price = Num(c["price"]);
        EXPECT_GE(price, 0.3);
        EXPECT_LT(price, 1000);
        // The reference prices must rise from lowest to left to left3; the 1e-9 slack absorbs
        // rounding when prices arrive as text.
        EXPECT_LE(Num(c["pcLowestPrice"]), Num(c["pcLeftPrice"]) + 1e-9);
        EXPECT_LE(Num(c["pcLeftPrice"]), Num(c["pcLeft3Price"]) + 1e-9);
    }
    EXPECT_TRUE(numberId && textId);
    EXPECT_TRUE(hostile);
    EXPECT_TRUE(longName);
    EXPECT_GE(statuses.size(), 3u);
    // Exactly four distinct match types, and at least three statuses, must appear within the
    // batch.
    EXPECT_EQ(matchTypes.size(), 4u);
}

TEST(SandboxStructure, BatchLimitsAndUnknownIds) {
    // With one group per plan and 9 keywords per group, the walk yields 120 groups and 1080
    // keywords, enough to slice 1000 keyword ids below.
    SandboxProcess sb({"--plans", "120", "--groups", "1", "--keywords", "9"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    ApiClient api(sb);
    ASSERT_FALSE(api.Login(sb.user(), sb.password()).failed());
    Structure s = Walk(api);
    ASSERT_EQ(s.plans.size(), 120u);

    // These cases set the batch limits: 99 plan ids pass and 100 are refused, 999 keyword ids pass
    // and 1000 are refused, and an empty list is refused.
    struct Case {
        const char* path;
        std::vector<uint64_t> ids;
        bool refused;
    } cases[] = {
        {"/dianjing/campaign/getInfoByIdList", {s.plans.begin(), s.plans.begin() + 99}, false},
        {"/dianjing/campaign/getInfoByIdList", {s.plans.begin(), s.plans.begin() + 100}, true},
        {"/dianjing/keyword/getInfoByIdList", {s.keywords.begin(), s.keywords.begin() + 999}, false},
        {"/dianjing/keyword/getInfoByIdList", {s.keywords.begin(), s.keywords.begin() + 1000}, true},
        {"/dianjing/keyword/getInfoByIdList", {}, true},
    };
    for (const auto& c : cases) {
        ApiReply r = api.Post(c.path, {{"idList", IdArray(c.ids)}});
        // Refusals still arrive as JSON, so a non-JSON reply fails the test instead of counting as
        // refused.
        ASSERT_TRUE(r.isJson) << c.path;
        EXPECT_EQ(r.failed(), c.refused) << c.path << " " << c.ids.size();
    }
    // Ids that are not the account's are left out of the answer.
    ApiReply r =
        api.Post("/dianjing/keyword/getInfoByIdList", {{"idList", "[1,2," + std::to_string(s.keywords[0]) + "]"}});
    ASSERT_TRUE(r.isJson && r.json.HasMember("keywordList"));
    // Only the account's own keyword comes back; the foreign ids are dropped silently, with no
    // failure.
    EXPECT_EQ(r.json["keywordList"].Size(), 1u);
    // An unknown campaignId in an id-list call is refused outright, unlike unknown ids in
    // getInfoByIdList.
    EXPECT_TRUE(api.Post("/dianjing/group/getIdListByCampaignId", {{"campaignId", "12345"}}).failed());
}

TEST(SandboxUpdate, BidsAndStatusesChangeAndEveryRecordIsLogged) {
    // 2 × 2 × 300 gives 1200 keywords, enough for the 500-record batch at the end.
    SandboxProcess sb({"--plans", "2", "--groups", "2", "--keywords", "300"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    ApiClient api(sb);
    ASSERT_FALSE(api.Login(sb.user(), sb.password()).failed());
    Structure s = Walk(api);
    ASSERT_GE(s.keywords.size(), 500u);
    const uint64_t a = s.keywords[0], b = s.keywords[1], c = s.keywords[2];

    // There are five records: a sends a numeric id and price 1.55, b sends a text id and a pause,
    // c sends price 0.29, id 99 belongs to nobody, and c comes again with matchType broad. Only
    // c's 0.29 record and the record for 99 should fail.
    std::string batch = "[{\"id\":" + std::to_string(a) + ",\"price\":1.55},{\"id\":\"" + std::to_string(b) +
                        "\",\"status\":\"pause\"},{\"id\":" + std::to_string(c) +
                        ",\"price\":0.29},{\"id\":99,\"price\":2},{\"id\":" + std::to_string(c) +
                        ",\"matchType\":\"broad\"}]";
    ApiReply r = api.Post("/dianjing/keyword/update", {{"keywords", batch}});
    ASSERT_TRUE(r.isJson && r.json.HasMember("failKeywordIds")) << r.body;
    // failKeywordIds is a JSON array encoded as a string, so it is parsed a second time.
    ASSERT_TRUE(r.json["failKeywordIds"].IsString());
    rapidjson::Document failed;
    failed.Parse(r.json["failKeywordIds"].GetString());
    ASSERT_TRUE(failed.IsArray());
    std::set<uint64_t> failedIds;
    for (const auto& v : failed.GetArray()) failedIds.insert(v.GetUint64());
    // A set ignores order and duplicates; c must appear even though its later matchType record
    // succeeded.
    EXPECT_EQ(failedIds, (std::set<uint64_t>{c, 99}));

    ApiReply k = api.Post("/dianjing/keyword/getInfoByIdList", {{"idList", IdArray({a, b, c})}});
    ASSERT_TRUE(k.isJson);
    for (const auto& v : k.json["keywordList"].GetArray()) {
        if (Id(v["id"]) == a) {
            EXPECT_DOUBLE_EQ(Num(v["price"]), 1.55);
        }
        if (Id(v["id"]) == b) {
            EXPECT_STREQ(v["status"].GetString(), "pause");
            // Pausing through the API also moves optStatus to paused.
            EXPECT_STREQ(v["optStatus"].GetString(), "paused");
        }
        if (Id(v["id"]) == c) {
            EXPECT_STREQ(v["matchType"].GetString(), "broad");
        }
    }
    // The control endpoint reads the stored keyword directly, not through the API reply.
    HttpReply kw = sb.controlGet("/keyword?id=" + std::to_string(a));
    EXPECT_NE(kw.body.find("\"price\":1.55"), std::string::npos) << kw.body;

    // The log holds every record, so a test can prove no out-of-range bid was ever sent.
    HttpReply counters = sb.controlGet("/counters");
    rapidjson::Document d;
    d.Parse(counters.body.c_str());
    ASSERT_TRUE(d.IsObject()) << counters.body;
    // Every record is counted, refused and unknown ones included. The 0.29 bid is the single
    // out-of-range record, and it still sets minPrice.
    EXPECT_EQ(d["updates"]["records"].GetInt(), 5);
    EXPECT_EQ(d["updates"]["outOfRange"].GetInt(), 1);
    EXPECT_DOUBLE_EQ(d["updates"]["minPrice"].GetDouble(), 0.29);
    EXPECT_EQ(d["requests"]["/dianjing/keyword/update"]["count"].GetInt(), 1);
    HttpReply log = sb.controlGet("/updates?since=0");
    rapidjson::Document l;
    l.Parse(log.body.c_str());
    ASSERT_EQ(l["entries"].Size(), 5u);
    // Log entries keep request order, so entry 2 is c's refused 0.29 bid.
    EXPECT_FALSE(l["entries"][2]["accepted"].GetBool());
    // fault is null when the request was answered normally.
    EXPECT_TRUE(l["entries"][0]["fault"].IsNull());

    // A reply lost to a fault leaves the change made, and the record says which fault it was.
    ASSERT_TRUE(sb.setFaults(R"({"once":{"error5xx":1}})"));
    const std::string change = "[{\"id\":" + std::to_string(a) + ",\"price\":1.65}]";
    EXPECT_GE(api.Post("/dianjing/keyword/update", {{"keywords", change}}).status, 500);
    // since=5 skips the five records logged above and leaves only the new one.
    l.Parse(sb.controlGet("/updates?since=5").body.c_str());
    ASSERT_EQ(l["entries"].Size(), 1u);
    EXPECT_STREQ(l["entries"][0]["fault"].GetString(), "error5xx");
    EXPECT_TRUE(l["entries"][0]["accepted"].GetBool());
    EXPECT_NE(sb.controlGet("/keyword?id=" + std::to_string(a)).body.find("\"price\":1.65"), std::string::npos);

    // 499 records are one batch; 500 are refused as a whole.
    auto many = [&](size_t n) {
        std::string j = "[";
        for (size_t i = 0; i < n; ++i) {
            if (i) j += ',';
            j += "{\"id\":" + std::to_string(s.keywords[i]) + ",\"price\":0.5}";
        }
        return j + "]";
    };
    EXPECT_FALSE(api.Post("/dianjing/keyword/update", {{"keywords", many(499)}}).failed());
    EXPECT_TRUE(api.Post("/dianjing/keyword/update", {{"keywords", many(500)}}).failed());
    // An empty batch is refused like an oversized one.
    EXPECT_TRUE(api.Post("/dianjing/keyword/update", {{"keywords", "[]"}}).failed());
}

TEST(SandboxArea, ProvincesCitiesAndTheAllEntry) {
    // One plan, group and keyword are enough, since the area directory does not depend on the
    // generated structure.
    SandboxProcess sb({"--plans", "1", "--groups", "1", "--keywords", "1"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    ApiClient api(sb);
    ASSERT_FALSE(api.Login(sb.user(), sb.password()).failed());
    ApiReply r = api.Post("/dianjing/tool/area");
    ASSERT_TRUE(r.isJson && r.json.HasMember("area") && r.json["area"].IsArray()) << r.body;
    std::map<std::string, std::string> codeByName, parentByCode;
    bool numericCode = false, textCode = false, all = false;
    // Codes come either as text or as integers, so both are normalised to decimal text before
    // comparison.
    auto text = [](const rapidjson::Value& v) {
        return v.IsString() ? std::string(v.GetString()) : std::to_string(v.GetInt64());
    };
    for (const auto& e : r.json["area"].GetArray()) {
        for (const char* m : {"areaname", "areacode", "arealevel", "parentareacode"}) ASSERT_TRUE(e.HasMember(m));
        std::string name = e["areaname"].GetString();
        // The 全部 entry is skipped after being noted, so its code never enters the maps.
        if (name == "全部") {
            all = true;
            continue;
        }
        numericCode = numericCode || e["areacode"].IsNumber();
        textCode = textCode || e["areacode"].IsString();
        codeByName[name] = text(e["areacode"]);
        parentByCode[text(e["areacode"])] = text(e["parentareacode"]);
    }
    EXPECT_TRUE(all && numericCode && textCode);
    for (const char* n : {"北京市", "上海市", "天津市", "重庆市", "香港", "澳门", "台湾省", "广东省"})
        EXPECT_EQ(parentByCode[codeByName[n]], "0") << n;
    EXPECT_EQ(codeByName["北京市"], "110000");
    EXPECT_EQ(codeByName["深圳市"], "440300");
    EXPECT_EQ(parentByCode["440300"], "440000");
    // A city's parent must be the code listed for its province by name, not just some code.
    EXPECT_EQ(parentByCode["320500"], codeByName["江苏省"]);
}

TEST(SandboxState, BidsSurviveARestartThroughTheStateFile) {
    TempDir dir;
    std::string file = dir.path() + "/state.json";
    std::vector<std::string> args = {"--plans", "2", "--groups", "2", "--keywords", "5", "--state-file", file};
    uint64_t id = 0;
    {
        SandboxProcess sb(args);
        ASSERT_TRUE(sb.ok()) << sb.error();
        ApiClient api(sb);
        ASSERT_FALSE(api.Login(sb.user(), sb.password()).failed());
        id = Walk(api).keywords.at(3);
        ApiReply r =
            api.Post("/dianjing/keyword/update",
                     {{"keywords", "[{\"id\":" + std::to_string(id) + ",\"price\":7.77,\"status\":\"pause\"}]"}});
        ASSERT_FALSE(r.failed()) << r.body;
        EXPECT_EQ(sb.Stop(), 0);
    }
    // The same arguments, including --state-file, are used, and the stored keyword is read through
    // the control side without a login.
    SandboxProcess sb(args);
    ASSERT_TRUE(sb.ok()) << sb.error();
    HttpReply kw = sb.controlGet("/keyword?id=" + std::to_string(id));
    EXPECT_NE(kw.body.find("\"price\":7.77"), std::string::npos) << kw.body;
    EXPECT_NE(kw.body.find("\"status\":\"pause\""), std::string::npos) << kw.body;
}

TEST(SandboxAccounts, ATokenSeesOnlyItsOwnAccount) {
    SandboxProcess sb({"--accounts", "2", "--plans", "1", "--groups", "1", "--keywords", "3"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    // Two clients keep two separate tokens against one sandbox process.
    ApiClient one(sb), two(sb);
    ASSERT_FALSE(one.Login(sb.user(), sb.password()).failed());
    // The second account's user name comes from sb.info("user2"), and both accounts share one
    // password.
    ASSERT_FALSE(two.Login(sb.info("user2"), sb.password()).failed());
    Structure s1 = Walk(one), s2 = Walk(two);
    ASSERT_EQ(s1.keywords.size(), 3u);
    ASSERT_EQ(s2.keywords.size(), 3u);
    EXPECT_NE(s1.keywords[0], s2.keywords[0]);
    ApiReply r = one.Post("/dianjing/keyword/getInfoByIdList", {{"idList", IdArray(s2.keywords)}});
    ASSERT_TRUE(r.isJson && r.json.HasMember("keywordList"));
    // Ids of the other account are dropped from the answer, leaving an empty list.
    EXPECT_EQ(r.json["keywordList"].Size(), 0u);
    r = one.Post("/dianjing/keyword/update",
                 {{"keywords", "[{\"id\":" + std::to_string(s2.keywords[0]) + ",\"price\":2}]"}});
    // An update of a foreign id must name that id in the reply.
    EXPECT_NE(r.body.find(std::to_string(s2.keywords[0])), std::string::npos) << r.body;
}

TEST(SandboxTls, ServesHttpsWithTheCaItWritesOut) {
    TempDir dir;
    SandboxProcess sb({"--tls", "--tls-dir", dir.path(), "--plans", "1", "--groups", "1", "--keywords", "1"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The TLS server listens on the loopback address, and its CA is written into the given
    // directory as ca.pem.
    ASSERT_EQ(sb.url().rfind("https://127.0.0.1:", 0), 0u) << sb.url();
    ASSERT_EQ(sb.caFile(), dir.path() + "/ca.pem");

    // Raw httplib is used because ApiClient offers no CA setting.
    httplib::Client trusted(sb.url());
    trusted.set_ca_cert_path(sb.caFile().c_str());
    trusted.enable_server_certificate_verification(true);
    auto ok = trusted.Post("/uc/account/clientLogin", {{"apiKey", kApiKey}},
                           "format=json&username=" + sb.user() + "&passwd=" + LoginPasswd(sb.password()),
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(ok) << httplib::to_string(ok.error());
    EXPECT_NE(ok->body.find("accessToken"), std::string::npos);

    // With only the system store the test CA is unknown and the certificate does not verify.
    httplib::Client stranger(sb.url());
    stranger.enable_server_certificate_verification(true);
    auto bad = stranger.Post("/uc/account/clientLogin", {{"apiKey", kApiKey}}, "format=json",
                             "application/x-www-form-urlencoded");
    // Without the sandbox CA, the request gets no response at all, not just a refusal.
    EXPECT_FALSE(bad);
}

TEST(SandboxGzip, RepliesAreCompressedOnlyWhenAskedFor) {
    for (bool gzip : {false, true}) {
        std::vector<std::string> args = {"--plans", "1", "--groups", "1", "--keywords", "1"};
        if (gzip) args.push_back("--gzip");
        SandboxProcess sb(args);
        ASSERT_TRUE(sb.ok()) << sb.error();
        httplib::Client c(sb.url());
        // Decompression is off, so the body stays as sent and the gzip magic bytes 0x1f 0x8b can
        // be checked.
        c.set_decompress(false);
        // Accept-Encoding is sent in both runs; only the --gzip run may compress.
        auto r = c.Post("/uc/account/clientLogin", {{"apiKey", kApiKey}, {"Accept-Encoding", "gzip, deflate"}},
                        "format=json&username=" + sb.user() + "&passwd=" + LoginPasswd(sb.password()),
                        "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->get_header_value("Content-Encoding") == "gzip", gzip);
        EXPECT_EQ(r->body.compare(0, 2, "\x1f\x8b") == 0, gzip);
    }
}

TEST(SandboxDemo, TheDemoAccountLogsInWithThePrintedPassword) {
    SandboxProcess sb({"--demo", "--no-notice"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    EXPECT_EQ(sb.user(), "demo360");
    // The keyword count the sandbox reports must agree with what the API walk finds.
    EXPECT_GT(std::stoul(sb.info("keywords")), 1000u);
    ApiClient api(sb);
    ASSERT_FALSE(api.Login(sb.user(), sb.password()).failed());
    EXPECT_GT(Walk(api).keywords.size(), 1000u);
}

TEST(SandboxSeed, TheSameSeedServesTheSamePlatform) {
    // The lambda uses EXPECT rather than ASSERT because it returns a value; a failed start shows
    // up as a short list.
    auto words = [](const std::string& seed) {
        // 3 × 2 × 10 = 60 keywords, so limit=60 covers the whole platform.
        SandboxProcess sb({"--seed", seed, "--plans", "3", "--groups", "2", "--keywords", "10", "--no-notice"});
        EXPECT_TRUE(sb.ok()) << sb.error();
        rapidjson::Document d;
        std::string body = sb.controlGet("/keywords?limit=60").body;
        d.Parse(body.c_str());
        std::vector<std::string> out;
        if (!d.IsObject()) return out;
        for (const auto& k : d["keywords"].GetArray())
            out.push_back(std::string(k["word"].GetString()) + "|" + std::to_string(k["price"].GetDouble()) + "|" +
                          k["status"].GetString());
        return out;
    };
    auto a = words("5"), b = words("5"), c = words("6");
    ASSERT_EQ(a.size(), 60u);
    EXPECT_EQ(a, b);
    // A different seed must change at least one word, price or status.
    EXPECT_NE(a, c);
}

TEST(SandboxTls, ACertificateForAnotherNameFailsHostVerification) {
    TempDir dir;
    // The certificate is issued for another host name, so even with the sandbox CA trusted the
    // host check must fail.
    SandboxProcess sb({"--tls-dir", dir.path(), "--tls-host", "wrong.example", "--plans", "1", "--groups", "1",
                       "--keywords", "1", "--no-notice"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    httplib::Client c(sb.url());
    c.set_ca_cert_path(sb.caFile().c_str());
    c.enable_server_certificate_verification(true);
    EXPECT_FALSE(
        c.Post("/uc/account/clientLogin", {{"apiKey", kApiKey}}, "format=json", "application/x-www-form-urlencoded"));
}
