// A signed-in, synchronised account against a kavsandbox of its own, with the bidding timings
// shortened: the common ground of the engine end-to-end tests and the engine benchmark.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiManager.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "sync/SyncAccountCore.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace kav::test {

// One keyword as the sandbox's control listing reports it. Ids are kept as decimal strings
// converted from the JSON numbers, so they can be bound into SQL and put into URLs and bodies as
// text.
struct SandboxKeyword {
    std::string id;
    std::string word;
    std::string planId;
    std::string groupId;
    double price = 0;
};

// Start must succeed before any other member is used: engine(), sandbox() and dbPath() dereference
// the pointers Start fills in. The destructor undoes Start in reverse order.
class EngineSandbox {
public:
    // Shortened engine timings; tests change single values afterwards.
    static void ShortTimings() {
        // Key suffixes give the unit, _ms milliseconds and _s seconds.
        auto& s = Settings::Instance();
        s.SetInt("api_retry_sleep_ms", 20);
        s.SetInt("writer_period_ms", 50);
        s.SetInt("bid_settle_s", 1);
        s.SetInt("bid_loader_ms", 100);
        s.SetInt("bid_submitter_ms", 100);
        s.SetInt("bid_worker_wait_ms", 50);
        s.SetInt("bid_loop_unit_s", 1);
        s.SetInt("monitor_return_s", 2);
        s.SetBool("bid_query_other_device", true);
    }

    // Starts the sandbox with ARGS, opens every plan for all hours and regions, signs in, starts
    // the account and downloads its structure.
    bool Start(const std::vector<std::string>& args, std::string* err) {
        // The reset comes first so values from an earlier test do not carry over into this one's
        // timings.
        Settings::Instance().Reset();
        ShortTimings();
        CApiManager::Instance().ResetForTests();
        // The sandbox sits behind a pointer so Start decides when it starts and the destructor can
        // stop it only after the engine.
        m_sb = std::make_unique<SandboxProcess>(args);
        if (!m_sb->ok()) return Fail(err, m_sb->error());
        // The API base URL must point at this sandbox before the login call below.
        Settings::Instance().Set("api_base_url", m_sb->url());
        m_keywords = ListKeywords(false);
        if (m_keywords.empty()) return Fail(err, "sandbox has no keywords");
        // The set removes repeated plan ids, so each plan is opened by exactly one control post.
        std::set<std::string> plans;
        for (const auto& k : m_keywords) plans.insert(k.planId);
        for (const auto& p : plans) {
            // For plan 12, this posts {"id":12,"enabled":true,"allHours":true,"regions":[]}. Any
            // status other than 200 ends Start.
            if (m_sb->controlPost("/plan", "{\"id\":" + p + R"(,"enabled":true,"allHours":true,"regions":[]})")
                    .status != 200)
                return Fail(err, "cannot open plan " + p);
        }
        // The users folder is created before the engine is given its data paths.
        const std::string users = m_dir.path() + "/users";
        std::filesystem::create_directories(users);
        const std::string appDb = m_dir.path() + "/app.sqlite";
        if (!UpgradeSchema(appDb, kav::ddl::kAppDdl)) return Fail(err, "app schema");
        m_engine = std::make_unique<CMainEngine>();
        m_engine->SetDataPaths(users, appDb, m_dir.path() + "/key.bin");
        // The login happens after the engine exists and before StartAccount. The failure text is
        // the API manager's last error.
        if (!CApiManager::Instance().ClientLogin(m_sb->user(), m_sb->password()))
            return Fail(err, "login: " + CApiManager::Instance().GetLastError());
        if (!m_engine->StartAccount(m_sb->user())) return Fail(err, "account start");
        // Without a successful structure download the keyword rows are not present, so Start
        // reports failure.
        if (!Sync()) return Fail(err, "sync failed");
        return true;
    }

    // A new sync core is built on the running engine for each call, so tests can sync again after
    // changing the sandbox.
    bool Sync() {
        CSyncAccountCore core(*m_engine);
        return core.SyncAll();
    }

    ~EngineSandbox() {
        // The engine is shut down while the sandbox it talks to is still running. It is null when
        // Start failed before creating it.
        if (m_engine) m_engine->Shutdown();
        m_engine.reset();
        CApiManager::Instance().ResetForTests();
        m_sb.reset();
        Settings::Instance().Reset();
    }

    CMainEngine& engine() { return *m_engine; }
    SandboxProcess& sandbox() { return *m_sb; }
    std::string dbPath() const { return m_engine->AccountDbPath(); }
    const std::vector<SandboxKeyword>& keywords() const { return m_keywords; }

    // Keywords of the sandbox account; ELIGIBLE: shown on the computer page, unique text.
    std::vector<SandboxKeyword> ListKeywords(bool eligible) const {
        std::vector<SandboxKeyword> out;
        // The fixed limit of 100000 asks for the whole account in one listing.
        HttpReply r = m_sb->controlGet(std::string("/keywords?limit=100000") + (eligible ? "&eligible=1" : ""));
        rapidjson::Document d;
        d.Parse(r.body.c_str());
        // A reply that does not parse or has no "keywords" gives an empty list. Start treats that
        // as an error.
        if (d.HasParseError() || !d.HasMember("keywords")) return out;
        for (const auto& k : d["keywords"].GetArray()) {
            SandboxKeyword s;
            s.id = std::to_string(k["id"].GetUint64());
            s.word = k["word"].GetString();
            s.planId = std::to_string(k["planId"].GetUint64());
            s.groupId = std::to_string(k["groupId"].GetUint64());
            s.price = k["price"].GetDouble();
            out.push_back(s);
        }
        return out;
    }

