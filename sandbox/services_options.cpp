/*
 * Parses the sandbox's notice and update command-line options and mounts HTTP control routes that
 * steer both servers while they run. ParseServicesOption fills a ServicesOptions from argv.
 * ConfigureUpdateServer then loads the key, the package files and the first answer into an
 * UpdateServer. MountServicesControl registers httplib handlers that read parameters through
 * Param, check them, call the notice or update server, and answer JSON through Reply or Fail. The
 * handlers keep raw server pointers, so both servers must outlive the routes.
 */
#include "services_options.h"

#include <httplib.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <cstdlib>

#include "notice_server.h"
#include "update_server.h"

namespace kav {

namespace {

// Accepts only a whole base-10 string. Empty input, trailing characters as in "12x", or a value
// outside long long range (errno set) all fail. strtoll still skips leading whitespace and takes a
// sign, so " -5" parses as -5.
bool ParseInt(const std::string& s, int64_t* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end) return false;
    *v = n;
    return true;
}

// A parameter from the query or form body, else from a JSON object body.
bool Param(const httplib::Request& req, const char* name, std::string* out) {
    // Query and form parameters take precedence; the JSON body is read only when neither carries
    // NAME.
    if (req.has_param(name)) {
        *out = req.get_param_value(name);
        return true;
    }
    // Only a body whose first byte is '{' is tried as JSON, so an ordinary form body never reaches
    // the parser.
    if (req.body.empty() || req.body[0] != '{') return false;
    rapidjson::Document d;
    d.Parse(req.body.c_str(), req.body.size());
    // The body is parsed afresh on every call; a parse error, a non-object or a missing member all
    // read as absent.
    if (d.HasParseError() || !d.IsObject() || !d.HasMember(name)) return false;
    const auto& v = d[name];
    // Values become text so callers handle one shape: integers become decimal, booleans
    // "true"/"false", and JSON null becomes "none", the word the update route uses to clear a
    // field. Floats, arrays and objects count as absent.
    if (v.IsString())
        *out = std::string(v.GetString(), v.GetStringLength());
    else if (v.IsInt64())
        *out = std::to_string(v.GetInt64());
    else if (v.IsBool())
        *out = v.GetBool() ? "true" : "false";
    else if (v.IsNull())
        *out = "none";
    else
        return false;
    return true;
}

void Reply(httplib::Response& res, int status, const std::string& json) {
    res.status = status;
    res.set_content(json, "application/json");
}

// Escapes only quotes and backslashes, so MSG must hold no control characters for the reply to
// stay valid JSON; a"b becomes {"error":"a\"b"}.
void Fail(httplib::Response& res, int status, const std::string& msg) {
    std::string text;
    for (char ch : msg) {
        if (ch == '"' || ch == '\\') text += '\\';
        text += ch;
    }
    Reply(res, status, "{\"error\":\"" + text + "\"}");
}

// Maps the route's mode words to UpdateAnswer modes; an unknown word leaves *m untouched and
// returns false.
bool ParseMode(const std::string& s, UpdateAnswer::Mode* m) {
    static const std::pair<const char*, UpdateAnswer::Mode> modes[] = {
        {"normal", UpdateAnswer::Mode::Normal},
        {"no_data", UpdateAnswer::Mode::NoData},
        {"not_json", UpdateAnswer::Mode::NotJson},
        {"inner_not_json", UpdateAnswer::Mode::InnerNotJson},
        {"server_error", UpdateAnswer::Mode::ServerError},
    };
    for (const auto& [name, mode] : modes)
        if (s == name) {
            *m = mode;
            return true;
        }
    return false;
}

}  // namespace

