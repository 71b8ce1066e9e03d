/*
 * Keeps the program's settings as a process-wide table of typed values stored as text, seeded from
 * a built-in list of defaults and overlaid by a JSON file. Instance builds the one object, and
 * Reset fills it with the defaults. Load merges a file over them and writes the file back whenever
 * a default key is missing from it; Save writes the current values through a temporary file that
 * then replaces the old one. The getters convert the stored text on each call, and every member
 * takes one mutex while it touches the values, their order or the file path.
 */
#include "common/Settings.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/Json.h"
#include "platform/Platform.h"

namespace kav {

// Add a key here (and nowhere else) when an engine needs a new setting.
const std::vector<SettingDefault>& SettingDefaults() {
    // Each value is JSON text that Reset parses, so strings carry their own quotes while numbers
    // and booleans are bare. The order here is the order of keys in a written file.
    static const std::vector<SettingDefault> table = {
        // 360 ads API
        {"api_base_url", "\"https://api.e.360.cn\"", "scheme and host of the 360 ads API"},
        {"api_key", "\"c7a1e5b9d3f70246a8c2e6b0d4f86420\"", "sent in the apiKey header"},
        {"api_secret", "\"b8e2c6a0d4f81357e9c1a5b7d3f06248\"", "key and IV halves of the password encryption"},
        {"api_attempts", "5", "attempts of one API request"},
        {"api_retry_sleep_ms", "1000", "pause after a failed attempt"},
        {"api_token_refresh_s", "3600", "period of the access-token refresh"},
        {"http_timeout_s", "15", "connect and transfer time-out of one HTTP exchange"},
        {"http_reuse_connections", "false",
         "keep connections open between requests (a throwaway loopback platform; the real one gets one per request)"},
        {"http_max_reply_bytes", "67108864", "largest reply body of one HTTP exchange (64 MiB); more ends it"},
        {"download_stall_s", "60", "package download: how long it may stay below the stall speed"},
        {"download_stall_bytes_per_s", "256", "package download: the stall speed (bytes per second)"},
        {"update_max_package_bytes", "536870912", "largest update package accepted (512 MiB)"},
        {"update_quit_grace_s", "30",
         "updater: how long a running client may take to end its tasks or to quit before it is ended"},
        {"report_max_pages", "10000", "report paging: most pages read for one report"},
        {"ca_file", "\"\"", "extra CA bundle trusted besides the system store"},
        {"web_main_host", "\"https://e.360.cn\"", "ads platform main web host (cookie check)"},
        {"web_ads_host", "\"https://dianjing.e.360.cn\"", "ads-management web host (cookie check)"},
        {"web_login_url", "\"https://e.360.cn/\"", "sign-in page opened by the web login window"},
        {"web_allowed_hosts", "\"360.cn\"",
         "web sign-in: further hosts it may visit (comma-separated; each with its sub-domains)"},
        {"web_background_url", "\"https://dianjing.e.360.cn/adplan/list\"",
         "ads platform page shown on the client's 点睛 page"},
        // DES text cipher keys
        {"des_key_version", "\"Rq3!mZ8w\"", "key #1: version-check reply"},
        {"des_key_password", "\"Nb5&kW9s\"", "key #3: legacy stored passwords"},
        {"des_key_notice", "\"Ue2@gM7t\"", "key #5: notice channel payloads"},
        {"des_key_strategy", "\"Pz9*dQ3n\"", "key #6: strategy backup files"},
        // update, notices, web site
        {"update_root_url", "\"https://update.kavelo.cn/\"", "update server root, ends in /"},
        {"update_public_key", "\"\"", "Ed25519 public key (hex) that signs update packages"},
        {"update_retry_sleep_ms", "1000", "version check and package download: pause after a failed attempt"},
        {"update_recheck_minutes", "60", "the client checks the version again this often (after a failed check too)"},
        {"notice_host", "\"notice.kavelo.cn\"", "notice server host"},
        {"notice_port", "18000", "notice server TCP port"},
        {"website_url", "\"https://www.kavelo.cn/\"", "product web site"},
        {"help_url", "\"\"", "online user guide; empty or unreachable: the guide installed with the programs"},
        {"shell_open_command", "\"xdg-open\"", "program that opens files, folders and web addresses"},
        {"browser_path", "\"\"", "browser program for web addresses; empty: the desktop's default"},
        {"test_marker_file", "\"qlxd.txt\"", "test-channel marker file, relative to the data root"},
        // exports
        {"csv_encoding", "\"gbk\"", "gbk, or utf8 (written with a byte-order mark)"},
        // engine timings
        {"writer_period_ms", "1000", "database writer period"},
        {"worker_nice", "5", "engine threads run this many nice levels below the UI thread (0: same level)"},
        {"writer_busy_timeout_ms", "60000", "database writer: longest wait for a locked account database"},
        {"account_refresh_s", "1200", "periodic account-information refresh (20 minutes)"},
        {"rank_poll_ms", "2000", "rank query feeder and thread period"},
        {"bid_loader_ms", "2000", "bidding loader period"},
        {"bid_submitter_ms", "1000", "bidding submitter period"},
        {"bid_worker_wait_ms", "1000", "bidding worker wait"},
        {"bid_settle_s", "18", "least time between two bid changes of one keyword"},
        {"bid_query_other_device", "true",
         "bidding: each pass also queries the rank on the strategy's other device, for display only"},
        {"monitor_return_s", "600", "monitoring: when a finished keyword comes back"},
        {"bid_loop_unit_s", "60", "seconds per minute of a strategy's loop interval"},
        {"price_loader_ms", "200", "batch modify/restore loader period"},
        {"price_sender_ms", "1000", "batch modify/restore sender wait while the queue is empty"},
        {"current_location", "\"\"", "area name of the user's location (rank query \"当前地域\"); empty: not offered"},
        {"notice_heartbeat_ms", "15000", "notice channel heartbeat period"},
        {"notice_reconnect_ms", "2000", "notice channel: wait before connecting again"},
        {"notice_io_timeout_s", "60", "notice channel read and write time-out"},
        {"notice_queue_ms", "5000", "period at which received notices are shown"},
        {"notice_queue_max", "20", "notices waiting to be shown; the oldest beyond it are dropped and counted"},
        {"notice_max_per_minute", "6", "most notices shown in one minute"},
        {"notice_seen_max", "10000", "sequence numbers remembered per session to recognise repeats"},
        {"cli_progress_line_s", "5", "kavbid-cli: seconds between progress lines when the output is not a terminal"},
        {"rehearsal_markets", "50", "rehearsal: simulated markets per keyword and strategy"},
        {"rehearsal_workers", "3", "rehearsal: bidding engine processes run at once"},
    };
    return table;
}

namespace {

// Only scalars are kept: a string, an integer that fits int64, any other number as a double, or a
// boolean. Null, arrays and objects give false. The kind numbers are cast to Value::Kind by the
// callers, so they have to follow that enum's numbering.
bool ParseScalar(const rapidjson::Value& v, std::string* text, int* kind) {
    if (v.IsString()) {
        *text = std::string(v.GetString(), v.GetStringLength());
        *kind = 0;
    } else if (v.IsInt64()) {
        *text = std::to_string(v.GetInt64());
        *kind = 1;
    } else if (v.IsNumber()) {
        // Seventeen significant digits let any double read back unchanged, so a value such as 0.1
        // survives a save and a load.
        std::ostringstream os;
        os.precision(17);
        os << v.GetDouble();
        *text = os.str();
        *kind = 2;
    } else if (v.IsBool()) {
        *text = v.GetBool() ? "true" : "false";
        *kind = 3;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Applies worker_nice to the calling thread, so it has to be called on each engine thread itself.
void LowerWorkerThreadPriority() {
    platform::LowerCurrentThreadPriority(static_cast<int>(Settings::Instance().Int("worker_nice")));
}

// Created on first use, with the defaults already in it through the constructor.
Settings& Settings::Instance() {
    static Settings s;
    return s;
}

Settings::Settings() { Reset(); }

// Drops every value, including those set or loaded since, and rebuilds the table in the order of
// SettingDefaults.
void Settings::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_values.clear();
    m_order.clear();
    for (const auto& d : SettingDefaults()) {
        rapidjson::Document doc;
        doc.Parse(d.value);
        std::string text;
        int kind = 0;
        // A default that is not valid JSON or not a scalar ends the process at first use, so an
        // error in the table cannot pass unnoticed.
        if (doc.HasParseError() || !ParseScalar(doc, &text, &kind)) {
            std::fprintf(stderr, "bad settings default for %s\n", d.key);
            std::abort();
        }
        m_values[d.key] = Value{static_cast<Value::Kind>(kind), text};
        m_order.push_back(d.key);
    }
}

bool Settings::Load(const std::string& path, std::string* err) {
    std::ifstream in(path, std::ios::binary);
    // When there is no file yet, the path is remembered, and the defaults plus any values set so
    // far are written to it.
    if (!in) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_path = path;
        }
        return Save(path, err);
    }
    std::stringstream ss;
    ss << in.rdbuf();
    rapidjson::Document doc;
    const std::string content = ss.str();
    ParseJson(doc, content.c_str(), std::char_traits<char>::length(content.c_str()));  // up to a NUL, as before
    // A file that does not parse, or whose top level is not an object, leaves every value and the
    // remembered path as they were.
    if (doc.HasParseError() || !doc.IsObject()) {
        if (err) *err = "设置文件格式错误：" + path;
        return false;
    }
    bool missing = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_path = path;
        // Values are merged over what is already held, without a Reset. Keys the table does not
        // know are kept too and appended to the order, so they survive the next save.
        for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
            std::string key(it->name.GetString(), it->name.GetStringLength());
            std::string text;
            int kind = 0;
            if (!ParseScalar(it->value, &text, &kind)) continue;
            if (!m_values.count(key)) m_order.push_back(key);
            m_values[key] = Value{static_cast<Value::Kind>(kind), text};
        }
        // One default key absent from the file is enough to rewrite it, so after a successful Load
        // the file lists every default.
        for (const auto& d : SettingDefaults())
            if (!doc.HasMember(d.key)) missing = true;
    }
    return missing ? Save(path, err) : true;
}