    // Gives a keyword a known starting point in the sandbox and in the database.
    bool SetKeyword(const SandboxKeyword& k, double price) {
        char body[256];
        std::snprintf(body, sizeof(body),
                      R"({"id":%s,"price":%.2f,"quality":1,"lowestPrice":0.3,"status":"enable","mobileStatus":"pass"})",
                      k.id.c_str(), price);
        // The sandbox is changed first. On any non-200 reply the method returns before touching
        // the database, so the two sides do not drift apart.
        if (m_sb->controlPost("/keyword", body).status != 200) return false;
        if (m_sb->controlPost("/group", "{\"id\":" + k.groupId + ",\"enabled\":true}").status != 200) return false;
        Exec("UPDATE `group` SET `status`='enable' WHERE `id`=?;", k.groupId);
        char bid[32];
        // The same "%.2f" as the body, so both sides hold the same bid: a price of 1.234 becomes
        // 1.23 in each.
        std::snprintf(bid, sizeof(bid), "%.2f", price);
        Exec("UPDATE `word` SET `bid`=?, `optStatus`='enabled', `status`='enable', `mobileStatus`='pass' WHERE `id`=?;",
             std::string(bid), k.id);
        return true;
    }

    // A fixed field of competitors (quality 1) for WORD on every device and region.
    bool SetCompetitors(const std::string& word, const std::vector<double>& bids) {
        // The rapidjson writer escapes the word text. Bids {1.5, 2} give
        // {"word":"…","bids":[1.5,2.0]}.
        rapidjson::StringBuffer b;
        rapidjson::Writer<rapidjson::StringBuffer> w(b);
        w.StartObject();
        w.Key("word");
        w.String(word.c_str());
        w.Key("bids");
        w.StartArray();
        for (double v : bids) w.Double(v);
        w.EndArray();
        w.EndObject();
        return m_sb->controlPost("/competitors", b.GetString()).status == 200;
    }

    // Place of the account's ad for WORD on the computer page (0 = not shown).
    int Place(const std::string& word) const {
        // The region is fixed and the word is percent-encoded. -1 means the reply could not be
        // read, as opposed to 0.
        HttpReply r = m_sb->controlGet("/rank?region=%E5%8C%97%E4%BA%AC%E5%B8%82&word=" + UrlEncode(word));
        rapidjson::Document d;
        d.Parse(r.body.c_str());
        return d.HasParseError() || !d.HasMember("place") ? -1 : d["place"].GetInt();
    }

    // The defaults follow the columns PutStrategy fills. lowpm2 and heightpm2 at 0 mean only one
    // rank range is set.
    struct Strategy {
        int device = 1;
        int regionId = 110000;
        int heightpm1 = 1, lowpm1 = 3, heightpm2 = 0, lowpm2 = 0;
        double minprice = 0.3, maxprice = 5.0;
        int notReached = 1, bloop = 0, loopminute = 0, prioritytype = 1;
    };
    void PutStrategy(const std::string& wordId, const Strategy& s) {
        // Columns outside Strategy get fixed values. In particular tjresult and lasttime start at
        // 0, and bidcelv is the marker 's'.
        Exec(
            "REPLACE INTO `celv` (`wordId`,`device`,`regionId`,`fixedpm`,`fixedpmpos`,`bautoarea`,`lowpm1`,"
            "`heightpm1`,`lowpm2`,`heightpm2`,`minprice`,`maxprice`,`notReached`,`bloop`,`loopminute`,"
            "`prioritytype`,`bidcelv`,`tjresult`,`lasttime`) VALUES(?,?,?,0,'',0,?,?,?,?,?,?,?,?,?,?,'s',0,0);",
            wordId, s.device, s.regionId, s.lowpm1, s.heightpm1, s.lowpm2, s.heightpm2, s.minprice, s.maxprice,
            s.notReached, s.bloop, s.loopminute, s.prioritytype);
    }

    // Exec, Text and Int each open the account database for that one call. They hold no handle in
    // between and read what the engine has already written.
    template <class... A>
    void Exec(const std::string& sql, const A&... args) {
        CppSQLite3DB db;
        db.Open(dbPath());
        db.execDML(sql, args...);
    }
    template <class... A>
    std::string Text(const std::string& sql, const A&... args) {
        CppSQLite3DB db;
        db.Open(dbPath());
        auto q = db.execQuery(sql, args...);
        return q.eof() ? std::string("<none>") : q.getStringField(0);
    }
    template <class... A>
    int Int(const std::string& sql, const A&... args) {
        CppSQLite3DB db;
        db.Open(dbPath());
        return db.execScalar(sql, args...);
    }

    // Keeps ASCII letters, digits, '-', '_' and '.'. Every other byte, including each byte of a
    // multi-byte UTF-8 character, becomes %XX in capitals: "a b" gives "a%20b". buf holds the
    // three characters and the terminator.
    static std::string UrlEncode(const std::string& s) {
        std::string o;
        char buf[4];
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                o += static_cast<char>(c);
            } else {
                std::snprintf(buf, sizeof(buf), "%%%02X", c);
                o += buf;
            }
        }
        return o;
    }

private:
    // Returns false so that each check in Start can be a single return statement.
    static bool Fail(std::string* err, const std::string& text) {
        if (err) *err = text;
        return false;
    }

    // Declared first, so it is destroyed last, after the engine and sandbox that use the folder.
    TempDir m_dir;
    std::unique_ptr<SandboxProcess> m_sb;
    std::unique_ptr<CMainEngine> m_engine;
    std::vector<SandboxKeyword> m_keywords;
};

// Waits up to TIMEOUT_S for DONE, checking every 50 ms.
template <class F>
bool WaitFor(F done, int timeoutS) {
    // Polls every 50 ms and makes one last check after the deadline, so a condition that came true
    // during the final sleep still counts. A timeout of 0 means a single check.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace kav::test
