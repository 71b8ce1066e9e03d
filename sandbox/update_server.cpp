/*
 * Runs the sandbox's update server: a version-check route whose JSON body wraps a DES-hex payload,
 * and a package route that serves zip or Debian packages and their Ed25519 signatures, optionally
 * with download faults. The constructor makes a random signing seed and a generated demo zip. Each
 * package is signed when stored, and changing the key re-signs every stored package. Answers for
 * the normal and test channels, the packages, the fault and the counters all share m_lock with the
 * HTTP handlers. The hex and Ed25519 helpers are also used by the control routes.
 */
#include "update_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "common/DesCipher.h"
#include "kav_version.h"

namespace kav {

namespace {

// Byte length of an Ed25519 raw seed and of a public key; signatures are 64 bytes.
constexpr size_t kKeySize = 32;

std::string JsonText(const rapidjson::Value& v) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    v.Accept(w);
    return std::string(buf.GetString(), buf.GetSize());
}

// Copies S into the document's allocator with an explicit length, so embedded NUL bytes survive
// and the value does not depend on S staying alive.
rapidjson::Value Str(const std::string& s, rapidjson::Document::AllocatorType& a) {
    return rapidjson::Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), a);
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Any seed length other than 32, or a key OpenSSL rejects, returns false and leaves *pub
// unchanged.
bool PublicFromSeed(const std::string& seed, std::string* pub) {
    if (seed.size() != kKeySize) return false;
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(seed.data()), seed.size()),
                &EVP_PKEY_free);
    if (!key) return false;
    unsigned char out[kKeySize];
    size_t len = sizeof(out);
    if (EVP_PKEY_get_raw_public_key(key.get(), out, &len) != 1 || len != kKeySize) return false;
    pub->assign(reinterpret_cast<char*>(out), len);
    return true;
}

// Route patterns are regular expressions, so metacharacters in PREFIX are escaped to match
// literally, e.g. "/a.b/" becomes "/a\.b/".
std::string RegexEscape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) out += '\\';
        out += ch;
    }
    return out;
}

// Reads the whole file as bytes. A missing or unopenable file returns false; an empty file returns
// true with an empty string.
bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return !in.bad();
}

}  // namespace

// Lowercase, two digits per byte, high nibble first: the byte 0xA5 becomes "a5".
std::string HexEncode(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Either case is accepted. An odd length or any non-hex character fails without touching *bytes,
// and "" decodes to "" with true. "4A" gives one byte of value 74.
bool HexDecode(const std::string& hex, std::string* bytes) {
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2) return false;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = val(hex[i]), lo = val(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    *bytes = std::move(out);
    return true;
}

// Returns the signature of DATA, or an empty string on a wrong seed length or any OpenSSL failure;
// callers treat empty as failure. Ed25519 takes no digest, hence the null digest and the one-shot
// EVP_DigestSign.
std::string Ed25519Sign(const std::string& seed, const std::string& data) {
    if (seed.size() != kKeySize) return {};
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(seed.data()), seed.size()),
                &EVP_PKEY_free);
    MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !ctx) return {};
    unsigned char sig[64];
    size_t len = sizeof(sig);
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        return {};
    return std::string(reinterpret_cast<char*>(sig), len);
}

// Wrong key or signature lengths fail before OpenSSL is called; true only when both the init and
// the verify calls report success.
bool Ed25519Verify(const std::string& publicKey, const std::string& data, const std::string& sig) {
    if (publicKey.size() != kKeySize || sig.size() != 64) return false;
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()),
                &EVP_PKEY_free);
    MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !ctx) return false;
    return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// Builds a three-file zip in memory. libzip writes into a growable buffer source, and after