// --no-notice takes no value and is checked first. Every other option may come as two arguments or
// in the "=" form.
int ParseServicesOption(int argc, char** argv, int i, ServicesOptions* opts, std::string* err) {
    std::string arg = argv[i];
    if (arg == "--no-notice") {
        opts->noticeEnabled = false;
        return 1;
    }
    static const char* names[] = {"--notice-port",    "--update-stat",     "--update-url",
                                  "--update-package", "--update-key-file", "--update-deb"};
    std::string name, value;
    int used = 0;
    // The loop compares against every name. The "=" form compares the name plus '=', so
    // "--notice-portx" matches nothing and yields 0.
    for (const char* n : names) {
        std::string s = n;
        if (arg == s) {
            // A known name given as the last argument, with no value after it, is an error rather
            // than an unknown option.
            if (i + 1 >= argc) {
                if (err) *err = s + " needs a value";
                return -1;
            }
            name = s;
            value = argv[i + 1];
            used = 2;
        } else if (arg.compare(0, s.size() + 1, s + "=") == 0) {
            name = s;
            value = arg.substr(s.size() + 1);
            used = 1;
        }
    }
    // 0 lets the caller offer the same argument to other parsers.
    if (!used) return 0;
    int64_t n = 0;
    if (name == "--notice-port") {
        // The range is 0..65535, with 0 meaning any free port. The default -1 cannot be given on
        // the command line.
        if (!ParseInt(value, &n) || n < 0 || n > 65535) {
            if (err) *err = "bad --notice-port: " + value;
            return -1;
        }
        opts->noticePort = static_cast<int>(n);
    } else if (name == "--update-stat") {
        // Any integer is accepted without a range check and goes into the answer's app_stat as
        // given.
        if (!ParseInt(value, &n)) {
            if (err) *err = "bad --update-stat: " + value;
            return -1;
        }
        opts->updateStat = n;
    } else if (name == "--update-url") {
        opts->updateUrl = value;
    } else if (name == "--update-package") {
        opts->updatePackage = value;
    } else if (name == "--update-deb") {
        opts->updateDeb = value;
    } else {
        // Only --update-key-file can reach this branch.
        opts->updateKeyFile = value;
    }
    // 2 for "--name value" and 1 for "--name=value", telling the caller how far to advance i.
    return used;
}

std::string ServicesUsage() {
    return "  --notice-port N         notice server TCP port on 127.0.0.1 (0 = any free port; default the\n"
           "                          notice_port setting, 18000, or a free port when that is taken)\n"
           "  --no-notice             no notice server\n"
           "  --update-stat N         app_stat of the version check (0 current, 1 too old, 2 update)\n"
           "  --update-url URL        package address in the answer (default packages/<name>)\n"
           "  --update-package FILE   zip package to serve (default: a generated demo package)\n"
           "  --update-deb FILE       Debian package to serve to package installs (the answer then\n"
           "                          names one address per form in app_upgrade_urls)\n"
           "  --update-key-file FILE  Ed25519 private key, 64 hex digits (created when missing)\n";
}

// Runs in order: key, zip, then deb, so each package is signed with the file's key. The first
// failure returns false and leaves the steps before it applied.
bool ConfigureUpdateServer(const ServicesOptions& opts, UpdateServer* server, std::string* err) {
    if (!opts.updateKeyFile.empty() && !server->LoadSigningKeyFile(opts.updateKeyFile, err)) return false;
    if (!opts.updatePackage.empty() && !server->LoadPackageFile(opts.updatePackage, err)) return false;
    if (!opts.updateDeb.empty() && !server->LoadDebPackageFile(opts.updateDeb, err)) return false;
    // Only the options that were given override UpdateAnswer's defaults.
    UpdateAnswer a;
    if (opts.updateStat) a.appStat = *opts.updateStat;
    if (!opts.updateUrl.empty()) a.packageUrl = opts.updateUrl;
    server->SetAnswer(a);
    return true;
}