bool Settings::Save(const std::string& pathArg, std::string* err) const {
    std::string path;
    rapidjson::StringBuffer buf;
    {
        // The JSON is built under the lock, and the file is written after the lock is released.
        std::lock_guard<std::mutex> g(m_lock);
        // An empty PATHARG means the path remembered by Load.
        path = pathArg.empty() ? m_path : pathArg;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
        w.StartObject();
        for (const auto& key : m_order) {
            const Value& v = m_values.at(key);
            w.Key(key.c_str());
            switch (v.kind) {
                case Value::String:
                    w.String(v.text.c_str(), static_cast<rapidjson::SizeType>(v.text.size()));
                    break;
                case Value::Integer:
                    // Integer and Double texts go back through strtoll and strtod, so the file
                    // holds JSON numbers rather than strings.
                    w.Int64(std::strtoll(v.text.c_str(), nullptr, 10));
                    break;
                case Value::Double:
                    w.Double(std::strtod(v.text.c_str(), nullptr));
                    break;
                case Value::Boolean:
                    w.Bool(v.text == "true");
                    break;
            }
        }
        w.EndObject();
    }
    if (path.empty()) {
        if (err) *err = "设置文件路径为空";
        return false;
    }
    // Holds keys and secrets: owner-only from the moment it exists.
    std::string tmp = path + ".tmp";
    // The umask is process-wide, so it is changed only around fopen and restored at once. chmod
    // then sets 0600 in case the temporary file already existed with wider rights.
    mode_t old = ::umask(077);
    FILE* f = std::fopen(tmp.c_str(), "wb");
    ::umask(old);
    if (!f) {
        if (err) *err = "无法写入设置文件：" + path;
        return false;
    }
    ::chmod(tmp.c_str(), 0600);
    bool ok = std::fwrite(buf.GetString(), 1, buf.GetSize(), f) == buf.GetSize();
    // Each step runs before it is combined with the earlier result, so fclose runs even after a
    // failed write.
    ok = (std::fputc('\n', f) != EOF) && ok;
    ok = (std::fclose(f) == 0) && ok;
    // The temporary file replaces the old one by rename only when every write succeeded; otherwise
    // it is removed and the old file stays as it was.
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        if (err) *err = "无法写入设置文件：" + path;
        return false;
    }
    return true;
}

