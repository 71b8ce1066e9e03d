#include "Sandbox.h"

#include <dirent.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "Areas.h"
#include "Rng.h"

namespace kav::sandbox {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using Form = std::multimap<std::string, std::string>;

// Each path gets its own route in MountApi. A new path also needs a branch in Dispatch (or in
// Handle for login), or it answers with the 10404 failure.
const char* const kApiPaths[] = {
    "/uc/account/clientLogin",
    "/uc/account/getInfo",
    "/dianjing/account/getCampaignIdList",
    "/dianjing/campaign/getInfoByIdList",
    "/dianjing/group/getIdListByCampaignId",
    "/dianjing/group/getInfoByIdList",
    "/dianjing/keyword/getIdListByGroupId",
    "/dianjing/keyword/getInfoByIdList",
    "/dianjing/keyword/update",
    "/dianjing/tool/realTimeQueryResult",
    "/dianjing/tool/area",
    "/dianjing/report/invalidClickCount",
    "/dianjing/report/invalidClick",
    "/dianjing/report/accountDaily",
    "/dianjing/report/campaignNowCount",
    "/dianjing/report/campaignNow",
    "/dianjing/report/keywordNowCount",
    "/dianjing/report/keywordNow",
};

// Page sizes for the invalid-click, campaign and keyword reports. The same value drives both
// CountReply's totalPage and the slice each page returns, so the two always agree.
constexpr size_t kInvalidPageSize = 10;
constexpr size_t kCampaignPageSize = 20;
constexpr size_t kKeywordPageSize = 500;
// Past this many stored entries, updates still get sequence numbers and still count toward the
// totals, but their entries are no longer kept.
constexpr size_t kUpdateLogCap = 2000000;

// ServeApi counts a reply as a failure when it begins with the 12 characters written here, so
// "failures" has to stay the first key.
std::string Failure(const char* code, const std::string& message) {
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("failures");
    w.StartArray();
    w.StartObject();
    w.Key("code");
    w.String(code);
    w.Key("message");
    w.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
    w.EndObject();
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

// Passes the length explicitly, so text with an embedded NUL is written whole instead of being cut
// at it.
void Str(Writer& w, const std::string& s) { w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size())); }

// Prints two decimals in both forms: 12.3 goes out as the number token 12.30, or as the string
// "12.30" when asText is set. The raw value keeps the trailing zero that a plain double would
// lose.
void Money(Writer& w, double v, bool asText) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2f", v);
    if (asText)
        w.String(buf);
    else
        w.RawValue(buf, std::strlen(buf), rapidjson::kNumberType);
}

void WordList(Writer& w, const std::vector<std::string>& words) {
    w.StartArray();
    for (const auto& s : words) Str(w, s);
    w.EndArray();
}

// A missing name and an empty value both give an empty string, and callers treat the two alike.
std::string Param(const Form& f, const char* name) {
    auto it = f.find(name);
    return it == f.end() ? std::string() : it->second;
}

int HexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes '+' as a space and %XY only when two hex digits follow; an incomplete or invalid escape
// such as "%4" or "%G1" is kept literally. For example "a%2Cb+c" becomes "a,b c".
std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
            out += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits on '&' before decoding, so an encoded '&' or '=' inside a value survives. Empty pieces
// are skipped, and a piece without '=' becomes a name with an empty value: "a=1&&b" gives a→"1"
// and b→"".
Form ParseForm(const std::string& body) {
    Form f;
    size_t pos = 0;
    // The <= lets the last piece after the final '&' be read. At pos == size the piece is empty,
    // and pos then moves past the end.
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string::npos) amp = body.size();
        std::string_view part(body.data() + pos, amp - pos);
        if (!part.empty()) {
            size_t eq = part.find('=');
            if (eq == std::string_view::npos)
                f.emplace(PercentDecode(part), std::string());
            else
                f.emplace(PercentDecode(part.substr(0, eq)), PercentDecode(part.substr(eq + 1)));
        }
        pos = amp + 1;
    }
    return f;
}

// Accepts only 1 to 20 ASCII digits. Signs, spaces and decimal points all fail, and *out is
// written only on success.
bool ParseU64(const std::string& s, uint64_t* out) {
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t nv = v * 10 + static_cast<uint64_t>(c - '0');
        if (nv < v) return false;
        v = nv;
    }
    *out = v;
    return true;
}

// Accepts non-negative integral JSON numbers or digit strings, so 12, "12" and 12.0 behave
// differently: 12.0 is a double and fails.
bool JsonU64(const rapidjson::Value& v, uint64_t* out) {
    if (v.IsUint64()) {
        *out = v.GetUint64();
        return true;
    }
    if (v.IsString()) return ParseU64(std::string(v.GetString(), v.GetStringLength()), out);
    return false;
}

// A string counts only if strtod consumes all of it, so "1.5" passes while "1.5 " and "" fail.
bool JsonDouble(const rapidjson::Value& v, double* out) {
    if (v.IsNumber()) {
        *out = v.GetDouble();
        return true;
    }
    if (v.IsString()) {
        char* end = nullptr;
        const char* s = v.GetString();
        *out = std::strtod(s, &end);
        return end != s && *end == 0;
    }
    return false;
}

// An id list: a JSON array of numbers or digit strings, or digits separated by commas.
bool ParseIdList(const std::string& text, std::vector<uint64_t>* ids) {
    ids->clear();
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n')) t.pop_back();
    if (t.empty()) return true;
    if (t[0] == '[') {
        rapidjson::Document d;
        d.Parse(t.c_str(), t.size());
        if (d.HasParseError() || !d.IsArray()) return false;
        for (const auto& v : d.GetArray()) {
            uint64_t id = 0;
            if (!JsonU64(v, &id)) return false;
            ids->push_back(id);
        }
        return true;
    }
    std::stringstream ss(t);
    std::string part;
    while (std::getline(ss, part, ',')) {
        uint64_t id = 0;
        if (!ParseU64(part, &id)) return false;
        ids->push_back(id);
    }
    return true;
}

// A missing page means page 1. Otherwise only 1 to 1,000,000 is accepted, which keeps
// (page-1)*pageSize far from overflowing in the report loops.
bool ParsePage(const std::string& text, size_t* page) {
    if (text.empty()) {
        *page = 1;
        return true;
    }
    uint64_t v = 0;
    if (!ParseU64(text, &v) || v < 1 || v > 1000000) return false;
    *page = static_cast<size_t>(v);
    return true;
}

