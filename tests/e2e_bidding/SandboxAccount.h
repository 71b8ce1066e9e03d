// A started account against a kavsandbox for the rank and bidding tests: its own data folder and
// account engine, the API signed in to the sandbox, short engine timings, and the local keyword
// table filled from the sandbox's own keywords (as a structure download would leave it).
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "api/ApiManager.h"
#include "api/StopSignal.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace kav::test {

struct SandboxKeyword {
    std::string id;
    std::string word;
    std::string planId;
    double price = 0;
    int mobilePriceRate = 100;
};

class SandboxAccount {
public:
    explicit SandboxAccount(const std::vector<std::string>& args) : sb(args) {
        if (!sb.ok()) return;
        auto& s = Settings::Instance();
        s.Reset();
        s.Set("api_base_url", sb.url());
        s.SetInt("api_retry_sleep_ms", 10);
        s.SetInt("rank_poll_ms", 5);
        s.SetInt("price_loader_ms", 5);
        s.SetInt("price_sender_ms", 5);
        s.SetInt("writer_period_ms", 50);
        StopSignal::Reset();
        CApiManager::Instance().ResetForTests();
        loggedIn = CApiManager::Instance().ClientLogin(sb.user(), sb.password());
        std::filesystem::create_directories(dir.path() + "/users");
        const std::string appDb = dir.path() + "/app.sqlite";
        UpgradeSchema(appDb, ddl::kAppDdl);
        engine.SetDataPaths(dir.path() + "/users/", appDb, dir.path() + "/key.bin");
        started = engine.StartAccount("sandbox");
    }
    ~SandboxAccount() {
        engine.Shutdown();
        CApiManager::Instance().ResetForTests();
        Settings::Instance().Reset();
    }
    SandboxAccount(const SandboxAccount&) = delete;
    SandboxAccount& operator=(const SandboxAccount&) = delete;

    bool ready() const { return sb.ok() && loggedIn && started; }
    std::string db() const { return engine.AccountDbPath(); }

    // Up to LIMIT of the sandbox's keywords; ELIGIBLE: shown in every region on the computer page.
    std::vector<SandboxKeyword> Keywords(size_t limit, bool eligible) const {
        std::vector<SandboxKeyword> out;
        HttpReply r = sb.controlGet("/keywords?limit=" + std::to_string(limit) + (eligible ? "&eligible=1" : ""));
        rapidjson::Document d;
        d.Parse(r.body.c_str());
        if (d.HasParseError() || !d.IsObject() || !d.HasMember("keywords")) return out;
        for (const auto& k : d["keywords"].GetArray()) {
            SandboxKeyword kw;
            kw.id = std::to_string(k["id"].GetUint64());
            kw.word = k["word"].GetString();
            kw.planId = std::to_string(k["planId"].GetUint64());
            kw.price = k["price"].GetDouble();
            kw.mobilePriceRate = k["mobilePriceRate"].GetInt();
            out.push_back(kw);
        }
        return out;
    }

    // The rows a structure download leaves for these keywords (bid and orgbid "%.2f").
    void Store(const std::vector<SandboxKeyword>& kws) {
        CppSQLite3DB d;
        d.Open(db());
        SqlTransaction tx(d);
        for (const auto& k : kws) {
            char bid[32];
            std::snprintf(bid, sizeof bid, "%.2f", k.price);
            d.execDML("INSERT OR IGNORE INTO `plan` (`id`,`name`,`mobilePriceRate`) VALUES (?,?,?);", k.planId,
                      "plan " + k.planId, std::to_string(k.mobilePriceRate));
            d.execDML("INSERT INTO `word` (`id`,`name`,`planId`,`bid`,`orgbid`) VALUES (?,?,?,?,?);", k.id, k.word,
                      k.planId, std::string(bid), std::string(bid));
        }
        tx.Commit();
    }

    std::string Column(const std::string& column, const std::string& id) const {
        CppSQLite3DB d;
        d.Open(db());
        auto q = d.execQuery("SELECT `" + column + "` FROM `word` WHERE `id`=?;", id);
        return q.eof() ? std::string("<none>") : q.getStringField(0);
    }

    // Number of requests the sandbox counted on an API path.
    int64_t Requests(const std::string& path) const {
        HttpReply r = sb.controlGet("/counters");
        rapidjson::Document d;
        d.Parse(r.body.c_str());
        if (d.HasParseError() || !d.HasMember("requests")) return -1;
        auto it = d["requests"].FindMember(path.c_str());
        return it == d["requests"].MemberEnd() ? 0 : it->value["count"].GetInt64();
    }

    SandboxProcess sb;
    TempDir dir;
    CMainEngine engine;
    bool loggedIn = false;
    bool started = false;
};

}  // namespace kav::test
