/*
 * Wraps the remote API's POST endpoints: each network call goes through Send, which posts a
 * form-encoded body with the apiKey header and, for signed-in calls, the accessToken header,
 * retrying as the settings say. ClientLogin obtains the token, builds the region directory, then
 * starts a thread that signs in again every api_token_refresh_s seconds to renew it. m_signLock
 * guards the session fields, m_loginLock keeps sign-ins apart, m_regionBuildLock guards directory
 * builds and m_threadLock the refresh thread's state. Most failures return false after storing a
 * message in m_lastError.
 */
#include "api/ApiManager.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <ctime>

#include "api/ApiJson.h"
#include "api/FormBody.h"
#include "api/PasswordCipher.h"
#include "api/StopSignal.h"
#include "common/Settings.h"
#include "net/XLibCurl.h"

namespace {

constexpr const char* kContentType = "Content-Type: application/x-www-form-urlencoded";

// Read on every request, so a changed api_base_url applies at once; trailing slashes go because
// each path starts with "/", so "h/" and "/uc/x" give "h/uc/x".
std::string BaseUrl() {
    std::string base = kav::Settings::Instance().Str("api_base_url");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Compact JSON array of the ids; the list is emptied.
std::string IdListJson(std::vector<uint64_t>& ids) {
    // Ids {3, 17} give "[3,17]".
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartArray();
    for (uint64_t id : ids) w.Uint64(id);
    w.EndArray();
    ids.clear();
    return std::string(buf.GetString(), buf.GetSize());
}

std::string LocalDate(std::time_t t) {
    // The reentrant variant of each platform is used, so no shared buffer is touched; the text has
    // the form year-month-day in the local time zone.
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Only an empty value is replaced; a blank such as " " is sent as it is.
std::string OrDefault(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

}  // namespace

CApiManager::CApiManager() {
    // Both must outlive this object (statics die in reverse order of construction): the
    // destructor still wakes and joins the refresh thread, which reads settings.
    kav::Settings::Instance();
    kav::StopSignal::Requested();
}

// The refresh thread is stopped and joined before the members go, since its loop uses this object.
CApiManager::~CApiManager() { StopRefreshThread(); }

// ---- framing -------------------------------------------------------------------------------

bool CApiManager::Send(const char* path, const std::string& body, bool withToken, std::string& reply,
                       std::string* why) {
    // Cleared first, so every failure leaves reply empty.
    reply.clear();
    const kav::Settings& settings = kav::Settings::Instance();

    XNet::XHttpRequest req;
    req.method = XNet::XHttpMethod::Post;
    req.url = BaseUrl() + path;
    req.headerContentType = kContentType;
    // The apiKey header goes with every request, sign-in included; the token only when withToken
    // is set.
    req.extraHeaders.push_back("apiKey: " + settings.Str("api_key"));
    if (withToken) {
        // The refresh thread may replace the token at the same time, so it is read under
        // m_signLock.
        std::lock_guard<std::mutex> g(m_signLock);
        // "name;" is libcurl's form for a header sent with an empty value.
        req.extraHeaders.push_back(m_accessToken.empty() ? "accessToken;" : "accessToken: " + m_accessToken);
    }
    req.body = body;
    // The key and the token must never reach another host: a 3xx is a failed attempt.
    req.redirects = XNet::XRedirect::None;

    // With attempts at zero or below no request is made and why is left untouched. Each failed
    // attempt, the last included, is followed by a pause that a stop request cuts short: 3
    // attempts at 500 ms wait up to about 1.5 s beyond transfer time.
    const int64_t attempts = settings.Int("api_attempts");
    const auto pause = std::chrono::milliseconds(settings.Int("api_retry_sleep_ms"));
    XNet::CXLibCurl curl;
    for (int64_t i = 0; i < attempts; ++i) {
        if (kav::StopSignal::Requested()) break;
        XNet::XHttpResponse resp;
        // The status line of HTTP/1.1 reads "200 OK"; HTTP/2 has no reason phrase, so the code decides.
        const int code = curl.Perform(req, resp);
        // Only a clean transfer with status 200 succeeds; any other status, such as 401 or 302,
        // counts as a failed attempt.
        if (code == 0 && resp.statusCode == 200) {
            reply = std::move(resp.body);
            return true;
        }
        // The transfer's own account (a reply over the cap) says more than its code.
        if (why) *why = resp.error.empty() ? XNet::FailureText(code, resp.statusCode) : resp.error;
        if (kav::StopSignal::WaitFor(pause)) break;
    }
    return false;
}

bool CApiManager::Call(const char* path, const std::string& body, const char* failMsg, std::string& reply) {
    // Always sends the token; on failure the reason from Send is dropped and failMsg is stored
    // instead.
    if (Send(path, body, true, reply)) return true;
    m_lastError.Set(failMsg);
    return false;
}

// ---- sign-in -------------------------------------------------------------------------------

std::string CApiManager::EncryptPassword(const std::string& password) {
    return kav::EncryptLoginPassword(password, kav::Settings::Instance().Str("api_secret"));
}

bool CApiManager::IsLoggedIn() const {
    std::lock_guard<std::mutex> g(m_signLock);
    return m_loggedIn;
}

ApiSession CApiManager::GetSession() const {
    std::lock_guard<std::mutex> g(m_signLock);
    return {m_userName, m_password, m_accessToken, m_loggedIn};
}

void CApiManager::RestoreSession(const ApiSession& session) {
    std::lock_guard<std::mutex> g(m_signLock);
    m_userName = session.userName;
    m_password = session.password;
    m_accessToken = session.accessToken;
    m_loggedIn = session.loggedIn;
}

std::string CApiManager::GetUserName() const {
    std::lock_guard<std::mutex> g(m_signLock);
    return m_userName;
}

bool CApiManager::ClientLogin(const std::string& userName, const std::string& password) {
    // Empty arguments fail at once without setting m_lastError; a refresh with no stored account
    // ends here.
    if (userName.empty() || password.empty()) return false;
    // m_loginLock keeps a user sign-in and the refresh thread's sign-in from overlapping; before
    // is the session put back if the directory build fails.
    std::lock_guard<std::mutex> login(m_loginLock);
    const ApiSession before = GetSession();

    const std::string body = kav::FormBody({{"username", userName}, {"passwd", EncryptPassword(password)}});
    std::string reply, why;
    // The sign-in request itself carries no token.
    if (!Send("/uc/account/clientLogin", body, false, reply, &why)) {
        // The user learns whether the server refused (its status) or could not be reached.
        m_lastError.Set(why.empty() ? std::string("登录接口请求失败！") : "登录接口请求失败！[" + why + "]");
        return false;
    }

    std::string token, message;
    switch (kav::ReadLoginReply(reply, &token, &message)) {
        case kav::LoginReply::NotJson:
            m_lastError.Set("登录接口返回数据不正确！");
            return false;
        case kav::LoginReply::Failure:
            m_lastError.Set(message);
            return false;
        case kav::LoginReply::Token:
            break;
    }
    {
        std::lock_guard<std::mutex> g(m_signLock);
        if (token.empty()) {
            // The refresh of the signed-in account keeps the token it holds; for another account
            // there is no session to keep.
            if (userName == m_userName && !m_accessToken.empty()) return true;
            // With no session at all the call fails without a message; only a held token for
            // another account gets one.
            if (!m_accessToken.empty()) m_lastError.Set("登录接口返回数据不正确！");
            return false;
        }
        // The token is stored before the directory build because LoadAreas sends it; m_loggedIn is
        // set only after the build, so the lookups stay closed until then.
        m_userName = userName;
        m_password = password;
        m_accessToken = token;
    }

    // A directory whose build failed is built again at the next sign-in.
    if (!m_regionsTried || m_regions.AreaCount() == 0) {
        // The directory is built at the first sign-in and again at any sign-in, refreshes
        // included, that finds it empty. On failure the earlier session is restored, which for a
        // first sign-in drops the new token.
        m_regionsTried = true;
        std::lock_guard<std::mutex> build(m_regionBuildLock);
        if (!BuildRegionDirectory()) {
            m_lastError.Set("获取地域编码信息失败！");
            RestoreSession(before);
            return false;
        }
    }
    // Does nothing after the first start, also when reached from the refresh thread's own sign-in.
    StartRefreshThread();
    std::lock_guard<std::mutex> g(m_signLock);
    m_loggedIn = true;
    return true;
}

bool CApiManager::BuildRegionDirectory() {
    // Cleared first so nothing of a previous directory survives a rebuild.
    m_regions.Clear();
    m_regions.AddRankRegion(kav::kRankRegionAll, "-1");
    m_regions.AddRankRegion(kav::kRankRegionCurrent, "0");
    if (!LoadAreas()) return false;
    // These names become rank regions only when the loaded areas give them a code.
    for (const char* name : {"北京市", "上海市", "天津市", "重庆市", "香港", "澳门", "台湾省"}) {
        std::string code = m_regions.AreaCode(name);
        if (!code.empty()) m_regions.AddRankRegion(name, code);
    }
    return true;
}

// ---- token refresh -------------------------------------------------------------------------

void CApiManager::StartRefreshThread() {
    std::lock_guard<std::mutex> g(m_threadLock);
    // m_refreshStarted stays true after StopRefreshThread, so later sign-ins start no new thread;
    // only ResetForTests clears it.
    if (m_refreshStarted) return;
    m_refreshStarted = true;
    m_refreshQuit = false;
    m_refreshThread = std::thread([this] {
        kav::LowerWorkerThreadPriority();
        RefreshLoop();
    });
}

void CApiManager::StopRefreshThread() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        // The quit flag is set before Wake so the woken wait sees it; the join runs outside
        // m_threadLock and, when the thread is inside ClientLogin, waits for that sign-in and its
        // retries.
        m_refreshQuit = true;
        t = std::move(m_refreshThread);
    }
    kav::StopSignal::Wake();
    if (t.joinable()) t.join();
}

void CApiManager::RefreshLoop() {
    for (;;) {
        // The period is read each round, so a changed api_token_refresh_s applies from the next
        // wait; WaitFor returns true on a stop request or on m_refreshQuit.
        const auto period = std::chrono::seconds(kav::Settings::Instance().Int("api_token_refresh_s"));
        if (kav::StopSignal::WaitFor(period, [this] { return m_refreshQuit.load(); })) return;
        std::string user, pass;
        {
            std::lock_guard<std::mutex> g(m_signLock);
            user = m_userName;
            pass = m_password;
        }
        ClientLogin(user, pass);  // a failed refresh keeps the old token
    }
}

void CApiManager::ResetForTests() {
    // The thread is joined first; m_loginLock then waits out a sign-in still running on another
    // thread, and the cleared flags let the next sign-in start a fresh thread.
    StopRefreshThread();
    std::lock_guard<std::mutex> login(m_loginLock);
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        m_refreshStarted = false;
        m_refreshQuit = false;
    }
    {
        std::lock_guard<std::mutex> g(m_signLock);
        m_accessToken.clear();
        m_userName.clear();
        m_password.clear();
        m_loggedIn = false;
    }
    m_regionsTried = false;
    m_regions.Clear();
    m_lastError.Clear();
}

