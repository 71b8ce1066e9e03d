// Fault injection: each mode from the control interface and from the command line.
#include <gtest/gtest.h>

#include "SandboxClient.h"

using namespace kav::test;

namespace {

// Sends the login POST straight through the given httplib client instead of through ApiClient, so
// a fault's raw effect (the status, a missing reply or a broken body) reaches the check unchanged.
// The password goes through LoginPasswd, as in a normal login.
httplib::Result RawLoginAttempt(httplib::Client& c, const SandboxProcess& sb) {
    return c.Post("/uc/account/clientLogin", {{"apiKey", kApiKey}},
                  "format=json&username=" + sb.user() + "&passwd=" + LoginPasswd(sb.password()),
                  "application/x-www-form-urlencoded");
}

// Parses the whole string with rapidjson and reports success; a short or garbled body fails the
// parse and returns false.
bool IsJson(const std::string& s) {
    rapidjson::Document d;
    d.Parse(s.c_str(), s.size());
    return !d.HasParseError();
}

}  // namespace

// Each fault mode is armed as a one-shot fault ("once" with a count of 1) and is hit by one login.
// A second login on a fresh client must then succeed, which shows that the fault used up exactly
// one request.
TEST(SandboxFaults, EachModeHitsExactlyTheNextRequest) {
    SandboxProcess sb({"--plans", "1", "--groups", "1", "--keywords", "5"});
    ASSERT_TRUE(sb.ok()) << sb.error();

    // A fault mode name, paired with the check that the faulted reply must pass.
    struct Case {
        const char* mode;
        std::function<void(const httplib::Result&)> check;
    } cases[] = {
        {"error5xx",
         [](const httplib::Result& r) {
             // An ASSERT inside the lambda returns only from the lambda, so a missing reply skips
             // the status check and the loop still runs the later modes.
             ASSERT_TRUE(r);
             EXPECT_GE(r->status, 500);
         }},
        {"drop", [](const httplib::Result& r) { EXPECT_FALSE(r) << "the connection closes without a reply"; }},
        {"malformed",
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 200);
             EXPECT_FALSE(IsJson(r->body)) << r->body;
         }},
        {"truncate",
         [](const httplib::Result& r) {
             // The declared length never arrives: the client sees a failed read or a short body.
             if (r) {
                 EXPECT_FALSE(IsJson(r->body)) << r->body;
             }
         }},
    };
    for (const auto& c : cases) {
        // For the mode "drop" this builds {"once":{"drop":1}}; setFaults must accept it before the
        // request is sent.
        ASSERT_TRUE(sb.setFaults(std::string("{\"once\":{\"") + c.mode + "\":1}}")) << c.mode;
        httplib::Client client(sb.url());
        // A 10-second read timeout limits how long a dropped or truncated reply can stall the
        // test.
        client.set_read_timeout(10, 0);
        SCOPED_TRACE(c.mode);
        c.check(RawLoginAttempt(client, sb));
        // The next request is served normally.
        httplib::Client again(sb.url());
        auto ok = RawLoginAttempt(again, sb);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->status, 200);
        EXPECT_NE(ok->body.find("accessToken"), std::string::npos);
    }
    // After the loop, the control interface's /faults report must show each mode applied exactly
    // once. A count of 2 would mean a fault also hit the follow-up login.
    HttpReply f = sb.controlGet("/faults");
    rapidjson::Document d;
    d.Parse(f.body.c_str());
    for (const char* m : {"error5xx", "drop", "malformed", "truncate"}) EXPECT_EQ(d["applied"][m].GetInt(), 1) << m;
}

TEST(SandboxFaults, SlowBodiesArriveInPiecesAndLatencyDelaysTheReply) {
    SandboxProcess sb({"--plans", "1", "--groups", "1", "--keywords", "5"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    // Arms one slow reply with slowBodyMs of 400. The first request only checks that the slowed
    // body still arrives whole as JSON.
    ASSERT_TRUE(sb.setFaults(R"({"once":{"slow":1},"slowBodyMs":400})"));
    httplib::Client c(sb.url());
    std::string body;
    int pieces = 0;
    auto r = c.Post("/uc/account/clientLogin", {{"apiKey", kApiKey}},
                    "format=json&username=" + sb.user() + "&passwd=" + LoginPasswd(sb.password()),
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_TRUE(IsJson(r->body)) << r->body;
    // Again with a receiver that counts the reads.
    ASSERT_TRUE(sb.setFaults(R"({"once":{"slow":1},"slowBodyMs":400})"));
    // The same login, built as a raw httplib::Request so that a content_receiver sees each chunk
    // of the body as it is read.
    httplib::Request req;
    req.method = "POST";
    req.path = "/uc/account/clientLogin";
    req.headers = {{"apiKey", kApiKey}, {"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = "format=json&username=" + sb.user() + "&passwd=" + LoginPasswd(sb.password());
    // Appends each chunk and counts the calls; returning true lets the transfer go on.
    req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
        body.append(data, n);
        ++pieces;
        return true;
    };
    auto r2 = c.send(req);
    ASSERT_TRUE(r2);
    EXPECT_TRUE(IsJson(body)) << body;
    // More than one receiver call shows that the body came in pieces rather than in a single read.
    EXPECT_GT(pieces, 1);

    // A delay far longer than the client waits makes the request time out.
    ASSERT_TRUE(sb.setFaults(R"({"latencyMs":3000})"));
    httplib::Client impatient(sb.url());
    // Zero seconds plus 200000 microseconds is a 200 ms read timeout, far below the 3000 ms
    // latency set above.
    impatient.set_read_timeout(0, 200000);
    EXPECT_FALSE(RawLoginAttempt(impatient, sb));
    // The latency was not a one-shot fault, so it stays until clearFaults removes it; after that,
    // the same client gets a reply.
    ASSERT_TRUE(sb.clearFaults());
    EXPECT_TRUE(RawLoginAttempt(impatient, sb));
}

TEST(SandboxFaults, CommandLineRatesApplyToTheChosenPathOnly) {
    // An error rate of 1 together with --fault-path limits the 5xx fault to /dianjing/tool/area.
    SandboxProcess sb({"--plans", "1", "--groups", "1", "--keywords", "5", "--error-rate", "1", "--fault-path",
                       "/dianjing/tool/area"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    ApiClient api(sb);
    ASSERT_FALSE(api.Login(sb.user(), sb.password()).failed());
    // All three requests in a row fail, so a rate set on the command line is not used up the way a
    // one-shot fault is.
    for (int i = 0; i < 3; ++i) {
        ApiReply r = api.Post("/dianjing/tool/area");
        ASSERT_TRUE(r.transport);
        EXPECT_GE(r.status, 500);
    }
    // A different path in the same session is served normally.
    EXPECT_FALSE(api.Post("/dianjing/account/getCampaignIdList").failed());
    EXPECT_EQ(sb.controlGet("/ping").status, 200) << "the control interface is never faulted";

    // A share below one fails some requests and serves the others.
    ASSERT_TRUE(sb.setFaults(R"({"rates":{"malformed":0.5}})"));
    int bad = 0;
    // A reply counts as bad when its body did not parse as JSON.
    for (int i = 0; i < 40; ++i) bad += api.Post("/dianjing/account/getCampaignIdList").isJson ? 0 : 1;
    EXPECT_GT(bad, 0);
    EXPECT_LT(bad, 40);
}
