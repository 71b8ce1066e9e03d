// The 360 ads API: sign-in state, request framing and every operation of the platform that the
// client uses. One process-wide object; operations may run on many threads at once.
//
// Every operation POSTs a form body beginning "format=json" to setting api_base_url + its path,
// with the headers "apiKey: ..." and (except the login) "accessToken: ...". It makes up to
// api_attempts attempts, pausing api_retry_sleep_ms after each failed one; an attempt succeeds when
// the transfer completes with status 200. Redirects are never followed (a 3xx is a failed attempt),
// so the key and the token go to the configured host only. Operations return true when a reply arrived and hand the
// raw JSON body back through REPLY (left empty on failure); on failure the message is in
// GetLastError(). A stop of the application (kav::StopSignal) ends the pauses and the attempts.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ErrorText.h"
#include "api/Regions.h"
#include "api/Singleton.h"

// One keyword change of UpdateKeywords. Empty texts leave the member unchanged.
struct KeywordUpdateFields {
    uint64_t id = 0;
    double price = 0;  // yuan; sent only when 0.3 <= price < 1000
    std::string status;
    std::string matchType;
};

// Who the API layer is signed in as: the account, its password (also what the hourly token refresh
// signs in with) and the access token. Kept in memory only.
struct ApiSession {
    std::string userName;
    std::string password;
    std::string accessToken;
    bool loggedIn = false;
    bool operator==(const ApiSession&) const = default;
};

class CApiManager : public CSingleton<CApiManager> {
    friend class CSingleton<CApiManager>;

public:
    static CApiManager& Instance() { return CSingleton<CApiManager>::Instance(); }

    // ---- sign-in --------------------------------------------------------------------------
    // Signs in with the user name and password (UTF-8). The first successful sign-in of the
    // process also builds the region directory and starts the token refresh thread.
    // Nothing of the session changes unless the sign-in succeeds: a failed sign-in of another
    // account leaves the previous account signed in. A reply without a token is a failed sign-in,
    // except for the refresh of the account already signed in, which keeps its token.
    bool ClientLogin(const std::string& userName, const std::string& password);
    // The session as it stands, and back to a saved one (an account start that failed after its
    // sign-in succeeded).
    ApiSession GetSession() const;
    void RestoreSession(const ApiSession& session);
    // The passwd parameter of the login (secret from setting api_secret).
    static std::string EncryptPassword(const std::string& password);
    bool IsLoggedIn() const;
    std::string GetUserName() const;

    std::string GetLastError() const { return m_lastError.Get(); }
    CErrorText& LastError() { return m_lastError; }

    // ---- structure and keywords (id lists are emptied by the call) ------------------------
    bool GetAccountInfo(std::string& reply);
    bool GetCampaignIdList(std::string& reply);
    bool GetCampaignInfoByIdList(std::vector<uint64_t>& ids, std::string& reply);  // 1..99 ids
    bool GetGroupIdListByCampaignId(uint64_t campaignId, std::string& reply);
    bool GetGroupInfoByIdList(std::vector<uint64_t>& ids, std::string& reply);  // 1..999 ids
    bool GetKeywordIdListByGroupId(uint64_t groupId, std::string& reply);
    bool GetKeywordInfoByIdList(std::vector<uint64_t>& ids, std::string& reply);  // 1..999 ids
    // 1..499 records; records with nothing valid to change are left out. The reply's
    // "failKeywordIds" names the ids that were not updated (kav::ParseFailKeywordIds).
    bool UpdateKeywords(std::vector<KeywordUpdateFields>& keywords, std::string& reply);
    // region = area name, queryInfo = keyword text, type = "computer" or "mobile".
    bool RealTimeQueryResult(const std::string& region, const std::string& queryInfo, const std::string& type,
                             std::string& reply);

    // ---- reports (empty texts take the defaults: dates 15 days ago .. yesterday, type "all",
    // level "account", page "1") -------------------------------------------------------------
    bool GetInvalidClickCount(const std::string& startDate, const std::string& endDate, const std::string& type,
                              std::string& reply);
    bool GetInvalidClick(const std::string& startDate, const std::string& endDate, const std::string& type,
                         const std::string& page, std::string& reply);
    bool GetAccountDaily(const std::string& startDate, const std::string& endDate, const std::string& type,
                         std::string& reply);
    bool GetCampaignNowCount(const std::string& type, std::string& reply);
    bool GetCampaignNow(const std::string& type, const std::string& page, std::string& reply);
    bool GetKeywordNowCount(const std::string& level, const std::string& type, const std::string& idList,
                            std::string& reply);
    bool GetKeywordNow(const std::string& level, const std::string& type, const std::string& idList,
                       const std::string& page, std::string& reply);

    // ---- region directory ------------------------------------------------------------------
    // Requests the area list and fills the directory (the login does this once per process).
    bool LoadAreas();
    // Builds the directory again when it is empty (a failed build): true when it knows areas.
    // Signed in only.
    bool EnsureRegionDirectory();
    // Each trims its argument; "not found" (empty, false, empty map) while not signed in or for
    // an empty argument.
    bool IsAreaName(const std::string& name) const;
    bool IsRankRegion(const std::string& name) const;
    std::string GetAreaName(const std::string& code) const;
    std::string GetAreaCode(const std::string& name) const;
    std::string GetParentAreaCode(const std::string& code) const;
    bool GetFirstArea(std::string& code, std::string& name) const;
    std::map<std::string, std::string> GetProvinces() const;                              // code -> name
    std::map<std::string, std::string> GetCities(const std::string& provinceCode) const;  // code -> name
    std::map<std::string, std::string> GetRankRegions() const;                            // name -> code

    // Local report dates "YYYY-MM-DD" for NOW: 15 days before and one day before.
    static void DefaultReportDates(int64_t now, std::string& startDate, std::string& endDate);

    // Tests: stop the refresh thread and forget sign-in, directory and the once-per-process flags.
    void ResetForTests();

    ~CApiManager();

private:
    CApiManager();

    // One framed request with the attempt rule; true when a 200 reply arrived. WHY, when given,
    // receives the last attempt's failure as the user reads it (see XNet::FailureText).
    bool Send(const char* path, const std::string& body, bool withToken, std::string& reply,
              std::string* why = nullptr);
    // Send, storing FAILMSG in lastError when every attempt failed.
    bool Call(const char* path, const std::string& body, const char* failMsg, std::string& reply);
    bool BuildRegionDirectory();
    void StartRefreshThread();
    void StopRefreshThread();
    void RefreshLoop();
    bool Reports(const char* path, std::vector<std::pair<std::string, std::string>> params, const char* failMsg,
                 std::string& reply);

    CErrorText m_lastError;
    mutable std::mutex m_signLock;  // accessToken, userName, password, loggedIn
    std::string m_accessToken;
    std::string m_userName;
    std::string m_password;
    bool m_loggedIn = false;

    kav::RegionDirectory m_regions;

    std::mutex m_loginLock;        // one ClientLogin at a time (window, refresh thread)
    std::mutex m_regionBuildLock;  // one directory build at a time
    bool m_regionsTried = false;

    std::mutex m_threadLock;
    std::thread m_refreshThread;
    bool m_refreshStarted = false;
    std::atomic<bool> m_refreshQuit{false};
};