// ---- structure and keywords ----------------------------------------------------------------

bool CApiManager::GetAccountInfo(std::string& reply) {
    return Call("/uc/account/getInfo", kav::FormBody({}), "账户信息接口请求失败！", reply);
}

bool CApiManager::GetCampaignIdList(std::string& reply) {
    return Call("/dianjing/account/getCampaignIdList", kav::FormBody({}), "获取计划ID列表接口请求失败！", reply);
}

bool CApiManager::GetCampaignInfoByIdList(std::vector<uint64_t>& ids, std::string& reply) {
    reply.clear();
    // Limits are 99 ids here, 999 for groups and keywords, 499 keywords per update. A rejected
    // list is emptied just as IdListJson empties an accepted one, so the caller's vector is empty
    // afterwards either way.
    if (ids.empty() || ids.size() > 99) {
        ids.clear();
        m_lastError.Set("获取计划详情失败-参数个数超过限制！");
        return false;
    }
    return Call("/dianjing/campaign/getInfoByIdList", kav::FormBody({{"idList", IdListJson(ids)}}),
                "获取计划详情接口请求失败！", reply);
}

bool CApiManager::GetGroupIdListByCampaignId(uint64_t campaignId, std::string& reply) {
    reply.clear();
    if (campaignId == 0) {
        m_lastError.Set("获取推广组ID列表失败-参数错误！");
        return false;
    }
    // status and fromTime are sent as empty fields.
    return Call("/dianjing/group/getIdListByCampaignId",
                kav::FormBody({{"campaignId", std::to_string(campaignId)}, {"status", ""}, {"fromTime", ""}}),
                "获取计划详情接口请求失败！", reply);
}

