// Common set-up of the api tests: a fresh loopback server, settings pointed at it with short
// pauses, and a manager that forgets everything of the previous test.
#pragma once

#include <gtest/gtest.h>

#include "api/ApiManager.h"
#include "api/ApiTestServer.h"
#include "api/StopSignal.h"
#include "common/Settings.h"

namespace kav::test {

inline constexpr const char* kTestApiKey = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kLoginPath = "/uc/account/clientLogin";
inline constexpr const char* kAreaPath = "/dianjing/tool/area";

// A small area list: two provinces, their cities, Beijing and Shanghai as municipalities.
inline constexpr const char* kAreaReply =
    R"({"area":[{"areaname":"全部","areacode":"-1","arealevel":0,"parentareacode":"0"},)"
    R"({"areaname":"北京市","areacode":"1","arealevel":1,"parentareacode":"0"},)"
    R"({"areaname":"上海市","areacode":2,"arealevel":1,"parentareacode":0},)"
    R"({"areaname":"广东省","areacode":"19","arealevel":1,"parentareacode":"0"},)"
    R"({"areaname":" 广州市 ","areacode":" 1901","arealevel":2,"parentareacode":"19 "},)"
    R"({"areaname":"深圳市","areacode":1902,"arealevel":2,"parentareacode":19},)"
    R"({"areaname":"深圳市","areacode":"1999","arealevel":2,"parentareacode":"19"},)"
    R"({"areaname":"无父级","areacode":"77","arealevel":2},)"
    R"({"areaname":"北京市","areacode":"101","arealevel":2,"parentareacode":"1"}]})";

class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::Instance().Reset();
        Settings::Instance().Set("api_base_url", server.Url());
        Settings::Instance().Set("api_key", kTestApiKey);
        Settings::Instance().SetInt("api_retry_sleep_ms", 1);
        StopSignal::Reset();
        api().ResetForTests();
        server.Default(kLoginPath, 200, R"({"accessToken":"tok-1"})");
        server.Default(kAreaPath, 200, kAreaReply);
    }
    void TearDown() override {
        StopSignal::Reset();
        api().ResetForTests();
        Settings::Instance().Reset();
    }
    static CApiManager& api() { return CApiManager::Instance(); }

    ApiTestServer server;
};

}  // namespace kav::test
