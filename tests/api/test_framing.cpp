// Attempts, pauses and the success rule of every request, and how a stop of the application
// ends the waits.
#include <gtest/gtest.h>

#include <future>

#include "api/ApiFixture.h"

namespace kav::test {
namespace {

// Adds nothing to ApiFixture; the empty subclass only gives these cases their own suite name in
// gtest output.
class FramingTest : public ApiFixture {};

TEST_F(FramingTest, AttemptsUntilA200Reply) {
    struct Case {
        const char* name;
        std::vector<int> statuses;  // queued replies, then 200
        int attempts;               // setting api_attempts
        bool ok;
        size_t requests;
    };
    // Each case queues its failed statuses and then one 200. With 5 attempts, "four failures then
    // 200" reaches the 200 on the fifth request. "five failures" runs out of attempts before the
    // 200, so it returns false after 5 requests. Only status 200 counts as success, so 201 is
    // retried like 404.
    const std::vector<Case> cases = {
        {"first try", {}, 5, true, 1},
        {"500 then 200", {500}, 5, true, 2},
        {"created is not 200", {201, 404}, 5, true, 3},
        {"four failures then 200", {500, 502, 503, 404}, 5, true, 5},
        {"five failures", {500, 500, 500, 500, 500}, 5, false, 5},
        {"attempts from settings", {500, 500}, 2, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing between cases stops queued replies and request counts of one case from leaking
        // into the next case's count check.
        server.Clear();
        Settings::Instance().SetInt("api_attempts", c.attempts);
        // Failed replies carry a body that looks like success.
        for (int s : c.statuses) server.Queue("/uc/account/getInfo", s, R"({"userName":"wrong"})");
        server.Queue("/uc/account/getInfo", 200, R"({"userName":"right"})");
        std::string reply;
        EXPECT_EQ(api().GetAccountInfo(reply), c.ok);
        // A failed call leaves the reply empty, even though every failed reply carried a body.
        EXPECT_EQ(reply, c.ok ? R"({"userName":"right"})" : "");
        EXPECT_EQ(server.Count("/uc/account/getInfo"), c.requests);
    }
}

// The server is destroyed when the block ends, leaving a URL with nobody answering.
TEST_F(FramingTest, UnreachableServerFailsAfterTheAttempts) {
    std::string url;
    {
        ApiTestServer gone;
        url = gone.Url();
    }
    Settings::Instance().Set("api_base_url", url);
    Settings::Instance().SetInt("api_attempts", 3);
    std::string reply;
    EXPECT_FALSE(api().GetCampaignIdList(reply));
    EXPECT_EQ(api().GetLastError(), "获取计划ID列表接口请求失败！");
}

// The slash joined to the base URL must not double the path's leading slash.
TEST_F(FramingTest, BaseUrlWithTrailingSlash) {
    Settings::Instance().Set("api_base_url", server.Url() + "/");
    std::string reply;
    ASSERT_TRUE(api().GetAccountInfo(reply));
    EXPECT_EQ(server.Requests().at(0).path, "/uc/account/getInfo");
}

TEST_F(FramingTest, StopEndsTheRetryPauseAndTheAttempts) {
    // A ten-minute pause between attempts: the 60 s wait below can only pass if the stop wakes the
    // pause instead of sleeping it out.
    Settings::Instance().SetInt("api_retry_sleep_ms", 600000);
    server.Default("/uc/account/getInfo", 500, "{}");
    auto done = std::async(std::launch::async, [] {
        std::string reply;
        return api().GetAccountInfo(reply);
    });
    // Waiting for the first request makes the stop land in the pause after it, not before any
    // attempt.
    ASSERT_TRUE(server.WaitForCount("/uc/account/getInfo", 1));
    StopSignal::Request();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "still sleeping";
    EXPECT_FALSE(done.get());
    // Exactly one request means no attempt followed the stop.
    EXPECT_EQ(server.Count("/uc/account/getInfo"), 1u);
    EXPECT_EQ(api().GetLastError(), "账户信息接口请求失败！");
}

TEST_F(FramingTest, NoRequestIsStartedOnceStopping) {
    StopSignal::Request();
    std::string reply;
    EXPECT_FALSE(api().GetAccountInfo(reply));
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace kav::test