bool CApiManager::GetGroupInfoByIdList(std::vector<uint64_t>& ids, std::string& reply) {
    reply.clear();
    if (ids.empty() || ids.size() > 999) {
        ids.clear();
        m_lastError.Set("获取推广组详情失败-参数个数超过限制！");
        return false;
    }
    return Call("/dianjing/group/getInfoByIdList", kav::FormBody({{"idList", IdListJson(ids)}}),
                "获取推广组详情接口请求失败！", reply);
}

bool CApiManager::GetKeywordIdListByGroupId(uint64_t groupId, std::string& reply) {
    reply.clear();
    if (groupId == 0) {
        m_lastError.Set("获取关键词ID列表失败-参数错误！");
        return false;
    }
    return Call("/dianjing/keyword/getIdListByGroupId",
                kav::FormBody({{"groupId", std::to_string(groupId)}, {"status", ""}, {"matchType", ""}}),
                "获取计划详情接口请求失败！", reply);
}

bool CApiManager::GetKeywordInfoByIdList(std::vector<uint64_t>& ids, std::string& reply) {
    reply.clear();
    if (ids.empty() || ids.size() > 999) {
        ids.clear();
        m_lastError.Set("获取关键词详情失败-参数个数超过限制！");
        return false;
    }
    return Call("/dianjing/keyword/getInfoByIdList", kav::FormBody({{"idList", IdListJson(ids)}}),
                "获取关键词详情接口请求失败！", reply);
}

