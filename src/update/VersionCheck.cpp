#include "update/VersionCheck.h"

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "common/DesCipher.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "net/XLibCurl.h"
#include "update/UpdateTexts.h"

namespace kav::update {

namespace {

VersionCheckResult Failed(VersionCheckResult r, const std::string& error) {
    r.result = kVersionFailed;
    r.error = error;
    r.packageUrl.clear();
    return r;
}

std::string ParseError(int line) {
    std::string s;
    FormatString(s, kFmtParseError, line);
    return s;
}

bool MarkerPresent(const std::string& path) {
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

std::string TestMarkerPath() {
    std::string name = Settings::Instance().Str("test_marker_file");
    if (name.empty()) return {};
    if (name.front() == '/') return name;
    return AppPaths().dataRoot + name;
}

VersionCheckOptions DefaultVersionCheckOptions() {
    VersionCheckOptions o;
    o.rootUrl = Settings::Instance().Str("update_root_url");
    o.version = kVersionText;
    o.markerPath = TestMarkerPath();
    int64_t sleep = Settings::Instance().Int("update_retry_sleep_ms");
    o.retrySleepMs = sleep >= 0 ? static_cast<int>(sleep) : 1000;
    return o;
}

std::string VersionCheckUrl(const std::string& rootUrl, bool testChannel, const std::string& version) {
    std::string url;
    FormatString(url, "%s%d/?test=%s&version=%s", (rootUrl + "api/application/").c_str(), kProductId,
                 testChannel ? "true" : "false", XNet::UrlEncode(version).c_str());
    return url;
}

std::string AbsolutePackageUrl(const std::string& rootUrl, const std::string& url) {
    if (url.compare(0, 4, "http") == 0) return url;
    std::string rel = ReplaceAll(url, "\\", "/");
    if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    return rootUrl + rel;
}

std::string PackageFileName(const std::string& url) {
    std::string u = url;
    if (!u.empty() && u.back() == '/') u.pop_back();
    size_t slash = u.rfind('/');
    std::string name = slash == std::string::npos ? u : u.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) return {};
    return name;
}

VersionCheckResult ParseVersionReply(const std::string& body, const std::string& rootUrl) {
    VersionCheckResult r;
    rapidjson::Document outer;
    outer.Parse(body.c_str(), body.size());
    if (outer.HasParseError() || !outer.IsObject()) return Failed(r, ParseError(84));
    auto data = outer.FindMember("data");
    std::string cipher = data != outer.MemberEnd() && data->value.IsString()
                             ? std::string(data->value.GetString(), data->value.GetStringLength())
                             : std::string();
    std::string plain = DesHexDecrypt(DesKeyVersion(), cipher);
    rapidjson::Document inner;
    inner.Parse(plain.c_str(), plain.size());
    if (inner.HasParseError() || !inner.IsObject()) return Failed(r, ParseError(96));
    std::string url;
    auto u = inner.FindMember("app_upgrade_url");
    if (u != inner.MemberEnd() && u->value.IsString()) url.assign(u->value.GetString(), u->value.GetStringLength());
    auto s = inner.FindMember("app_stat");
    if (s == inner.MemberEnd() || !s->value.IsInt64() || s->value.GetInt64() < 0) return Failed(r, ParseError(106));
    int64_t stat = s->value.GetInt64();
    r.result = stat <= 2 ? static_cast<int>(stat) : kVersionCurrent;
    if (r.result == kVersionTooOld || r.result == kVersionUpdate) r.packageUrl = AbsolutePackageUrl(rootUrl, url);
    return r;
}

VersionCheckResult CheckVersion(const VersionCheckOptions& options) {
    VersionCheckResult r;
    if (options.rootUrl.empty()) {
        r.result = kVersionNotChecked;
        return r;
    }
    r.testChannel = MarkerPresent(options.markerPath);
    XNet::XHttpRequest req;
    req.url = VersionCheckUrl(options.rootUrl, r.testChannel, options.version);
    req.headerAccept = "Accept: */*";
    req.headerContentType = "Content-Type: application/json";
    XNet::CXLibCurl curl;
    XNet::XHttpResponse resp;
    bool accepted = false;
    for (int i = 0; i < options.attempts; ++i) {
        r.attempts = i + 1;
        r.transferCode = curl.Perform(req, resp);
        r.httpStatus = resp.statusCode;
        if (resp.statusCode == 200 && r.transferCode == 0 && resp.body.find("data") != std::string::npos) {
            accepted = true;
            break;
        }
        if (resp.statusCode != 200) break;
        if (i + 1 < options.attempts) std::this_thread::sleep_for(std::chrono::milliseconds(options.retrySleepMs));
    }
    if (!accepted) {
        // A reply with a status of its own is the server's answer, not a network failure.
        std::string e;
        if (r.transferCode == 0 && r.httpStatus != 0 && r.httpStatus != 200)
            FormatString(e, kFmtHttpError, r.httpStatus);
        else if (r.transferCode == 0)
            e = kTextNoVersionData;
        else
            FormatString(e, kFmtNetworkError, r.transferCode);
        return Failed(r, e);
    }
    VersionCheckResult parsed = ParseVersionReply(resp.body, options.rootUrl);
    parsed.testChannel = r.testChannel;
    parsed.attempts = r.attempts;
    parsed.transferCode = r.transferCode;
    parsed.httpStatus = r.httpStatus;
    return parsed;
}

VersionCheckResult CheckVersion() { return CheckVersion(DefaultVersionCheckOptions()); }

std::string CheckFailedMessage(const std::string& error) {
    std::string s;
    FormatString(s, kFmtCheckFailed, error.c_str());
    return s;
}

}  // namespace kav::update