// zip_close that same source is reopened to read the finished archive back. Any failure returns
// empty with *err set when ERR is given.
std::string BuildDemoPackage(const std::string& version, std::string* err) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"version.txt", version},
        {"readme.txt", "Kavelo 360 sandbox update package, version " + version + "\n"},
        {"skin/readme.txt", "skin files of version " + version + "\n"},
    };
    zip_error_t ze;
    zip_error_init(&ze);
    // An empty source that libzip fills while the archive is written.
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (!src) {
        if (err) *err = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return {};
    }
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
    if (!za) {
        if (err) *err = zip_error_strerror(&ze);
        zip_source_free(src);
        zip_error_fini(&ze);
        return {};
    }
    zip_error_fini(&ze);
    zip_source_keep(src);  // the buffer must outlive zip_close so its bytes can be read back
    bool ok = true;
    for (const auto& [name, text] : files) {
        // With freep 0 the buffer source does not own TEXT, so the strings in FILES must outlive
        // zip_close, which runs inside this function.
        zip_source_t* fs = zip_source_buffer(za, text.data(), text.size(), 0);
        zip_int64_t idx = fs ? zip_file_add(za, name.c_str(), fs, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            // A source that zip_file_add did not accept is still owned here and must be freed.
            if (fs) zip_source_free(fs);
            ok = false;
            break;
        }
        zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), 1700000000, 0);  // reproducible bytes
    }
    // On failure the archive is discarded, and the source is then freed to drop the extra
    // reference taken by zip_source_keep.
    if (!ok || zip_close(za) != 0) {
        if (err) *err = zip_strerror(za);
        zip_discard(za);
        zip_source_free(src);
        return {};
    }
    std::string out;
    // The size comes from seeking to the end. A short read clears the result, which the caller
    // sees as failure.
    if (zip_source_open(src) == 0) {
        zip_source_seek(src, 0, SEEK_END);
        zip_int64_t size = zip_source_tell(src);
        zip_source_seek(src, 0, SEEK_SET);
        if (size > 0) {
            out.resize(static_cast<size_t>(size));
            if (zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size)) != size) out.clear();
        }
        zip_source_close(src);
    }
    zip_source_free(src);
    if (out.empty() && err) *err = "cannot read the built package";
    return out;
}

std::string NextVersion(const std::string& version) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (parts.size() < 3) parts.push_back("0");
    parts[2] = std::to_string(std::strtoll(parts[2].c_str(), nullptr, 10) + 1);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + parts[i];
    return out;
}

// A new random seed each run unless a key is loaded later. If RAND_bytes or the key derivation
// fails, the seed stays empty, signing fails, and SetPackage stores no demo package.
UpdateServer::UpdateServer() {
    unsigned char seed[kKeySize];
    if (RAND_bytes(seed, sizeof(seed)) == 1) {
        m_seed.assign(reinterpret_cast<char*>(seed), sizeof(seed));
        if (!PublicFromSeed(m_seed, &m_publicKey)) m_seed.clear();
    }
    // Wipes the stack copy of the seed whether or not it was used.
    OPENSSL_cleanse(seed, sizeof(seed));
    // The demo package's version is one patch above KAV_VERSION_TEXT.
    SetPackage("kavbid-update.zip", BuildDemoPackage(NextVersion(KAV_VERSION_TEXT)));
}

// The public key is derived before anything changes, so a bad hex string or a wrong length keeps
// the old key. After the switch every stored package is re-signed.
bool UpdateServer::SetSigningKeyHex(const std::string& privateHex, std::string* err) {
    std::string seed, pub;
    if (!HexDecode(privateHex, &seed) || !PublicFromSeed(seed, &pub)) {
        if (err) *err = "the update signing key must be 64 hexadecimal digits";
        return false;
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_seed = std::move(seed);
    m_publicKey = std::move(pub);
    return ResignLocked(err);
}

// When the file cannot be read, the current seed is written to it in hex. O_EXCL never overwrites
// an existing file, and mode 0600 limits access. Otherwise trailing newlines, carriage returns and
// spaces are stripped and the text is loaded as the key.
bool UpdateServer::LoadSigningKeyFile(const std::string& path, std::string* err) {
    std::string text;
    if (!ReadFile(path, &text)) {
        // A new key, kept so that the client's public key setting stays valid across runs.
        std::string hex;
        {
            std::lock_guard<std::mutex> g(m_lock);
            hex = HexEncode(m_seed);
        }
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (err) *err = "cannot create key file " + path;
            return false;
        }
        // A short write counts as failure, and close is checked as well.
        bool ok = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size());
        ok = ::close(fd) == 0 && ok;
        if (!ok && err) *err = "cannot write key file " + path;
        return ok;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return SetSigningKeyHex(text, err);
}