bool CApiManager::UpdateKeywords(std::vector<KeywordUpdateFields>& keywords, std::string& reply) {
    reply.clear();
    // The size limit also counts entries skipped below, such as those with id 0.
    if (keywords.empty() || keywords.size() > 499) {
        keywords.clear();
        m_lastError.Set("更新关键词信息失败-参数个数超过限制！");
        return false;
    }
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    size_t sent = 0;
    w.StartArray();
    for (const KeywordUpdateFields& k : keywords) {
        if (k.id == 0) continue;
        // A price outside 0.3 up to below 1000 is left out rather than rejected: price 0 with a
        // non-empty status sends only id and status.
        const bool priceOk = k.price >= 0.3 && k.price < 1000;
        if (!priceOk && k.status.empty() && k.matchType.empty()) continue;  // only the id: nothing to change
        w.StartObject();
        w.Key("id");
        w.Uint64(k.id);
        if (priceOk) {
            w.Key("price");
            w.Double(k.price);
        }
        if (!k.status.empty()) {
            w.Key("status");
            w.String(k.status.c_str(), static_cast<rapidjson::SizeType>(k.status.size()));
        }
        if (!k.matchType.empty()) {
            w.Key("matchType");
            w.String(k.matchType.c_str(), static_cast<rapidjson::SizeType>(k.matchType.size()));
        }
        w.EndObject();
        ++sent;
    }
    w.EndArray();
    keywords.clear();
    // sent is zero when every entry had id 0 or nothing to change; the list is already empty by
    // then.
    if (sent == 0) {
        m_lastError.Set("更新关键词信息失败-参数错误！");
        return false;
    }
    return Call("/dianjing/keyword/update", kav::FormBody({{"keywords", std::string(buf.GetString(), buf.GetSize())}}),
                "更新关键词信息接口请求失败！", reply);
}

