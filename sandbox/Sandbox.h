// The simulated 360 ads platform: accounts, login and tokens, every API operation, the rank
// auction, reports, fault injection and the control interface, served through cpp-httplib.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Account.h"
#include "Auction.h"
#include "Faults.h"
#include "Reports.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kav::sandbox {

enum class IdForm { Number, String, Mixed };

struct SandboxOptions {
    uint64_t seed = 1;
    uint32_t accounts = 1;
    uint32_t plans = 10, groupsPerPlan = 10, keywordsPerGroup = 50;
    std::string user = "kav_sandbox";
    std::string password = "Sandbox#360";
    double hostileShare = 0.02;
    std::string apiKey, apiSecret;
    IdForm idForm = IdForm::Mixed;
    double drift = 0, driftPeriodS = 600;
    FaultConfig faults;
    std::string stateFile;
    bool gzip = false;  // compress replies for clients that accept gzip
    // Like a strict platform: a price is held exactly as sent (no rounding to the fen), and prices
    // with more than two decimals are counted.
    bool exactPrices = false;
    // Hostile kinds (--hostile): what a broken or hostile platform sends (see HostileKinds()).
    std::set<std::string> hostile;
    bool Hostile(const char* kind) const { return hostile.count(kind) > 0; }
    std::string marketFile;  // one account and its competitors from this file (README.md)
};

// The kinds `--hostile` knows, with what each one does.
const std::vector<std::pair<std::string, std::string>>& HostileKinds();

// One keyword/update record as the sandbox received it.
struct UpdateLogEntry {
    uint64_t seq = 0;
    int64_t timeMs = 0;
    std::string user;
    uint64_t id = 0;
    bool hasPrice = false;
    double price = 0;
    std::string status, matchType;
    bool accepted = false;
    FaultMode fault = FaultMode::None;  // what the request's reply suffered (the change stands)
};

// The password text the client sends: hex(AES-128-CBC(md5hex(password))) with the secret halves.
std::string EncryptPassword(const std::string& password, const std::string& secret);

class Sandbox {
public:
    explicit Sandbox(const SandboxOptions& opts);
    ~Sandbox();

    // Generates the accounts and applies a saved state file when there is one.
    bool Init(std::string* err);
    void MountApi(httplib::Server& server);
    void MountControl(httplib::Server& server);
    bool SaveState(std::string* err);

    size_t AccountCount() const { return m_accounts.size(); }
    Account& AccountAt(size_t i) { return *m_accounts[i]; }
    uint64_t KeywordTotal() const;

    // The reply body of API operation PATH for a request with these form fields (no faults,
    // no counters); exposed for benchmarks. FAULT is what the reply will suffer: the update log
    // keeps it.
    std::string Handle(const std::string& path, const std::string& apiKey, const std::string& token,
                       const std::multimap<std::string, std::string>& form, FaultMode fault = FaultMode::None);

private:
    struct Ctx;
    void ServeApi(const std::string& path, const httplib::Request& req, const std::string& body,
                  httplib::Response& res);
    std::string Login(const std::multimap<std::string, std::string>& form);
    std::string Dispatch(const std::string& path, Account& a, const std::multimap<std::string, std::string>& form,
                         FaultMode fault);

    std::string OpAccountInfo(Account& a);
    std::string OpCampaignIdList(Account& a);
    std::string OpCampaignInfo(Account& a, const std::string& idList);
    std::string OpGroupIdList(Account& a, const std::string& campaignId, const std::string& status);
    std::string OpGroupInfo(Account& a, const std::string& idList);
    std::string OpKeywordIdList(Account& a, const std::string& groupId, const std::string& status,
                                const std::string& matchType);
    std::string OpKeywordInfo(Account& a, const std::string& idList);
    std::string OpKeywordUpdate(Account& a, const std::string& keywords, FaultMode fault);
    std::string OpRealTime(Account& a, const std::string& region, const std::string& word, const std::string& type);
    std::string OpArea();
    std::string OpAccountDaily(Account& a, const std::string& start, const std::string& end, const std::string& type);
    std::string OpInvalidClick(Account& a, const std::string& start, const std::string& end, const std::string& type,
                               const std::string& page, bool countOnly);
    std::string OpCampaignNow(Account& a, const std::string& type, const std::string& page, bool countOnly);
    std::string OpKeywordNow(Account& a, const std::string& level, const std::string& type, const std::string& idList,
                             const std::string& page, bool countOnly);

    // Rank of WORD for REGION (area code) on DEVICE: the place, or 0 when not shown.
    struct RankResult {
        int place = 0;
        double ownBid = 0, ownScore = 0, lowest = 0;
        int64_t keyword = -1;
        std::vector<Competitor> field;
    };
    RankResult Rank(Account& a, const std::string& word, const std::string& regionCode, Device d);
    bool Eligible(const Account& a, const Keyword& k, const std::string& regionCode, Device d) const;
    bool InSchedule(const Plan& p) const;
    bool UseStringId(uint64_t id) const;

    // Control routes, one group each.
    void MountControlStatus(httplib::Server& s);
    void MountControlAccount(httplib::Server& s);
    void MountControlAuction(httplib::Server& s);
    void MountControlRuntime(httplib::Server& s);

    // Control helpers.
    std::string InfoJson();
    std::string CountersJson();
    std::string UpdatesJson(uint64_t since, size_t limit);
    std::string KeywordJson(Account& a, size_t index);
    Account* FindAccount(const std::string& user);
    void Count(const std::string& path, bool failure);

    SandboxOptions m_opts;
    std::vector<std::unique_ptr<Account>> m_accounts;
    std::vector<std::unique_ptr<DailyCache>> m_daily;
    Auction m_auction;
    Faults m_faults;

    std::mutex m_tokenLock;
    std::unordered_map<std::string, size_t> m_tokens;  // access token -> account

    std::mutex m_countLock;
    std::map<std::string, std::pair<int64_t, int64_t>> m_counts;  // path -> requests, failures replies

    std::mutex m_logLock;
    std::vector<UpdateLogEntry> m_updateLog;
    uint64_t m_updateSeq = 0;
    int64_t m_outOfRange = 0;
    int64_t m_subFen = 0;  // prices sent with more than two decimals

    std::atomic<int> m_clockWeek{0}, m_clockHour{-1};  // fixed schedule clock for tests; -1 = real
    std::mutex m_saveLock;
};

}  // namespace kav::sandbox