std::string UpdateServer::PublicKeyHex() const {
    std::lock_guard<std::mutex> g(m_lock);
    return HexEncode(m_publicKey);
}

// The caller holds m_lock. Stops at the first package that cannot be signed; packages after it
// keep their old signatures.
bool UpdateServer::ResignLocked(std::string* err) {
    for (auto& [name, pkg] : m_packages) {
        pkg.sig = Ed25519Sign(m_seed, pkg.bytes);
        if (pkg.sig.empty()) {
            if (err) *err = "cannot sign package " + name;
            return false;
        }
    }
    return true;
}

// The name becomes the last path segment of packages/<name>, so names with separators, "." or ".."
// are refused. The stored package becomes the current portable one, and reusing a name replaces
// its bytes and signature.
bool UpdateServer::SetPackage(const std::string& name, const std::string& bytes, std::string* err) {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
        name == "..") {
        if (err) *err = "bad package name: " + name;
        return false;
    }
    if (bytes.empty()) {
        if (err) *err = "empty package";
        return false;
    }
    std::lock_guard<std::mutex> g(m_lock);
    Package p{bytes, Ed25519Sign(m_seed, bytes)};
    if (p.sig.empty()) {
        if (err) *err = "cannot sign package " + name;
        return false;
    }
    m_packages[name] = std::move(p);
    m_current = name;
    return true;
}

// The part after the last '/' becomes the name; with no '/', npos + 1 wraps to 0 and the whole
// path is used.
bool UpdateServer::LoadPackageFile(const std::string& path, std::string* err) {
    std::string bytes;
    if (!ReadFile(path, &bytes)) {
        if (err) *err = "cannot read package " + path;
        return false;
    }
    std::string name = path.substr(path.find_last_of('/') + 1);
    return SetPackage(name, bytes, err);
}

// Stores the package through SetPackage, then puts back the previous current name, so PackagePath
// keeps naming the zip.
bool UpdateServer::SetDebPackage(const std::string& name, const std::string& bytes, std::string* err) {
    std::string keep;
    {
        std::lock_guard<std::mutex> g(m_lock);
        keep = m_current;
    }
    if (!SetPackage(name, bytes, err)) return false;
    std::lock_guard<std::mutex> g(m_lock);
    m_current = keep;  // the zip stays the portable package
    m_currentDeb = name;
    return true;
}

bool UpdateServer::LoadDebPackageFile(const std::string& path, std::string* err) {
    std::string bytes;
    if (!ReadFile(path, &bytes)) {
        if (err) *err = "cannot read package " + path;
        return false;
    }
    return SetDebPackage(path.substr(path.find_last_of('/') + 1), bytes, err);
}

// Empty when no Debian package is loaded; VersionBody then leaves out app_upgrade_urls.
std::string UpdateServer::DebPackagePath() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_currentDeb.empty() ? std::string() : "packages/" + m_currentDeb;
}

std::string UpdateServer::PackageName() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_current;
}

// Empty when the current name has no stored package, for example when the demo package could not
// be signed.
std::string UpdateServer::PackageBytes() const {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_packages.find(m_current);
    return it == m_packages.end() ? std::string() : it->second.bytes;
}

std::string UpdateServer::PackageSignature() const {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_packages.find(m_current);
    return it == m_packages.end() ? std::string() : it->second.sig;
}

std::string UpdateServer::PackagePath() const { return "packages/" + PackageName(); }