bool CApiManager::RealTimeQueryResult(const std::string& region, const std::string& queryInfo, const std::string& type,
                                      std::string& reply) {
    reply.clear();
    // type must be exactly "mobile" or "computer"; other case or added blanks fail.
    if (region.empty() || queryInfo.empty() || (type != "mobile" && type != "computer")) {
        m_lastError.Set("获取推广实况数据接口参数错误！");
        return false;
    }
    return Call("/dianjing/tool/realTimeQueryResult",
                kav::FormBody({{"region", region}, {"queryInfo", queryInfo}, {"type", type}}),
                "获取推广实况数据接口请求失败！", reply);
}

// ---- reports -------------------------------------------------------------------------------

void CApiManager::DefaultReportDates(int64_t now, std::string& startDate, std::string& endDate) {
    // 1296000 s is 15 days and 86400 s one day: the range runs from fifteen days before now to the
    // day before, as local dates.
    startDate = LocalDate(static_cast<std::time_t>(now - 1296000));
    endDate = LocalDate(static_cast<std::time_t>(now - 86400));
}

bool CApiManager::Reports(const char* path, std::vector<std::pair<std::string, std::string>> params,
                          const char* failMsg, std::string& reply) {
    reply.clear();
    return Call(path, kav::FormBody(params), failMsg, reply);
}

namespace {

// Both dates are replaced when either is missing.
void ReportDates(const std::string& start, const std::string& end, std::string& outStart, std::string& outEnd) {
    // The clock is read only when the defaults are needed.
    if (start.empty() || end.empty()) {
        CApiManager::DefaultReportDates(static_cast<int64_t>(std::time(nullptr)), outStart, outEnd);
    } else {
        outStart = start;
        outEnd = end;
    }
}

}  // namespace

bool CApiManager::GetInvalidClickCount(const std::string& startDate, const std::string& endDate,
                                       const std::string& type, std::string& reply) {
    std::string s, e;
    ReportDates(startDate, endDate, s, e);
    // An empty type becomes "all" here and in the report calls below; an empty page becomes "1".
    return Reports("/dianjing/report/invalidClickCount",
                   {{"startDate", s}, {"endDate", e}, {"type", OrDefault(type, "all")}},
                   "获取无效点击报告总数接口请求失败！", reply);
}

bool CApiManager::GetInvalidClick(const std::string& startDate, const std::string& endDate, const std::string& type,
                                  const std::string& page, std::string& reply) {
    std::string s, e;
    ReportDates(startDate, endDate, s, e);
    return Reports("/dianjing/report/invalidClick",
                   {{"startDate", s}, {"endDate", e}, {"type", OrDefault(type, "all")}, {"page", OrDefault(page, "1")}},
                   "获取无效点击报告列表接口请求失败！", reply);
}

bool CApiManager::GetAccountDaily(const std::string& startDate, const std::string& endDate, const std::string& type,
                                  std::string& reply) {
    std::string s, e;
    ReportDates(startDate, endDate, s, e);
    return Reports("/dianjing/report/accountDaily",
                   {{"startDate", s}, {"endDate", e}, {"type", OrDefault(type, "all")}}, "获取账户报告接口请求失败！",
                   reply);
}

bool CApiManager::GetCampaignNowCount(const std::string& type, std::string& reply) {
    // The current-state reports take no dates.
    return Reports("/dianjing/report/campaignNowCount", {{"type", OrDefault(type, "all")}},
                   "获取推广计划报告总数接口请求失败！", reply);
}

bool CApiManager::GetCampaignNow(const std::string& type, const std::string& page, std::string& reply) {
    return Reports("/dianjing/report/campaignNow", {{"type", OrDefault(type, "all")}, {"page", OrDefault(page, "1")}},
                   "获取推广计划报告列表接口请求失败！", reply);
}