std::string Settings::Str(const std::string& key) const {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_values.find(key);
    // An unknown key gives an empty text, which the numeric getters read as 0.
    return it == m_values.end() ? std::string() : it->second.text;
}

int64_t Settings::Int(const std::string& key) const {
    std::string t = Str(key);
    // Booleans read as numbers too: "true" gives 1 and "false" gives 0 through strtoll, while
    // "2.9" gives 2.
    return t == "true" ? 1 : std::strtoll(t.c_str(), nullptr, 10);
}

double Settings::Dbl(const std::string& key) const { return std::strtod(Str(key).c_str(), nullptr); }

bool Settings::Bool(const std::string& key) const {
    std::string t = Str(key);
    // "true" is true and "false" is false. Any other text counts as true when it starts with a
    // non-zero integer, so "5" gives true and "0" gives false.
    return t == "true" || (t != "false" && std::strtoll(t.c_str(), nullptr, 10) != 0);
}

void Settings::SetValue(const std::string& key, Value v) {
    std::lock_guard<std::mutex> g(m_lock);
    // A new key goes to the end of the order, while an existing one keeps its place. Setters
    // change memory only; the file changes on the next Save.
    if (!m_values.count(key)) m_order.push_back(key);
    m_values[key] = std::move(v);
}

void Settings::Set(const std::string& key, const std::string& value) { SetValue(key, Value{Value::String, value}); }
void Settings::SetInt(const std::string& key, int64_t value) {
    SetValue(key, Value{Value::Integer, std::to_string(value)});
}
void Settings::SetDbl(const std::string& key, double value) {
    std::ostringstream os;
    os.precision(17);
    os << value;
    SetValue(key, Value{Value::Double, os.str()});
}
void Settings::SetBool(const std::string& key, bool value) {
    SetValue(key, Value{Value::Boolean, value ? "true" : "false"});
}

std::string Settings::Path() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_path;
}

}  // namespace kav