// Channel::Both writes both copies; Normal and Test each write only their own.
void UpdateServer::SetAnswer(const UpdateAnswer& answer, Channel channel) {
    std::lock_guard<std::mutex> g(m_lock);
    if (channel != Channel::Test) m_normal = answer;
    if (channel != Channel::Normal) m_test = answer;
}

// times 0 clears the fault at once. A positive count is taken down by each package download, and a
// negative count never runs out.
void UpdateServer::SetPackageFault(PackageFault fault, int64_t times) {
    std::lock_guard<std::mutex> g(m_lock);
    m_fault = times == 0 ? PackageFault::None : fault;
    m_faultTimes = times;
}

UpdateAnswer UpdateServer::Answer(bool testChannel) const {
    std::lock_guard<std::mutex> g(m_lock);
    return testChannel ? m_test : m_normal;
}

// Builds the version-check body for the answer's mode. Normal puts the addresses and app_stat into
// inner JSON, DES-hex encrypts it with the version key and wraps it as {"data":...}. NoData
// returns {"code":0,"msg":"ok"} without data, and InnerNotJson encrypts text that is not JSON.
std::string UpdateServer::VersionBody(const UpdateAnswer& answer) const {
    const std::string key = DesKeyVersion();
    rapidjson::Document outer(rapidjson::kObjectType);
    auto& a = outer.GetAllocator();
    switch (answer.mode) {
        case UpdateAnswer::Mode::NoData:
            outer.AddMember("code", 0, a);
            outer.AddMember("msg", "ok", a);
            return JsonText(outer);
        case UpdateAnswer::Mode::NotJson:
            return "<html>data unavailable</html>";
        case UpdateAnswer::Mode::InnerNotJson:
            outer.AddMember("data", Str(DesHexEncrypt(key, "app_stat=2"), a), a);
            return JsonText(outer);
        case UpdateAnswer::Mode::ServerError:
            return "server error";
        case UpdateAnswer::Mode::Normal:
            break;
    }
    rapidjson::Document inner(rapidjson::kObjectType);
    auto& ia = inner.GetAllocator();
    if (!answer.omitPackageUrl) {
        // An override address replaces only the portable entry; the deb entry always comes from
        // DebPackagePath.
        const std::string portable = answer.packageUrl.value_or(PackagePath());
        inner.AddMember("app_upgrade_url", Str(portable, ia), ia);
        const std::string deb = DebPackagePath();
        if (!deb.empty()) {
            rapidjson::Value forms(rapidjson::kObjectType);
            forms.AddMember("portable", Str(portable, ia), ia);
            forms.AddMember("deb", Str(deb, ia), ia);
            inner.AddMember("app_upgrade_urls", forms, ia);
        }
    }
    // An unset appStat leaves the key out instead of writing null.
    if (answer.appStat) inner.AddMember("app_stat", *answer.appStat, ia);
    outer.AddMember("data", Str(DesHexEncrypt(key, JsonText(inner)), a), a);
    return JsonText(outer);
}

