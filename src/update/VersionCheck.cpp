/*
 * Asks the update server whether the running version is current and, if not, where its package is.
 * CheckVersion builds the request address from the root, a test-channel flag and the version; the
 * flag is set when a marker file exists. It retries the request and passes an accepted body to
 * ParseVersionReply. The reply's "data" string is decrypted and parsed as a second JSON object. In
 * that object, app_stat gives the result and the upgrade addresses give the package URL,
 * preferring one for the install form. Failures come back as kVersionFailed with a user text.
 */
#include "update/VersionCheck.h"

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/InstallLayout.h"
#include "common/DesCipher.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "net/XLibCurl.h"
#include "update/UpdateTexts.h"

namespace kav::update {

namespace {

// Takes the result by value so the counters gathered so far survive. The URL is cleared so a
// failure never offers a download.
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

// Only existence matters: a file that opens for reading turns the test channel on. An empty path
// never does.
bool MarkerPresent(const std::string& path) {
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

// An empty setting means there is no marker. A relative name is appended to dataRoot without
// adding a separator.
std::string TestMarkerPath() {
    std::string name = Settings::Instance().Str("test_marker_file");
    if (name.empty()) return {};
    if (name.front() == '/') return name;
    return AppPaths().dataRoot + name;
}

bool UpdateChecksConfigured() { return !Settings::Instance().Str("update_public_key").empty(); }

// A missing server is reported before a missing key. The Build form falls through to the in-place
// text.
std::string UpdateStateText() {
    if (Settings::Instance().Str("update_root_url").empty()) return kTextNoUpdateServer;
    if (!UpdateChecksConfigured()) return kTextNoPublicKey;
    switch (CurrentInstallForm()) {
        case InstallForm::Package:
            return kTextUpdatesByPackageManager;
        case InstallForm::Portable:
            return kTextUpdatesInPlace;
        case InstallForm::Build:
            break;
    }
    return kTextUpdatesInPlace;
}

// attempts keeps its default of 3. A negative sleep setting falls back to 1000 ms.
VersionCheckOptions DefaultVersionCheckOptions() {
    VersionCheckOptions o;
    o.rootUrl = Settings::Instance().Str("update_root_url");
    o.version = kVersionText;
    o.form = CurrentInstallForm() == InstallForm::Package ? kFormDeb : kFormPortable;
    o.markerPath = TestMarkerPath();
    int64_t sleep = Settings::Instance().Int("update_retry_sleep_ms");
    o.retrySleepMs = sleep >= 0 ? static_cast<int>(sleep) : 1000;
    return o;
}

// Example: root R, test off and version v give R + "api/application/2/?test=false&version="
// followed by v URL-encoded.
std::string VersionCheckUrl(const std::string& rootUrl, bool testChannel, const std::string& version) {
    std::string url;
    FormatString(url, "%s%d/?test=%s&version=%s", (rootUrl + "api/application/").c_str(), kProductId,
                 testChannel ? "true" : "false", XNet::UrlEncode(version).c_str());
    return url;
}

// Example: root R and "\pkg\a.zip" give R + "pkg/a.zip". An empty address gives the root alone.
std::string AbsolutePackageUrl(const std::string& rootUrl, const std::string& url) {
    if (url.compare(0, 4, "http") == 0) return url;
    std::string rel = ReplaceAll(url, "\\", "/");
    if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    return rootUrl + rel;
}

// Example: ".../files/app.zip/" gives "app.zip". A name containing a backslash is refused as well.
std::string PackageFileName(const std::string& url) {
    std::string u = url;
    if (!u.empty() && u.back() == '/') u.pop_back();
    size_t slash = u.rfind('/');
    std::string name = slash == std::string::npos ? u : u.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) return {};
    return name;
}

VersionCheckResult ParseVersionReply(const std::string& body, const std::string& rootUrl, const std::string& form) {
    VersionCheckResult r;
    r.form = form;
    rapidjson::Document outer;
    outer.Parse(body.c_str(), body.size());
    // The numbers passed to ParseError only tell the three parse stages apart in the message text.
    if (outer.HasParseError() || !outer.IsObject()) return Failed(r, ParseError(84));
    auto data = outer.FindMember("data");
    // A missing or non-string data field is not an error by itself. The inner parse decides.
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
    // app_stat must be a non-negative integer. 0 to 2 map directly to the results, and anything
    // above 2 counts as current.
    if (s == inner.MemberEnd() || !s->value.IsInt64() || s->value.GetInt64() < 0) return Failed(r, ParseError(106));
    int64_t stat = s->value.GetInt64();
    r.result = stat <= 2 ? static_cast<int>(stat) : kVersionCurrent;
    bool formUrl = false;
    // A non-empty address for this form overrides app_upgrade_url.
    auto forms = inner.FindMember("app_upgrade_urls");
    if (forms != inner.MemberEnd() && forms->value.IsObject()) {
        auto f = forms->value.FindMember(form.c_str());
        if (f != forms->value.MemberEnd() && f->value.IsString() && f->value.GetStringLength() > 0) {
            url.assign(f->value.GetString(), f->value.GetStringLength());
            formUrl = true;
        }
    }
    // A Debian install with no Debian address is sent to the manual download instead.
    if (r.result == kVersionUpdate && form == kFormDeb && !formUrl) r.result = kVersionTooOld;
    // Only results 1 and 2 carry a URL.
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
    // Only a 200 reply that lacks "data" or had a transfer error is retried. Any other status
    // stops at once, and there is no sleep after the last try.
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
    // Uses FailureText's text when it has one. Otherwise the reply was a 200 without version data.
    if (!accepted) {
        std::string e = XNet::FailureText(r.transferCode, r.httpStatus);
        if (e.empty()) e = kTextNoVersionData;
        return Failed(r, e);
    }
    // The request counters are copied in afterwards, since ParseVersionReply sees only the body.
    VersionCheckResult parsed = ParseVersionReply(resp.body, options.rootUrl, options.form);
    parsed.testChannel = r.testChannel;
    parsed.attempts = r.attempts;
    parsed.transferCode = r.transferCode;
    parsed.httpStatus = r.httpStatus;
    return parsed;
}

VersionCheckResult CheckVersion() {
    // Without a key no package could be trusted: nothing is asked (no server at all says so first).
    if (!Settings::Instance().Str("update_root_url").empty() && !UpdateChecksConfigured()) {
        VersionCheckResult r;
        r.result = kVersionNotChecked;
        r.error = kTextNoPublicKey;
        return r;
    }
    return CheckVersion(DefaultVersionCheckOptions());
}

std::string CheckFailedMessage(const std::string& error) {
    std::string s;
    FormatString(s, kFmtCheckFailed, error.c_str());
    return s;
}

}  // namespace kav::update