// Gives 32 lowercase hex characters from 16 bytes. When RAND_bytes fails, the bytes come from
// Mix64 of the steady clock plus a process-wide counter, so two tokens made in the same tick still
// differ.
std::string RandomToken() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof(b)) != 1) {
        static std::atomic<uint64_t> counter{0};
        uint64_t x = Mix64(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
                           counter.fetch_add(1));
        std::memcpy(b, &x, 8);
        x = Mix64(x);
        std::memcpy(b + 8, &x, 8);
    }
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Login compares the lowercased passwd with EncryptPassword's lowercase hex, so a client may send
// the cipher text in either case.
std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The accepted socket behind REQ, found by its two addresses (httplib does not hand it out).
int FindSocket(const httplib::Request& req) {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    int found = -1;
    while (dirent* e = ::readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (fd <= 2) continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof(local), pl = sizeof(peer);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        // Families other than IPv4 and IPv6 yield port 0.
        auto port = [](const sockaddr_storage& s) {
            if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(s).sin_port);
            if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
            return static_cast<uint16_t>(0);
        };
        if (port(local) == req.local_port && port(peer) == req.remote_port) {
            found = fd;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// httplib gzips only the exact type "application/json" (when the client accepts gzip).
void ApplyFault(FaultMode mode, int slowBodyMs, bool gzip, const httplib::Request& req, httplib::Response& res,
                std::string body) {
    const char* kJson = "application/json;charset=UTF-8";
    switch (mode) {
        case FaultMode::None:
            // The plain type is used only when gzip is on, so httplib may compress the reply;
            // otherwise the charset-qualified type goes out uncompressed.
            res.set_content(body, gzip ? "application/json" : kJson);
            return;
        case FaultMode::Error5xx: {
            // The counter is shared by all requests in the process, so successive 5xx faults cycle
            // through 500, 502 and 503 whatever their paths.
            static std::atomic<int> n{0};
            static const int kCodes[] = {500, 502, 503};
            res.status = kCodes[n.fetch_add(1) % 3];
            res.set_content("<html><body><h1>" + std::to_string(res.status) + " Server Error</h1></body></html>",
                            "text/html");
            return;
        }
        case FaultMode::Drop: {
            int fd = FindSocket(req);
            // Shutting down both directions ends the connection before httplib writes anything.
            // The 500 matters only when the socket was not found, and then the client gets a bare
            // 500 with no body.
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
            res.status = 500;
            return;
        }
        case FaultMode::Malformed: {
            // A proper prefix of a JSON text is never JSON.
            res.set_content(body.substr(0, body.size() / 2), kJson);
            return;
        }
        case FaultMode::Truncate: {
            auto shared = std::make_shared<std::string>(std::move(body));
            size_t len = shared->size();
            // Declares the full length, but the provider stops at half: with 1000 bytes, it writes
            // bytes 0..499 and then returns false at offset 500.
            res.set_content_provider(len, kJson, [shared](size_t offset, size_t, httplib::DataSink& sink) {
                // Half of the declared length, then a failed write: httplib closes the connection.
                size_t half = shared->size() / 2;
                if (offset < half) sink.write(shared->data() + offset, half - offset);
                return offset < half;
            });
            return;
        }
        case FaultMode::Slow: {
            auto shared = std::make_shared<std::string>(std::move(body));
            size_t len = shared->size();
            // Splits the body into at most 20 pieces and waits before each one. A 1000-byte body
            // with slowBodyMs 3000 goes out as 20 pieces of 50 bytes, each after 150 ms, about 3 s
            // in all; a 5-byte body uses 5 pieces of 1 byte.
            const size_t pieces = std::max<size_t>(1, std::min<size_t>(len, 20));
            const size_t chunk = (len + pieces - 1) / pieces;
            const int pause = std::max(1, slowBodyMs / static_cast<int>(pieces));
            res.set_content_provider(len, kJson,
                                     [shared, chunk, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                         size_t n = std::min(chunk, shared->size() - offset);
                                         return sink.write(shared->data() + offset, n);
                                     });
            return;
        }
    }
}

}  // namespace

// Hex-encodes the MD5 of the password, which gives 32 characters, exactly two AES blocks, so
// padding is off. It encrypts that with AES-128-CBC, using the secret's first 16 bytes as key and
// the next 16 as IV, and returns 64 lowercase hex characters. An empty password, a secret under 32
// bytes or any OpenSSL failure yields an empty string.
std::string EncryptPassword(const std::string& password, const std::string& secret) {
    if (password.empty() || secret.size() < 32) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (EVP_Digest(password.data(), password.size(), md, &mdLen, EVP_md5(), nullptr) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string md5hex;
    for (unsigned int i = 0; i < mdLen; ++i) {
        md5hex += hex[md[i] >> 4];
        md5hex += hex[md[i] & 15];
    }
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    unsigned char out[64];
    int n1 = 0, n2 = 0;
    bool ok = c &&
              EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(secret.data()),
                                 reinterpret_cast<const unsigned char*>(secret.data() + 16)) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
              EVP_EncryptUpdate(c, out, &n1, reinterpret_cast<const unsigned char*>(md5hex.data()),
                                static_cast<int>(md5hex.size())) == 1 &&
              EVP_EncryptFinal_ex(c, out + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok) return {};
    std::string r;
    for (int i = 0; i < n1 + n2; ++i) {
        r += hex[out[i] >> 4];
        r += hex[out[i] & 15];
    }
    return r;
}

// The fault generator's seed is derived from the market seed, so a run with the same seed repeats
// the same random faults.
Sandbox::Sandbox(const SandboxOptions& opts)
    : m_opts(opts), m_auction(opts.seed, opts.drift, opts.driftPeriodS), m_faults(Mix64(opts.seed + 77)) {
    m_faults.Set(opts.faults);
}

Sandbox::~Sandbox() = default;

// A market file gives one account and installs its competitor bids, per word, as auction overrides
// for devices 1 and 2 with an empty region. That branch returns before any state file is read.
// Otherwise accounts are generated from the options and the state file is applied on top. m_daily
// gets one cache for each account pushed, in the same order.
bool Sandbox::Init(std::string* err) {
    if (!m_opts.marketFile.empty()) {
        MarketFile market;
        if (!LoadMarketFile(m_opts.marketFile, &market, err)) return false;
        AccountParams s;
        s.user = market.user;
        s.password = m_opts.password;
        s.seed = m_opts.seed;
        m_accounts.push_back(std::make_unique<Account>(s, market));
        m_daily.push_back(std::make_unique<DailyCache>());
        for (const MarketKeyword& k : market.keywords) {
            for (int dev : {1, 2}) {
                const std::vector<double>& bids = dev == 1 ? k.computer : k.mobile;
                std::vector<Competitor> field;
                field.reserve(bids.size());
                for (double b : bids) field.push_back({b, 1.0});
                m_auction.SetOverride(k.word, "", dev, std::move(field));
            }
        }
        return true;
    }
    for (uint32_t i = 0; i < m_opts.accounts; ++i) {
        AccountParams s;
        // The first account takes the user name as given and later ones add 2, 3 and so on:
        // "demo", "demo2", "demo3".
        s.user = i == 0 ? m_opts.user : m_opts.user + std::to_string(i + 1);
        s.password = m_opts.password;
        s.seed = m_opts.seed;
        s.plans = m_opts.plans;
        s.groupsPerPlan = m_opts.groupsPerPlan;
        s.keywordsPerGroup = m_opts.keywordsPerGroup;
        s.hostileShare = m_opts.hostileShare;
        s.formulaNames = m_opts.Hostile("formula-names");
        if (s.formulaNames) s.hostileShare = std::max(s.hostileShare, 0.3);
        s.index = i;
        m_accounts.push_back(std::make_unique<Account>(s));
        m_daily.push_back(std::make_unique<DailyCache>());
    }
    if (m_opts.stateFile.empty()) return true;
    std::ifstream in(m_opts.stateFile, std::ios::binary);
    if (!in) return true;  // first run: written at the first save
    std::stringstream ss;
    ss << in.rdbuf();
    rapidjson::Document d;
    d.Parse(ss.str().c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("accounts") || !d["accounts"].IsArray()) {
        if (err) *err = "state file is not a sandbox state: " + m_opts.stateFile;
        return false;
    }
    // Changes are stored by keyword id, and ids come from the seed, so a file written for another
    // seed is refused instead of being applied to unrelated keywords.
    if (!d.HasMember("seed") || !d["seed"].IsUint64() || d["seed"].GetUint64() != m_opts.seed) {
        if (err) *err = "state file was written for another seed: " + m_opts.stateFile;
        return false;
    }
    // Entries without a user text are skipped. A user that no longer exists, a different keyword
    // count or a missing change list fails the whole load, even if earlier accounts were already
    // updated.
    for (const auto& acc : d["accounts"].GetArray()) {
        if (!acc.IsObject() || !acc.HasMember("user") || !acc["user"].IsString()) continue;
        Account* a = FindAccount(acc["user"].GetString());
        if (!a || !acc.HasMember("keywords") || !acc["keywords"].IsUint64() ||
            acc["keywords"].GetUint64() != a->keywords.size() || !acc.HasMember("changes") ||
            !acc["changes"].IsArray()) {
            if (err) *err = "state file does not match the account size: " + m_opts.stateFile;
            return false;
        }
        // Each change is [id, price, status text, match type text]. Malformed entries and unknown
        // ids are skipped, and an unknown status or match type text leaves that field as generated
        // while the price still applies.
        for (const auto& c : acc["changes"].GetArray()) {
            if (!c.IsArray() || c.Size() != 4 || !c[0].IsUint64() || !c[1].IsNumber() || !c[2].IsString() ||
                !c[3].IsString())
                continue;
            int64_t idx = a->KeywordIndex(c[0].GetUint64());
            if (idx < 0) continue;
            Keyword& k = a->keywords[static_cast<size_t>(idx)];
            k.price = c[1].GetDouble();
            for (KwStatus st : {KwStatus::Enable, KwStatus::Pause, KwStatus::Pending, KwStatus::Reject,
                                KwStatus::Delete, KwStatus::Ineffective})
                if (std::strcmp(c[2].GetString(), KwStatusText(st)) == 0) k.status = st;
            MatchType mt;
            if (ParseMatchType(c[3].GetString(), &mt)) k.matchType = mt;
            k.changed = true;
        }
    }
    return true;
}

// m_saveLock keeps two saves from sharing the .tmp file. Each account is read under its shared
// lock, and only keywords marked changed are written, in the layout Init reads back.
bool Sandbox::SaveState(std::string* err) {
    if (m_opts.stateFile.empty()) {
        if (err) *err = "no state file given (--state-file)";
        return false;
    }
    std::lock_guard<std::mutex> sg(m_saveLock);
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("seed");
    w.Uint64(m_opts.seed);
    w.Key("accounts");
    w.StartArray();
    for (auto& ap : m_accounts) {
        Account& a = *ap;
        std::shared_lock<std::shared_mutex> g(a.lock);
        w.StartObject();
        w.Key("user");
        Str(w, a.Params().user);
        w.Key("keywords");
        w.Uint64(a.keywords.size());
        w.Key("changes");
        w.StartArray();
        for (const auto& k : a.keywords) {
            if (!k.changed) continue;
            w.StartArray();
            w.Uint64(k.id);
            w.Double(k.price);
            w.String(KwStatusText(k.status));
            w.String(MatchTypeText(k.matchType));
            w.EndArray();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    // Writing a temporary file and renaming it over the target means a failed write leaves the
    // previous state file in place.
    std::string tmp = m_opts.stateFile + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(b.GetString(), static_cast<std::streamsize>(b.GetSize()));
        if (!out) {
            if (err) *err = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), m_opts.stateFile.c_str()) != 0) {
        if (err) *err = "cannot replace " + m_opts.stateFile;
        return false;
    }
    return true;
}

uint64_t Sandbox::KeywordTotal() const {
    uint64_t n = 0;
    for (const auto& a : m_accounts) n += a->keywords.size();
    return n;
}

Account* Sandbox::FindAccount(const std::string& user) {
    for (auto& a : m_accounts)
        if (a->Params().user == user) return a.get();
    return nullptr;
}

// In Mixed mode about a third of ids go out as strings, chosen by the id's hash, so the same id
// always keeps the same form.
bool Sandbox::UseStringId(uint64_t id) const {
    switch (m_opts.idForm) {
        case IdForm::Number:
            return false;
        case IdForm::String:
            return true;
        case IdForm::Mixed:
            return Mix64(id) % 3 == 0;
    }
    return false;
}

// Keeps per-path pairs of requests served and failure replies.
void Sandbox::Count(const std::string& path, bool failure) {
    std::lock_guard<std::mutex> g(m_countLock);
    auto& c = m_counts[path];
    ++c.first;
    if (failure) ++c.second;
}

// ---------------------------------------------------------------------------------------------
// API

void Sandbox::MountApi(httplib::Server& server) {
    for (const char* p : kApiPaths) {
        std::string path = p;
        // Read the body ourselves: httplib caps form bodies at 8 KB, and 999 ids need more.
        server.Post(path, [this, path](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
            std::string body;
            reader([&](const char* data, size_t n) {
                // Stops accepting data once the body would pass 64 MiB.
                if (body.size() + n > (64u << 20)) return false;
                body.append(data, n);
                return true;
            });
            ServeApi(path, req, body, res);
        });
    }
}

// The fault is chosen before the request is handled, and Handle runs for every mode. An update
// therefore still takes effect when the client then sees a 5xx, a drop or a broken body, and the
// mode is passed on so the update log records it.
void Sandbox::ServeApi(const std::string& path, const httplib::Request& req, const std::string& reqBody,
                       httplib::Response& res) {
    int latency = 0, slowMs = 0;
    FaultMode mode = m_faults.Decide(path, &latency, &slowMs);
    // The latency sleep holds this server thread, so several slow requests at once can use up
    // httplib's worker threads.
    if (latency > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    Form form = ParseForm(reqBody);
    std::string body = Handle(path, req.get_header_value("apiKey"), req.get_header_value("accessToken"), form, mode);
    Count(path, body.compare(0, 12, "{\"failures\":") == 0);
    ApplyFault(mode, slowMs, m_opts.gzip, req, res, std::move(body));
}

// The apiKey is checked first, then format must be absent or exactly "json". Only login needs no
// token; every other path needs a token issued by Login, which maps it to an account index.
std::string Sandbox::Handle(const std::string& path, const std::string& apiKey, const std::string& token,
                            const Form& form, FaultMode fault) {
    if (apiKey != m_opts.apiKey) return Failure("10001", "apiKey错误");
    auto fmt = form.find("format");
    if (fmt != form.end() && fmt->second != "json") return Failure("10004", "format参数错误");
    if (path == "/uc/account/clientLogin") return Login(form);
    size_t idx = 0;
    {
        std::lock_guard<std::mutex> g(m_tokenLock);
        auto it = m_tokens.find(token);
        if (token.empty() || it == m_tokens.end()) return Failure("10003", "accessToken无效或已过期");
        idx = it->second;
    }
    return Dispatch(path, *m_accounts[idx], form, fault);
}

std::string Sandbox::Login(const Form& form) {
    std::string user = Param(form, "username");
    std::string passwd = Lower(Param(form, "passwd"));
    if (user.empty() || passwd.empty()) return Failure("20001", "用户名或密码不能为空");
    for (size_t i = 0; i < m_accounts.size(); ++i) {
        const Account& a = *m_accounts[i];
        if (a.Params().user != user) continue;
        // A known user with a wrong password breaks out to the same 20002 failure as an unknown
        // user.
        if (EncryptPassword(a.Params().password, m_opts.apiSecret) != passwd) break;
        // Each login adds a fresh token, and earlier tokens for the account stay in the map
        // alongside it.
        std::string token = RandomToken();
        {
            std::lock_guard<std::mutex> g(m_tokenLock);
            m_tokens[token] = i;
        }
        rapidjson::StringBuffer b;
        Writer w(b);
        w.StartObject();
        w.Key("accessToken");
        Str(w, token);
        w.Key("expiresIn");
        w.Int(36000);
        w.Key("userName");
        Str(w, user);
        w.EndObject();
        return b.GetString();
    }
    return Failure("20002", "用户名密码错误");
}

std::string Sandbox::Dispatch(const std::string& path, Account& a, const Form& f, FaultMode fault) {
    if (path == "/uc/account/getInfo") return OpAccountInfo(a);
    if (path == "/dianjing/account/getCampaignIdList") return OpCampaignIdList(a);
    if (path == "/dianjing/campaign/getInfoByIdList") return OpCampaignInfo(a, Param(f, "idList"));
    if (path == "/dianjing/group/getIdListByCampaignId")
        return OpGroupIdList(a, Param(f, "campaignId"), Param(f, "status"));
    if (path == "/dianjing/group/getInfoByIdList") return OpGroupInfo(a, Param(f, "idList"));
    if (path == "/dianjing/keyword/getIdListByGroupId")
        return OpKeywordIdList(a, Param(f, "groupId"), Param(f, "status"), Param(f, "matchType"));
    if (path == "/dianjing/keyword/getInfoByIdList") return OpKeywordInfo(a, Param(f, "idList"));
    if (path == "/dianjing/keyword/update") return OpKeywordUpdate(a, Param(f, "keywords"), fault);
    if (path == "/dianjing/tool/realTimeQueryResult")
        return OpRealTime(a, Param(f, "region"), Param(f, "queryInfo"), Param(f, "type"));
    if (path == "/dianjing/tool/area") return OpArea();
    if (path == "/dianjing/report/accountDaily")
        return OpAccountDaily(a, Param(f, "startDate"), Param(f, "endDate"), Param(f, "type"));
    // The count paths pass an empty page and countOnly, so they reply with CountReply's totals
    // instead of rows.
    if (path == "/dianjing/report/invalidClickCount")
        return OpInvalidClick(a, Param(f, "startDate"), Param(f, "endDate"), Param(f, "type"), "", true);
    if (path == "/dianjing/report/invalidClick")
        return OpInvalidClick(a, Param(f, "startDate"), Param(f, "endDate"), Param(f, "type"), Param(f, "page"), false);
    if (path == "/dianjing/report/campaignNowCount") return OpCampaignNow(a, Param(f, "type"), "", true);
    if (path == "/dianjing/report/campaignNow") return OpCampaignNow(a, Param(f, "type"), Param(f, "page"), false);
    if (path == "/dianjing/report/keywordNowCount")
        return OpKeywordNow(a, Param(f, "level"), Param(f, "type"), Param(f, "idList"), "", true);
    if (path == "/dianjing/report/keywordNow")
        return OpKeywordNow(a, Param(f, "level"), Param(f, "type"), Param(f, "idList"), Param(f, "page"), false);
    return Failure("10404", "接口不存在");
}

// The do/while(0) makes the macro a single statement, so it can follow an unbraced if or for, as
// in OpCampaignIdList.
#define KAV_ID(w, id)                    \
    do {                                 \
        uint64_t id_ = (id);             \
        if (UseStringId(id_))            \
            Str(w, std::to_string(id_)); \
        else                             \
            w.Uint64(id_);               \
    } while (0)

std::string Sandbox::OpAccountInfo(Account& a) {
    std::shared_lock<std::shared_mutex> lk(a.lock);
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("userName");
    Str(w, a.Params().user);
    w.Key("status");
    w.Int(a.status);
    w.Key("companyName");
    Str(w, a.companyName);
    w.Key("allowDomain");
    Str(w, a.allowDomain);
    w.Key("allowMobileDomain");
    Str(w, a.allowMobileDomain);
    w.Key("email");
    Str(w, a.email);
    w.Key("budget");
    // Budget goes out as a number while appBudget and balance go out as text, so a client must
    // accept both forms for money.
    Money(w, a.budget, false);
    w.Key("appBudget");
    Money(w, a.appBudget, true);
    w.Key("mvBudget");
    w.Int(static_cast<int>(a.mvBudget));
    w.Key("balance");
    Money(w, a.balance, true);
    w.EndObject();
    return b.GetString();
}

std::string Sandbox::OpCampaignIdList(Account& a) {
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("campaignIdList");
    w.StartArray();
    for (const auto& p : a.plans) KAV_ID(w, p.id);
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

std::string Sandbox::OpCampaignInfo(Account& a, const std::string& idList) {
    std::shared_lock<std::shared_mutex> lk(a.lock);
    std::vector<uint64_t> ids;
    // Unparsable or empty lists fail; unknown ids are skipped silently, and a repeated id is
    // listed once per occurrence.
    if (!ParseIdList(idList, &ids) || ids.empty()) return Failure("30001", "idList参数错误");
    if (ids.size() > 99) return Failure("30002", "参数个数超过限制");
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("campaignList");
    w.StartArray();
    for (uint64_t id : ids) {
        int64_t i = a.PlanIndex(id);
        if (i < 0) continue;
        const Plan& p = a.plans[static_cast<size_t>(i)];
        w.StartObject();
        w.Key("id");
        KAV_ID(w, p.id);
        w.Key("name");
        Str(w, p.name);
        w.Key("status");
        w.String(p.enabled ? "enable" : "pause");
        w.Key("budget");
        // The form of each field depends on the plan id: an odd id gives a text budget and a
        // numeric mobilePriceRate, and an id divisible by 3 gives a text isPrecise.
        Money(w, p.budget, (p.id & 1) != 0);
        w.Key("region");
        {
            rapidjson::StringBuffer rb;
            Writer rw(rb);
            rw.StartArray();
            for (const auto& r : p.regions) Str(rw, r);
            rw.EndArray();
            // The regions are serialised as a JSON array and sent inside a string, or as "" when
            // the plan has none.
            w.String(p.regions.empty() ? "" : rb.GetString());
        }
        w.Key("schedule");
        w.StartArray();
        for (int wk = 1; wk <= 7; ++wk) {
            w.StartObject();
            w.Key("week");
            w.Int(wk);
            w.Key("hour");
            w.StartArray();
            // Each weekday 1..7 lists 24 flags taken from bit h of hours[wk], so hours is indexed
            // from 1 and needs at least eight entries.
            for (int h = 0; h < 24; ++h) w.Int((p.hours[static_cast<size_t>(wk)] >> h) & 1);
            w.EndArray();
            w.EndObject();
        }
        w.EndArray();
        w.Key("startDate");
        Str(w, p.startDate);
        w.Key("endDate");
        Str(w, p.endDate);
        w.Key("addTime");
        Str(w, FormatTime(p.addTime));
        w.Key("updateTime");
        Str(w, FormatTime(p.updateTime));
        w.Key("mobilePriceRate");
        if (p.id % 2)
            w.Int(p.mobilePriceRate);
        else
            Str(w, std::to_string(p.mobilePriceRate));
        w.Key("negtiveWords");
        WordList(w, p.negWords);
        w.Key("exactNegtiveWords");
        WordList(w, p.exactNegWords);
        w.Key("device");
        Str(w, p.device);
        w.Key("isPrecise");
        if (p.id % 3)
            w.Int(p.isPrecise);
        else
            Str(w, std::to_string(p.isPrecise));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

std::string Sandbox::OpGroupIdList(Account& a, const std::string& campaignId, const std::string& status) {
    uint64_t id = 0;
    // The plan lookup runs before the shared lock is taken; only the group walk below holds it.
    if (!ParseU64(campaignId, &id)) return Failure("30001", "campaignId参数错误");
    int64_t pi = a.PlanIndex(id);
    if (pi < 0) return Failure("30003", "推广计划不存在");
    if (!status.empty() && status != "enable" && status != "pause") return Failure("30001", "status参数错误");
    std::shared_lock<std::shared_mutex> lk(a.lock);
    const Plan& p = a.plans[static_cast<size_t>(pi)];
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("groupIdList");
    w.StartArray();
    // A plan's groups sit contiguously from firstGroup, so the walk needs no search.
    for (uint32_t g = p.firstGroup; g < p.firstGroup + p.groupCount; ++g) {
        const Group& gr = a.groups[g];
        // With a status filter given, "enable" keeps enabled groups and "pause" keeps the rest.
        if (!status.empty() && (status == "enable") != gr.enabled) continue;
        KAV_ID(w, gr.id);
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

std::string Sandbox::OpGroupInfo(Account& a, const std::string& idList) {
    std::shared_lock<std::shared_mutex> lk(a.lock);
    std::vector<uint64_t> ids;
    if (!ParseIdList(idList, &ids) || ids.empty()) return Failure("30001", "idList参数错误");
    if (ids.size() > 999) return Failure("30002", "参数个数超过限制");
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("groupList");
    w.StartArray();
    for (uint64_t id : ids) {
        int64_t i = a.GroupIndex(id);
        if (i < 0) continue;
        const Group& g = a.groups[static_cast<size_t>(i)];
        w.StartObject();
        w.Key("id");
        KAV_ID(w, g.id);
        w.Key("campaignId");
        KAV_ID(w, a.plans[g.plan].id);
        w.Key("name");
        Str(w, g.name);
        w.Key("status");
        w.String(g.enabled ? "enable" : "pause");
        w.Key("price");
        Money(w, g.price, (g.id % 4) == 0);
        w.Key("negativeWords");
        WordList(w, g.negWords);
        w.Key("exactNegativeWords");
        WordList(w, g.exactNegWords);
        w.Key("addTime");
        Str(w, FormatTime(g.addTime));
        w.Key("updateTime");
        Str(w, FormatTime(g.updateTime));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

std::string Sandbox::OpKeywordIdList(Account& a, const std::string& groupId, const std::string& status,
                                     const std::string& matchType) {
    uint64_t id = 0;
    if (!ParseU64(groupId, &id)) return Failure("30001", "groupId参数错误");
    int64_t gi = a.GroupIndex(id);
    if (gi < 0) return Failure("30003", "推广组不存在");
    MatchType mt{};
    if (!matchType.empty() && !ParseMatchType(matchType, &mt)) return Failure("30001", "matchType参数错误");
    const Group& g = a.groups[static_cast<size_t>(gi)];
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("keywordIdList");
    w.StartArray();
    std::shared_lock<std::shared_mutex> lk(a.lock);
    for (uint32_t k = g.firstKeyword; k < g.firstKeyword + g.keywordCount; ++k) {
        const Keyword& kw = a.keywords[k];
        // The status filter must equal KwStatusText exactly, so an unknown status text gives an
        // empty list and not a failure.
        if (!status.empty() && status != KwStatusText(kw.status)) continue;
        if (!matchType.empty() && kw.matchType != mt) continue;
        KAV_ID(w, kw.id);
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

std::string Sandbox::OpKeywordInfo(Account& a, const std::string& idList) {
    std::vector<uint64_t> ids;
    if (!ParseIdList(idList, &ids) || ids.empty()) return Failure("30001", "idList参数错误");
    if (ids.size() > 999) return Failure("30002", "参数个数超过限制");
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("keywordList");
    w.StartArray();
    std::shared_lock<std::shared_mutex> lk(a.lock);
    for (uint64_t id : ids) {
        int64_t i = a.KeywordIndex(id);
        if (i < 0) continue;
        const Keyword& k = a.keywords[static_cast<size_t>(i)];
        // Ids divisible by 5 get their prices and wildcardTag as text, so a client must accept
        // both forms per keyword.
        const bool text = (k.id % 5) == 0;
        w.StartObject();
        w.Key("id");
        KAV_ID(w, k.id);
        w.Key("groupId");
        KAV_ID(w, a.groups[k.group].id);
        w.Key("word");
        Str(w, k.word);
        w.Key("status");
        w.String(KwStatusText(k.status));
        w.Key("price");
        Money(w, k.price, text);
        w.Key("matchType");
        w.String(MatchTypeText(k.matchType));
        w.Key("destinationUrl");
        Str(w, a.DestinationUrl(k));
        w.Key("mobileDestinationUrl");
        Str(w, a.MobileDestinationUrl(k));
        w.Key("deeplinkUrl");
        w.String(k.wildcard ? "app://open?id=1" : "");
        w.Key("optStatus");
        w.String(k.status == KwStatus::Pause ? "paused" : "enabled");
        w.Key("mobileStatus");
        w.String(MobileStatusText(k.mobileStatus));
        w.Key("cause");
        w.String(k.status == KwStatus::Reject ? "关键词与推广内容不相关" : "");
        // Prices for places 3 and 10 are taken against the computer field for the word with no
        // region, whatever plan regions apply.
        auto field = m_auction.Field(k.word, "", Device::Computer, k.lowestPrice);
        w.Key("pcLowestPrice");
        Money(w, k.lowestPrice, text);
        w.Key("pcLeft3Price");
        Money(w, Auction::PriceForPlace(3, k.quality, k.lowestPrice, field), text);
        w.Key("pcLeftPrice");
        Money(w, Auction::PriceForPlace(10, k.quality, k.lowestPrice, field), text);
        w.Key("addTime");
        Str(w, FormatTime(k.addTime));
        w.Key("updateTime");
        Str(w, FormatTime(k.updateTime));
        w.Key("wildcardTag");
        if (text)
            Str(w, std::to_string(k.wildcard));
        else
            w.Int(k.wildcard);
        w.Key("tagCause");
        w.String(k.wildcard ? "通配符已生效" : "");
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

// Takes a JSON array of 1 to 499 objects. An item succeeds only with a known id, at least one of
// price, status and matchType, and every given field valid; a price must lie in [0.3, 1000). All
// items apply under one exclusive lock, so readers see the whole batch or none of it.
std::string Sandbox::OpKeywordUpdate(Account& a, const std::string& keywords, FaultMode fault) {
    rapidjson::Document d;
    d.Parse(keywords.c_str(), keywords.size());
    if (d.HasParseError() || !d.IsArray() || d.Empty()) return Failure("30001", "keywords参数错误");
    if (d.Size() > 499) return Failure("30002", "参数个数超过限制");
    std::vector<uint64_t> failed;
    std::vector<UpdateLogEntry> log;
    int64_t outOfRange = 0;
    int64_t subFen = 0;
    const int64_t now = NowMs();
    {
        std::unique_lock<std::shared_mutex> lk(a.lock);
        for (const auto& v : d.GetArray()) {
            UpdateLogEntry e;
            e.timeMs = now;
            e.user = a.Params().user;
            e.fault = fault;
            bool ok = v.IsObject() && v.HasMember("id") && JsonU64(v["id"], &e.id);
            int64_t idx = ok ? a.KeywordIndex(e.id) : -1;
            ok = ok && idx >= 0;
            KwStatus st{};
            MatchType mt{};
            bool any = false;
            if (v.IsObject() && v.HasMember("price")) {
                e.hasPrice = JsonDouble(v["price"], &e.price);
                bool inRange = e.hasPrice && e.price >= 0.3 && e.price < 1000;
                // Counted for every item with a price field, even one that fails for another
                // reason, so the totals reflect what clients sent.
                if (!inRange) ++outOfRange;
                // Flags prices finer than a cent: 1.234 gives 123.4 cents and is counted, while
                // 1.25 is not.
                if (e.hasPrice && std::fabs(e.price * 100 - std::round(e.price * 100)) > 1e-6) ++subFen;
                ok = ok && inRange;
                any = true;
            }
            if (v.IsObject() && v.HasMember("status")) {
                ok = ok && v["status"].IsString() && ParseKwStatus(v["status"].GetString(), &st);
                // The text is logged even when it does not parse, so the log shows what was sent.
                if (v["status"].IsString()) e.status = v["status"].GetString();
                any = true;
            }
            if (v.IsObject() && v.HasMember("matchType")) {
                ok = ok && v["matchType"].IsString() && ParseMatchType(v["matchType"].GetString(), &mt);
                if (v["matchType"].IsString()) e.matchType = v["matchType"].GetString();
                any = true;
            }
            ok = ok && any;
            if (ok) {
                Keyword& k = a.keywords[static_cast<size_t>(idx)];
                // Unless exactPrices is set, a stored price is rounded to cents, so 1.234 is kept
                // as 1.23.
                if (e.hasPrice) k.price = m_opts.exactPrices ? e.price : std::round(e.price * 100.0) / 100.0;
                if (!e.status.empty()) k.status = st;
                if (!e.matchType.empty()) k.matchType = mt;
                // updateTime is kept in seconds, while log entries keep milliseconds.
                k.updateTime = now / 1000;
                k.changed = true;
            } else {
                failed.push_back(e.id);
            }
            e.accepted = ok;
            log.push_back(std::move(e));
        }
    }
    {
        // Sequence numbers are handed out under m_logLock after the account lock is released, so
        // within one batch they follow the order of its items.
        std::lock_guard<std::mutex> g(m_logLock);
        m_outOfRange += outOfRange;
        m_subFen += subFen;
        for (auto& e : log) {
            e.seq = ++m_updateSeq;
            if (m_updateLog.size() < kUpdateLogCap) m_updateLog.push_back(std::move(e));
        }
    }
    rapidjson::StringBuffer inner;
    Writer iw(inner);
    iw.StartArray();
    for (uint64_t id : failed) iw.Uint64(id);
    iw.EndArray();
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("failKeywordIds");
    // The failed ids go out as a JSON array inside a string, e.g. "[12,15]", not as a nested
    // array.
    w.String(inner.GetString());
    w.Key("affectedRecords");
    // affectedRecords is the item count minus the failures: 10 items with 2 failed give 8.
    w.Uint64(d.Size() - failed.size());
    w.EndObject();
    return b.GetString();
}

bool Sandbox::InSchedule(const Plan& p) const {
    // A negative hour means no fixed clock is set, and the local time is read instead; Sunday's
    // tm_wday of 0 becomes 7 to match the 1..7 schedule rows.
    int week = m_clockWeek.load(), hour = m_clockHour.load();
    if (hour < 0) {
        time_t t = std::time(nullptr);
        tm v{};
        localtime_r(&t, &v);
        hour = v.tm_hour;
        week = v.tm_wday == 0 ? 7 : v.tm_wday;
    }
    // Week values outside 1..7 fall back to Monday's row.
    if (week < 1 || week > 7) week = 1;
    return (p.hours[static_cast<size_t>(week)] >> hour) & 1;
}

bool Sandbox::Eligible(const Account& a, const Keyword& k, const std::string& regionCode, Device d) const {
    const Group& g = a.groups[k.group];
    const Plan& p = a.plans[g.plan];
    // Keyword, group and plan must all be enabled, and the plan must be in schedule now.
    if (k.status != KwStatus::Enable || !g.enabled || !p.enabled || !InSchedule(p)) return false;
    if (d == Device::Mobile && (k.mobileStatus != MobileStatus::Pass || p.device == "computer")) return false;
    if (d == Device::Computer && p.device == "mobile") return false;
    if (!p.regions.empty() && !regionCode.empty()) {
        const Area* area = FindAreaByCode(regionCode);
        // A code with a parent other than "0" is taken as a city and checked by its parent
        // province, since plan regions list province codes. Empty plan regions or an empty region
        // code let every region through.
        std::string province = area && area->parent != "0" ? area->parent : regionCode;
        if (std::find(p.regions.begin(), p.regions.end(), province) == p.regions.end()) return false;
    }
    return true;
}

Sandbox::RankResult Sandbox::Rank(Account& a, const std::string& word, const std::string& regionCode, Device d) {
    RankResult r;
    std::shared_lock<std::shared_mutex> lk(a.lock);
    // Keywords with the same text form a chain through nextSameWord that ends at UINT32_MAX. When
    // the account has no such word, the lowest price defaults to 0.3.
    uint32_t i = a.FirstWithWord(word);
    r.lowest = i == UINT32_MAX ? 0.3 : a.keywords[i].lowestPrice;
    // One ad per account and query: the best of the account's keywords with this text.
    for (; i != UINT32_MAX; i = a.keywords[i].nextSameWord) {
        const Keyword& k = a.keywords[i];
        if (!Eligible(a, k, regionCode, d)) continue;
        double bid = k.price;
        if (d == Device::Mobile) {
            const int rate = k.mobileRate ? k.mobileRate : a.plans[a.groups[k.group].plan].mobilePriceRate;
            // The rate is a percentage: price 2.00 at rate 150 bids round(300)/100 = 3.00. A
            // keyword's own mobileRate wins over its plan's unless it is 0.
            bid = std::round(k.price * rate) / 100.0;
        }
        if (bid + 1e-9 < k.lowestPrice) continue;
        double score = bid * k.quality;
        // Strictly greater, so on equal scores the keyword met first in the chain stays chosen.
        if (score > r.ownScore) {
            r.ownScore = score;
            r.ownBid = bid;
            r.keyword = i;
            r.lowest = k.lowestPrice;
        }
    }
    // The lock is released before the auction runs, since that step reads only the word, region
    // and prices gathered so far.
    lk.unlock();
    r.field = m_auction.Field(word, regionCode, d, r.lowest);
    if (r.keyword >= 0) r.place = Auction::Place(r.ownScore, r.field);
    return r;
}

std::string Sandbox::OpRealTime(Account& a, const std::string& region, const std::string& word,
                                const std::string& type) {
    if (region.empty() || word.empty()) return Failure("40001", "region或queryInfo参数错误");
    Device d;
    if (type == "computer")
        d = Device::Computer;
    else if (type == "mobile")
        d = Device::Mobile;
    else
        return Failure("40001", "type参数错误");
    const Area* area = FindAreaByName(region);
    if (!area) return Failure("40002", "地域不存在");
    RankResult r = Rank(a, word, area->code, d);
    PagePosition pos = PositionForPlace(d, r.place);
    // The hash of the word decides whether rankings go out as text or as numbers, so the same
    // query always gets the same form.
    const bool text = (HashText(word) & 1) != 0;
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    for (const char* areaName : {"left", "right", "bottom"}) {
        w.Key(areaName);
        w.StartObject();
        w.Key("ranking");
        // Only the area holding the ad gets its ranking; the other two, like every area when the
        // account has no eligible keyword, report 0.
        int v = pos.area == areaName ? pos.ranking : 0;
        if (text)
            Str(w, std::to_string(v));
        else
            w.Int(v);
        w.EndObject();
    }
    w.Key("queryInfo");
    Str(w, word);
    w.Key("region");
    Str(w, region);
    w.Key("type");
    Str(w, type);
    w.EndObject();
    return b.GetString();
}

std::string Sandbox::OpArea() {
    // Built once on first use, since a function-local static is initialised once even with
    // concurrent callers, and every call returns the same text.
    static const std::string body = [] {
        rapidjson::StringBuffer b;
        Writer w(b);
        w.StartObject();
        w.Key("area");
        w.StartArray();
        w.StartObject();
        w.Key("areaname");
        w.String("全部");
        w.Key("areacode");
        w.Int(0);
        w.Key("arealevel");
        w.Int(0);
        w.Key("parentareacode");
        w.Int(-1);
        w.EndObject();
        for (const auto& ar : AreaDirectory()) {
            // Cities come with numeric codes, provinces with texts, as the platform mixes them.
            const bool num = ar.level == 2 || ar.code == "110000";
            w.StartObject();
            w.Key("areaname");
            Str(w, ar.name);
            w.Key("areacode");
            if (num)
                w.Int(std::atoi(ar.code.c_str()));
            else
                Str(w, ar.code);
            w.Key("arealevel");
            w.Int(ar.level);
            w.Key("parentareacode");
            if (num)
                w.Int(std::atoi(ar.parent.c_str()));
            else
                Str(w, ar.parent);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        return std::string(b.GetString());
    }();
    return body;
}

namespace {

// Without both dates the range is the 15 days ending yesterday: d0 = Today()-15 and d1 =
// Today()-1. Given dates must be valid, in order and at most 366 days apart, which allows 367 days
// inclusive.
bool ReportDates(const std::string& start, const std::string& end, int64_t* d0, int64_t* d1) {
    if (start.empty() || end.empty()) {
        *d1 = Today() - 1;
        *d0 = Today() - 15;
        return true;
    }
    return ParseDay(start, d0) && ParseDay(end, d1) && *d0 <= *d1 && *d1 - *d0 <= 366;
}

// totalPage rounds up: 25 rows with page size 10 give 3 pages, and 0 rows give 0 pages.
std::string CountReply(size_t total, size_t pageSize) {
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("totalNumber");
    w.Uint64(total);
    w.Key("totalPage");
    w.Uint64((total + pageSize - 1) / pageSize);
    w.Key("pageSize");
    w.Uint64(pageSize);
    w.EndObject();
    return b.GetString();
}

}  // namespace

std::string Sandbox::OpAccountDaily(Account& a, const std::string& start, const std::string& end,
                                    const std::string& type) {
    int64_t d0 = 0, d1 = 0;
    ReportType t;
    if (!ReportDates(start, end, &d0, &d1)) return Failure("50001", "日期参数错误");
    if (!ParseReportType(type, &t)) return Failure("50002", "type参数错误");
    // Each account's cache is found by its index, which matches the order in which Init pushed
    // accounts and caches.
    DailyCache& cache = *m_daily[a.Params().index];
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("dailyList");
    w.StartArray();
    std::shared_lock<std::shared_mutex> lk(a.lock);
    for (int64_t d = d0; d <= d1; ++d) {
        Figures f = cache.Get(a, d, t);
        w.StartObject();
        w.Key("date");
        Str(w, FormatDay(d));
        w.Key("views");
        // Views go out as a number on odd day numbers and as text on even ones, while cost is text
        // when the day number is divisible by 3.
        if (d % 2)
            w.Int64(f.views);
        else
            Str(w, std::to_string(f.views));
        w.Key("clicks");
        w.Int64(f.clicks);
        w.Key("totalCost");
        Money(w, f.cost, d % 3 == 0);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

std::string Sandbox::OpInvalidClick(Account& a, const std::string& start, const std::string& end,
                                    const std::string& type, const std::string& pageText, bool countOnly) {
    int64_t d0 = 0, d1 = 0;
    ReportType t;
    size_t page = 1;
    if (!ReportDates(start, end, &d0, &d1)) return Failure("50001", "日期参数错误");
    if (!ParseReportType(type, &t)) return Failure("50002", "type参数错误");
    if (!ParsePage(pageText, &page)) return Failure("50003", "page参数错误");
    const size_t ai = a.Params().index;
    // "all" lists each day once per device, so a reader has to add entries of one date together.
    struct Row {
        int64_t day;
        ReportType t;
    };
    std::vector<Row> rows;
    for (int64_t d = d0; d <= d1; ++d) {
        if (t == ReportType::All) {
            rows.push_back({d, ReportType::Computer});
            rows.push_back({d, ReportType::Mobile});
        } else {
            rows.push_back({d, t});
        }
    }
    // The row count is known without any figures: 15 days of "all" give 30 rows and 3 pages of 10.
    if (countOnly) return CountReply(rows.size(), kInvalidPageSize);
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("invalidClickList");
    w.StartArray();
    std::shared_lock<std::shared_mutex> lk(a.lock);
    // A page past the end yields an empty list, not a failure.
    for (size_t i = (page - 1) * kInvalidPageSize; i < rows.size() && i < page * kInvalidPageSize; ++i) {
        Figures f = m_daily[ai]->Get(a, rows[i].day, rows[i].t);
        // Between 2% and 10% of the clicks, fixed by day and account and truncated, so 100 clicks
        // give 2 to 9 invalid clicks.
        int64_t invalid = static_cast<int64_t>(static_cast<double>(f.clicks) *
                                               (0.02 + 0.08 * Unit(Combine(rows[i].day, a.Params().index))));
        w.StartObject();
        w.Key("date");
        Str(w, FormatDay(rows[i].day));
        w.Key("clicks");
        w.Int64(f.clicks);
        w.Key("invalidClicks");
        if (i % 2)
            Str(w, std::to_string(invalid));
        else
            w.Int64(invalid);
        w.Key("type");
        w.String(rows[i].t == ReportType::Mobile ? "mobile" : "computer");
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

std::string Sandbox::OpCampaignNow(Account& a, const std::string& type, const std::string& pageText, bool countOnly) {
    ReportType t;
    size_t page = 1;
    if (!ParseReportType(type, &t)) return Failure("50002", "type参数错误");
    if (!ParsePage(pageText, &page)) return Failure("50003", "page参数错误");
    std::vector<Figures> perPlan(a.plans.size());
    {
        std::shared_lock<std::shared_mutex> lk(a.lock);
        // Plan totals are sums of KeywordToday, so they agree with the keyword report for the same
        // ten-minute step.
        for (const auto& k : a.keywords) perPlan[a.groups[k.group].plan].Add(KeywordToday(a, k, t));
    }
    std::vector<size_t> rows;
    // Plans with no views today are left out, so their count matches the rows a client can page
    // through.
    for (size_t i = 0; i < perPlan.size(); ++i)
        if (perPlan[i].views > 0) rows.push_back(i);
    if (countOnly) return CountReply(rows.size(), kCampaignPageSize);
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("campaignList");
    w.StartArray();
    for (size_t i = (page - 1) * kCampaignPageSize; i < rows.size() && i < page * kCampaignPageSize; ++i) {
        const Plan& p = a.plans[rows[i]];
        const Figures& f = perPlan[rows[i]];
        w.StartObject();
        w.Key("campaignId");
        KAV_ID(w, p.id);
        w.Key("campaignName");
        Str(w, p.name);
        w.Key("views");
        w.Int64(f.views);
        w.Key("clicks");
        if (i % 2)
            Str(w, std::to_string(f.clicks));
        else
            w.Int64(f.clicks);
        w.Key("totalCost");
        Money(w, f.cost, i % 3 == 1);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

std::string Sandbox::OpKeywordNow(Account& a, const std::string& levelText, const std::string& type,
                                  const std::string& idList, const std::string& pageText, bool countOnly) {
    ReportType t;
    size_t page = 1;
    std::vector<uint64_t> ids;
    // The account level needs no ids and reports every keyword. The keyword, group and campaign
    // levels need a list, and unknown ids in it are skipped.
    const std::string level = levelText.empty() ? "account" : levelText;
    if (!ParseReportType(type, &t)) return Failure("50002", "type参数错误");
    if (!ParsePage(pageText, &page)) return Failure("50003", "page参数错误");
    if (level != "account" && level != "campaign" && level != "group" && level != "keyword")
        return Failure("50004", "level参数错误");
    if (!ParseIdList(idList, &ids)) return Failure("50005", "idList参数错误");
    if (level != "account" && ids.empty()) return Failure("50005", "idList参数错误");
    std::vector<std::pair<uint32_t, Figures>> rows;
    std::shared_lock<std::shared_mutex> lk(a.lock);
    auto consider = [&](uint32_t k) {
        Figures f = KeywordToday(a, a.keywords[k], t);
        if (f.views > 0) rows.emplace_back(k, f);
    };
    if (level == "account") {
        for (uint32_t k = 0; k < a.keywords.size(); ++k) consider(k);
    } else {
        // A repeated id, or overlapping group and plan ids, adds the same keyword again, so totals
        // can count it twice.
        for (uint64_t id : ids) {
            if (level == "keyword") {
                int64_t k = a.KeywordIndex(id);
                if (k >= 0) consider(static_cast<uint32_t>(k));
                continue;
            }
            std::vector<uint32_t> groups;
            if (level == "group") {
                int64_t g = a.GroupIndex(id);
                if (g >= 0) groups.push_back(static_cast<uint32_t>(g));
            } else {
                int64_t p = a.PlanIndex(id);
                if (p >= 0)
                    for (uint32_t g = 0; g < a.plans[static_cast<size_t>(p)].groupCount; ++g)
                        groups.push_back(a.plans[static_cast<size_t>(p)].firstGroup + g);
            }
            for (uint32_t g : groups)
                for (uint32_t k = 0; k < a.groups[g].keywordCount; ++k) consider(a.groups[g].firstKeyword + k);
        }
    }
    if (m_opts.Hostile("endless-pages")) {
        // Claims more pages than any client could read, and every page is full.
        if (countOnly) return R"({"totalNumber":9223372036854775807,"totalPage":9223372036854775807,"pageSize":500})";
        const size_t real = std::max<size_t>(1, (rows.size() + kKeywordPageSize - 1) / kKeywordPageSize);
        // Pages wrap around the real ones so every page is full: 1200 rows make 3 real pages, and
        // page 5 serves page (4 % 3) + 1 = 2. With no rows at all, real is 1 and every page is
        // empty.
        page = (page - 1) % real + 1;
    }
    if (countOnly) return CountReply(rows.size(), kKeywordPageSize);
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    w.Key("keywordList");
    w.StartArray();
    for (size_t i = (page - 1) * kKeywordPageSize; i < rows.size() && i < page * kKeywordPageSize; ++i) {
        const Keyword& k = a.keywords[rows[i].first];
        const Group& g = a.groups[k.group];
        const Figures& f = rows[i].second;
        w.StartObject();
        w.Key("keywordId");
        KAV_ID(w, k.id);
        w.Key("keyword");
        Str(w, k.word);
        w.Key("campaignId");
        KAV_ID(w, a.plans[g.plan].id);
        w.Key("campaignName");
        Str(w, a.plans[g.plan].name);
        w.Key("groupId");
        KAV_ID(w, g.id);
        w.Key("groupName");
        Str(w, g.name);
        w.Key("views");
        if (k.id % 2)
            w.Int64(f.views);
        else
            Str(w, std::to_string(f.views));
        w.Key("clicks");
        w.Int64(f.clicks);
        w.Key("totalCost");
        Money(w, f.cost, k.id % 3 == 0);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return b.GetString();
}

}  // namespace kav::sandbox

namespace kav::sandbox {

// Pairs each hostile mode's name, as given to Hostile, with a one-line description of what the
// sandbox then does; the list is built once and keeps this order.
const std::vector<std::pair<std::string, std::string>>& HostileKinds() {
    static const std::vector<std::pair<std::string, std::string>> kinds = {
        {"big-body", "every API reply is a 200 MiB body"},
        {"endless-body", "every API reply is a body that never ends"},
        {"endless-pages", "the keyword report claims 9.2e18 pages, every page full"},
        {"notice-flood", "10,000 notices with new sequence numbers after every greeting"},
        {"notice-links", "notices with links of every scheme after every greeting"},
        {"downgrade", "the version reply offers an older package signed with the right key"},
        {"slow-drip", "the update package arrives one byte every half second"},
        {"formula-names", "plan, group and keyword names that spreadsheets would run as formulas"},
    };
    return kinds;
}

}  // namespace kav::sandbox