void UpdateServer::Mount(httplib::Server& server, const std::string& prefix) {
    const std::string p = RegexEscape(prefix);
    server.Get(p + R"(api/application/(\d+)/)", [this](const httplib::Request& req, httplib::Response& res) {
        // Counters change on every request, even for an unknown product id. Only id 2 is answered,
        // and test=true selects the test channel.
        const bool test = req.get_param_value("test") == "true";
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stats.versionChecks++;
            m_stats.lastTest = req.get_param_value("test");
            m_stats.lastVersion = req.get_param_value("version");
        }
        if (req.matches[1] != "2") {
            res.status = 404;
            res.set_content("unknown product", "text/plain");
            return;
        }
        UpdateAnswer answer = Answer(test);
        // ServerError sends its plain text with status 500; NotJson is served as text/html.
        res.status = answer.mode == UpdateAnswer::Mode::ServerError ? 500 : 200;
        res.set_content(VersionBody(answer),
                        answer.mode == UpdateAnswer::Mode::NotJson ? "text/html" : "application/json");
    });
    // A stored package name is served as-is even if it ends in .sig. Otherwise NAME.sig serves the
    // signature of package NAME.
    server.Get(p + R"(packages/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        bool sig = name.size() > 4 && name.compare(name.size() - 4, 4, ".sig") == 0;
        std::string body;
        PackageFault fault = PackageFault::None;
        {
            std::lock_guard<std::mutex> g(m_lock);
            auto it = m_packages.find(name);
            if (it != m_packages.end()) {
                body = it->second.bytes;
                // Cleared so that a package whose own name ends in .sig gets a package content
                // type.
                sig = false;
                m_stats.packageDownloads++;
                fault = m_fault;
                // Faults apply only to package bodies, never to signatures. A positive count
                // clears the fault on the download that brings it to 0, and that download still
                // gets the fault.
                if (m_faultTimes > 0 && --m_faultTimes == 0) m_fault = PackageFault::None;
            } else if (sig && (it = m_packages.find(name.substr(0, name.size() - 4))) != m_packages.end()) {
                body = it->second.sig;
                m_stats.signatureDownloads++;
            }
        }
        if (body.empty()) {
            res.status = 404;
            res.set_content("no such package", "text/plain");
            return;
        }
        const bool deb = name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0;
        const char* type = sig   ? "application/octet-stream"
                           : deb ? "application/vnd.debian.binary-package"
                                 : "application/zip";
        // Content-Length announces the full size. The provider's first call covers the rest of the
        // body, writes half of it (at least one byte) and returns false, so a 1000-byte package
        // ends after 500 bytes.
        if (fault == PackageFault::Truncate) {
            auto shared = std::make_shared<std::string>(std::move(body));
            res.set_content_provider(shared->size(), type,
                                     [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                         sink.write(shared->data() + offset, std::max<size_t>(1, length / 2));
                                         return false;  // ends the connection early
                                     });
            return;
        }
        // One byte per call with a 500 ms pause, so a 10-byte body takes about 5 seconds. The
        // shared_ptr keeps the bytes alive after the handler returns.
        if (fault == PackageFault::Drip) {
            auto shared = std::make_shared<std::string>(std::move(body));
            res.set_content_provider(shared->size(), type, [shared](size_t offset, size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return sink.write(shared->data() + offset, 1);
            });
            return;
        }
        if (fault == PackageFault::IgnoreRange) {
            // The server library answers any parsed range by itself; forget it to act like a
            // server without range support (the request object is the library's own, not const).
            const_cast<httplib::Request&>(req).ranges.clear();
            // Forced to 200 so that a range request gets the whole body as a plain success.
            res.status = 200;
        }
        res.set_content(body, type);
    });
}

UpdateStats UpdateServer::Stats() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_stats;
}

// app_stat comes from the normal channel only and is null when unset.
std::string UpdateServer::StatsJson() const {
    UpdateStats s = Stats();
    UpdateAnswer normal = Answer(false);
    rapidjson::Document d(rapidjson::kObjectType);
    auto& a = d.GetAllocator();
    d.AddMember("version_checks", s.versionChecks, a);
    d.AddMember("package_downloads", s.packageDownloads, a);
    d.AddMember("signature_downloads", s.signatureDownloads, a);
    d.AddMember("last_test", Str(s.lastTest, a), a);
    d.AddMember("last_version", Str(s.lastVersion, a), a);
    d.AddMember("package", Str(PackagePath(), a), a);
    d.AddMember("deb_package", Str(DebPackagePath(), a), a);
    d.AddMember("public_key", Str(PublicKeyHex(), a), a);
    if (normal.appStat)
        d.AddMember("app_stat", *normal.appStat, a);
    else
        d.AddMember("app_stat", rapidjson::Value(), a);
    return JsonText(d);
}

}  // namespace kav