// noticeRoute uses server and prefix by reference only while registering. Each handler keeps its
// own copy of the notice pointer and checks Running() on every request, so notice routes answer
// 404 whenever the notice server is not running.
void MountServicesControl(httplib::Server& server, const std::string& prefix, NoticeServer* notice,
                          UpdateServer* update) {
    auto noticeRoute = [&server, &prefix, notice](const std::string& path, bool post,
                                                  std::function<void(const httplib::Request&, httplib::Response&)> fn) {
        auto h = [notice, fn](const httplib::Request& req, httplib::Response& res) {
            if (!notice || !notice->Running()) return Fail(res, 404, "no notice server");
            fn(req, res);
        };
        if (post)
            server.Post(prefix + path, h);
        else
            server.Get(prefix + path, h);
    };
    // title and content are required; url is optional and stays empty when absent. The reply
    // carries PushNotice's sequence number, e.g. {"seq":3}.
    noticeRoute("notice", true, [notice](const httplib::Request& req, httplib::Response& res) {
        std::string title, content, url;
        if (!Param(req, "title", &title) || !Param(req, "content", &content))
            return Fail(res, 400, "title and content are needed");
        Param(req, "url", &url);
        uint32_t seq = notice->PushNotice(title, content, url);
        Reply(res, 200, "{\"seq\":" + std::to_string(seq) + "}");
    });
    noticeRoute("notice/heartbeats", true, [notice](const httplib::Request& req, httplib::Response& res) {
        std::string v;
        // Only the exact words true or false pass; a JSON boolean works too, because Param turns
        // it into the same words.
        if (!Param(req, "answer", &v) || (v != "true" && v != "false")) return Fail(res, 400, "answer=true|false");
        notice->SetAnswerHeartbeats(v == "true");
        Reply(res, 200, "{}");
    });
    noticeRoute("notice/time", true, [notice](const httplib::Request& req, httplib::Response& res) {
        std::string v, push;
        int64_t t = 0;
        // Negative times are refused; 0 passes and selects the clock. push=true also sends the
        // time to every open connection at once.
        if (!Param(req, "time", &v) || !ParseInt(v, &t) || t < 0) return Fail(res, 400, "time=N");
        notice->SetServerTime(t);
        if (Param(req, "push", &push) && push == "true") notice->PushServerTime(t);
        Reply(res, 200, "{}");
    });
    noticeRoute("notice/raw", true, [notice](const httplib::Request& req, httplib::Response& res) {
        std::string hex, bytes;
        // An odd digit count, a non-hex digit or an empty result all fail, so at least one byte is
        // sent.
        if (!Param(req, "hex", &hex) || !HexDecode(hex, &bytes) || bytes.empty())
            return Fail(res, 400, "hex=<bytes in hexadecimal>");
        notice->SendRaw(bytes);
        Reply(res, 200, "{}");
    });
    noticeRoute("notice/drop", true, [notice](const httplib::Request&, httplib::Response& res) {
        notice->DropConnections();
        Reply(res, 200, "{}");
    });
    noticeRoute("notice/stats", false,
                [notice](const httplib::Request&, httplib::Response& res) { Reply(res, 200, notice->StatsJson()); });

    // Registered even without an update server; the null check runs per request. With no channel
    // given, both channels are written.
    server.Post(prefix + "update", [update](const httplib::Request& req, httplib::Response& res) {
        if (!update) return Fail(res, 404, "no update server");
        std::string v;
        UpdateServer::Channel channel = UpdateServer::Channel::Both;
        if (Param(req, "channel", &v)) {
            if (v == "normal")
                channel = UpdateServer::Channel::Normal;
            else if (v == "test")
                channel = UpdateServer::Channel::Test;
            else if (v != "both")
                return Fail(res, 400, "channel=both|normal|test");
        }
        // The base answer comes from the test channel only for channel=test, otherwise from
        // normal. Parameters left out keep that answer's values.
        UpdateAnswer a = update->Answer(channel == UpdateServer::Channel::Test);
        if (Param(req, "app_stat", &v)) {
            int64_t n = 0;
            if (v == "none")
                a.appStat.reset();
            else if (ParseInt(v, &n))
                a.appStat = n;
            else
                return Fail(res, 400, "app_stat=N|none");
        }
        if (Param(req, "url", &v)) {
            // url=none drops the address and sets omitPackageUrl, so the body leaves out both url
            // keys. An empty url only clears the override, and VersionBody falls back to the
            // package path.
            a.omitPackageUrl = v == "none";
            if (v == "none" || v.empty())
                a.packageUrl.reset();
            else
                a.packageUrl = v;
        }
        // Every check in this handler fails before SetPackageFault or SetAnswer runs, so a refused
        // request changes nothing.
        if (Param(req, "mode", &v) && !ParseMode(v, &a.mode))
            return Fail(res, 400, "mode=normal|no_data|not_json|inner_not_json|server_error");
        if (Param(req, "package_fault", &v)) {
            PackageFault f;
            if (v == "none")
                f = PackageFault::None;
            else if (v == "ignore_range")
                f = PackageFault::IgnoreRange;
            else if (v == "truncate")
                f = PackageFault::Truncate;
            else if (v == "drip")
                f = PackageFault::Drip;
            else
                return Fail(res, 400, "package_fault=none|ignore_range|truncate|drip");
            // Without package_fault_times the count is -1, which SetPackageFault never counts
            // down, so the fault then lasts for every download.
            int64_t times = -1;
            std::string t;
            if (Param(req, "package_fault_times", &t) && !ParseInt(t, &times))
                return Fail(res, 400, "package_fault_times=N");
            update->SetPackageFault(f, times);
        }
        update->SetAnswer(a, channel);
        // The reply's app_stat shows the normal channel's answer only.
        Reply(res, 200, update->StatsJson());
    });
    server.Get(prefix + "update/stats", [update](const httplib::Request&, httplib::Response& res) {
        if (!update) return Fail(res, 404, "no update server");
        Reply(res, 200, update->StatsJson());
    });
}

}  // namespace kav
