#include "app/AccountSession.h"

#include <filesystem>

#include "api/ApiManager.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "app/Startup.h"
#include "common/Json.h"
#include "common/Settings.h"
#include "net/XLibCurl.h"
#include "storage/CppSQLite3.h"

namespace kav {

std::string ChooseAccount(const std::string& appDbPath, const std::string& name, std::string* err) {
    if (!name.empty()) return name;
    try {
        CppSQLite3DB db;
        db.Open(appDbPath);
        auto q = db.execQuery("select `name` from `3rduser` order by cast(`logintime` as integer) desc limit 1;");
        if (!q.eof()) return q.getStringField(0);
    } catch (CppSQLite3Exception& e) {
        if (err) *err = e.ErrorMessage();
        return {};
    }
    if (err) *err = "还没有启动过360推广账户，请先登录";
    return {};
}

bool SignInAndStart(CMainEngine& engine, const std::string& name, const std::string& password, std::string* err,
                    bool resetWork) {
    auto fail = [err](const std::string& text) {
        if (err) *err = text;
        return false;
    };
    AccountStartDecision d = engine.CheckAccountStart(name);
    switch (d.kind) {
        case AccountStartDecision::BadName:
        case AccountStartDecision::Refused:
            return fail(d.message);
        case AccountStartDecision::AlreadyStarted:
            return true;
        case AccountStartDecision::Confirm:
            // Nobody to ask here: the switch is what the command was run for.
            if (std::string refusal = engine.CheckStartAccount(); !refusal.empty()) return fail(refusal);
            break;
        case AccountStartDecision::Proceed:
            break;
    }
    // The API session belongs to the started account: a start that fails after the sign-in puts
    // the previous account's session back, so nothing goes on with the new account's token.
    const ApiSession before = CApiManager::Instance().GetSession();
    if (!password.empty()) {
        if (!CApiManager::Instance().ClientLogin(name, password)) return fail(CApiManager::Instance().GetLastError());
    } else {
        std::string why;
        if (!engine.SignInWithStoredPassword(name, &why)) return fail("登录失败: " + why);
    }
    if (!engine.StartAccount(name, resetWork)) {
        CApiManager::Instance().RestoreSession(before);
        // Name the account database when it is the cause, and what to do about it.
        std::string text = CMainEngine::kStartFailedText;
        STRUCT_APP_PATHS paths = AppPaths();
        std::error_code ec;
        if (FillAccountPaths(paths, name) && std::filesystem::exists(paths.accountDbPath, ec)) {
            try {
                CppSQLite3DB db;
                db.Open(paths.accountDbPath);
                db.execScalar("PRAGMA user_version;");
                db.execDML("BEGIN IMMEDIATE;");
                db.execDML("ROLLBACK;");
            } catch (const CppSQLite3Exception& e) {
                const std::string advice = DatabaseAdvice(paths.accountDbPath, e.what());
                text += "\n" + (advice.empty() ? paths.accountDbPath + ": " + e.what() : advice);
            }
        }
        return fail(text);
    }
    if (!password.empty()) engine.StoreAccountPassword(name, password);
    return true;
}

bool NeverSynchronised(const std::string& accountDbPath) {
    try {
        CppSQLite3DB db;
        db.Open(accountDbPath);
        auto q = db.execQuery("select `accContent` from `account` where `accKey`='company';");
        return q.eof() || q.getStringField(0).empty();
    } catch (CppSQLite3Exception&) {
        return true;
    }
}

SandboxServices AskSandboxServices(const std::string& baseUrl) {
    SandboxServices out;
    XNet::XHttpRequest req;
    req.url = baseUrl + "/_sandbox/services";
    req.headerAccept = "Accept: application/json";
    req.redirects = XNet::XRedirect::None;
    XNet::XHttpResponse resp;
    XNet::CXLibCurl curl;
    if (curl.Perform(req, resp) != 0 || resp.statusCode != 200) return out;
    rapidjson::Document d;
    ParseJson(d, resp.body);
    if (d.HasParseError() || !d.IsObject()) return out;
    auto text = [&d](const char* key) {
        auto m = d.FindMember(key);
        return m != d.MemberEnd() && m->value.IsString() ? std::string(m->value.GetString(), m->value.GetStringLength())
                                                         : std::string();
    };
    // Only addresses on the sandbox's own machine are taken from its answer.
    const std::string update = text("update_root_url");
    if (update.rfind(baseUrl + "/", 0) == 0) out.updateRootUrl = update;
    auto port = d.FindMember("notice_port");
    if (port != d.MemberEnd() && port->value.IsInt() && port->value.GetInt() > 0 && port->value.GetInt() <= 65535)
        out.noticePort = port->value.GetInt();
    return out;
}

void PointAtSandbox(const std::string& url) {
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    Settings& s = Settings::Instance();
    s.Set("api_base_url", base);
    // The update and notice servers are whatever the sandbox says it runs; a simulator that runs
    // none (or does not answer) gets no version check and no notice channel, instead of requests
    // to addresses it never served.
    const SandboxServices services = AskSandboxServices(base);
    s.Set("update_root_url", services.updateRootUrl);
    s.Set("notice_host", services.noticePort > 0 ? "127.0.0.1" : "");
    if (services.noticePort > 0) s.SetInt("notice_port", services.noticePort);
    // The sandbox serves the web sign-in pages on its own address.
    s.Set("web_main_host", base);
    s.Set("web_ads_host", base);
    s.Set("web_login_url", base + "/web/login");
    s.Set("web_background_url", base + "/adplan/list");
}

bool IsLoopbackApi() {
    std::string url = Settings::Instance().Str("api_base_url");
    size_t scheme = url.find("://");
    std::string host = scheme == std::string::npos ? url : url.substr(scheme + 3);
    host = host.substr(0, host.find('/'));
    if (!host.empty() && host.front() == '[') {
        host = host.substr(1, host.find(']') - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host == "localhost" || host == "::1") return true;
    // 127.x.y.z written as four decimal numbers; a name that only starts with "127." is not one.
    int parts = 0;
    size_t pos = 0;
    while (pos <= host.size()) {
        size_t dot = host.find('.', pos);
        std::string part = host.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts == 4;
}

}  // namespace kav