bool CApiManager::GetKeywordNowCount(const std::string& level, const std::string& type, const std::string& idList,
                                     std::string& reply) {
    // level defaults to "account"; idList is passed as given, even when empty.
    return Reports("/dianjing/report/keywordNowCount",
                   {{"level", OrDefault(level, "account")}, {"type", OrDefault(type, "all")}, {"idList", idList}},
                   "获取关键词报告总数接口请求失败！", reply);
}

bool CApiManager::GetKeywordNow(const std::string& level, const std::string& type, const std::string& idList,
                                const std::string& page, std::string& reply) {
    return Reports("/dianjing/report/keywordNow",
                   {{"level", OrDefault(level, "account")},
                    {"type", OrDefault(type, "all")},
                    {"idList", idList},
                    {"page", OrDefault(page, "1")}},
                   "获取关键词报告列表接口请求失败！", reply);
}

// ---- region directory ----------------------------------------------------------------------

bool CApiManager::LoadAreas() {
    std::string reply;
    // A failed request leaves m_lastError to the caller; ClientLogin then stores its own message.
    if (!Send("/dianjing/tool/area", kav::FormBody({}), true, reply)) return false;
    std::string err;
    // A parse error is stored only when LoadAreaReply gives one.
    if (!m_regions.LoadAreaReply(reply, &err)) {
        if (!err.empty()) m_lastError.Set(err);
        return false;
    }
    return true;
}

bool CApiManager::EnsureRegionDirectory() {
    // Requires sign-in; m_regionBuildLock keeps two callers from building at once, and the second
    // count check fails a build that succeeded yet loaded no areas.
    if (!IsLoggedIn()) return false;
    std::lock_guard<std::mutex> build(m_regionBuildLock);
    if (m_regions.AreaCount() > 0) return true;
    return BuildRegionDirectory() && m_regions.AreaCount() > 0;
}

bool CApiManager::IsAreaName(const std::string& name) const {
    // The lookups trim blanks from their input and answer false or empty when not signed in, even
    // with a filled directory.
    std::string n = kav::TrimBlanks(name);
    return !n.empty() && IsLoggedIn() && m_regions.IsAreaName(n);
}

bool CApiManager::IsRankRegion(const std::string& name) const {
    std::string n = kav::TrimBlanks(name);
    return !n.empty() && IsLoggedIn() && m_regions.IsRankRegion(n);
}

std::string CApiManager::GetAreaName(const std::string& code) const {
    std::string c = kav::TrimBlanks(code);
    return (c.empty() || !IsLoggedIn()) ? std::string() : m_regions.AreaName(c);
}

std::string CApiManager::GetAreaCode(const std::string& name) const {
    std::string n = kav::TrimBlanks(name);
    return (n.empty() || !IsLoggedIn()) ? std::string() : m_regions.AreaCode(n);
}

std::string CApiManager::GetParentAreaCode(const std::string& code) const {
    std::string c = kav::TrimBlanks(code);
    return (c.empty() || !IsLoggedIn()) ? std::string() : m_regions.ParentCode(c);
}

bool CApiManager::GetFirstArea(std::string& code, std::string& name) const {
    // The outputs are cleared first so a failure leaves them empty.
    code.clear();
    name.clear();
    return IsLoggedIn() && m_regions.FirstArea(&code, &name);
}

std::map<std::string, std::string> CApiManager::GetProvinces() const {
    // The provinces are the children of code "0".
    return IsLoggedIn() ? m_regions.Children("0") : std::map<std::string, std::string>();
}

std::map<std::string, std::string> CApiManager::GetCities(const std::string& provinceCode) const {
    std::string c = kav::TrimBlanks(provinceCode);
    return (c.empty() || !IsLoggedIn()) ? std::map<std::string, std::string>() : m_regions.Children(c);
}

std::map<std::string, std::string> CApiManager::GetRankRegions() const {
    return IsLoggedIn() ? m_regions.RankRegions() : std::map<std::string, std::string>();
}
