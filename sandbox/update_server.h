// The sandbox's update server: the version check and the signed update package, mounted on the
// sandbox's HTTP server below a path prefix (the client's update root is base URL + prefix).
//
//   GET <prefix>api/application/2/?test=true|false&version=V
//       -> {"data": DesHexEncrypt(version key, {"app_stat": N, "app_upgrade_url": "..."})}
//   GET <prefix>packages/<name>       the package (zip)
//   GET <prefix>packages/<name>.sig   its detached Ed25519 signature: the 64 raw signature bytes
//                                     over the whole package file
// With a Debian package set as well, the inner answer also carries
//   "app_upgrade_urls": {"portable": <the zip's address>, "deb": "packages/<deb name>"}
// so that each install form finds its own package.
//
// Command-line options (parsed by services_options.h):
//   --update-stat N        app_stat of the answer (default 0)
//   --update-url URL       package address in the answer, absolute or relative to the update root
//                          (default packages/<package name>)
//   --update-package FILE  zip to serve (default: a small generated demo package)
//   --update-key-file FILE file holding the Ed25519 private key as 64 hex digits (default: a new key)
// The public key (hex, the client's update_public_key setting) is printed at start.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace kav {

struct UpdateAnswer {
    enum class Mode {
        Normal,        // {"data": encrypted inner reply}
        NoData,        // status 200, JSON without "data"
        NotJson,       // status 200, body is not JSON but contains "data"
        InnerNotJson,  // "data" decrypts to something that is not JSON
        ServerError,   // status 500
    };
    Mode mode = Mode::Normal;
    std::optional<int64_t> appStat = 0;     // nullopt: the member is left out
    std::optional<std::string> packageUrl;  // nullopt: the current package's relative address
    bool omitPackageUrl = false;            // leave "app_upgrade_url" out
};

// Faults of the package download, for the client's retry and resume paths.
enum class PackageFault {
    None,
    IgnoreRange,  // a Range request gets the whole file with status 200
    Truncate,     // the connection closes after half of the requested bytes
    Drip,         // one byte every half second (a server that never quite stalls)
};

struct UpdateStats {
    int64_t versionChecks = 0;
    int64_t packageDownloads = 0;  // GETs of a package (including range requests)
    int64_t signatureDownloads = 0;
    std::string lastTest;     // "test" of the last check
    std::string lastVersion;  // "version" of the last check
};

// Ed25519 over DATA with the 32-byte private key SEED; empty on failure.
std::string Ed25519Sign(const std::string& seed, const std::string& data);
bool Ed25519Verify(const std::string& publicKey, const std::string& data, const std::string& sig);
std::string HexEncode(const std::string& bytes);
bool HexDecode(const std::string& hex, std::string* bytes);

// A small zip holding a few text files of an update to VERSION (built in memory with libzip).
std::string BuildDemoPackage(const std::string& version, std::string* err = nullptr);

// The version after VERSION in its third part ("1.1.2.0" -> "1.1.3.0"): the demo package's.
std::string NextVersion(const std::string& version);

class UpdateServer {
public:
    enum class Channel { Both, Normal, Test };

    // Generates a signing key and a demo package.
    UpdateServer();

    // The private key as 64 hex digits (never logged); false when it is not a valid key.
    bool SetSigningKeyHex(const std::string& privateHex, std::string* err = nullptr);
    bool LoadSigningKeyFile(const std::string& path, std::string* err = nullptr);
    std::string PublicKeyHex() const;

    // Serves BYTES as packages/NAME (and NAME.sig) and makes it the current package.
    bool SetPackage(const std::string& name, const std::string& bytes, std::string* err = nullptr);
    bool LoadPackageFile(const std::string& path, std::string* err = nullptr);
    std::string PackageName() const;
    // Serves BYTES as packages/NAME (and NAME.sig) to package installs, beside the zip.
    bool SetDebPackage(const std::string& name, const std::string& bytes, std::string* err = nullptr);
    bool LoadDebPackageFile(const std::string& path, std::string* err = nullptr);
    // "packages/<name>" of the Debian package, "" when there is none.
    std::string DebPackagePath() const;
    std::string PackageBytes() const;
    std::string PackageSignature() const;
    // The address the answer carries by default, relative to the update root.
    std::string PackagePath() const;

    // The answer for the test channel ("test=true"), the normal one, or both.
    void SetAnswer(const UpdateAnswer& answer, Channel channel = Channel::Both);
    UpdateAnswer Answer(bool testChannel) const;

    // FAULT applies to the next TIMES package downloads (-1: to all until changed).
    void SetPackageFault(PackageFault fault, int64_t times = -1);

    // Adds the routes below PREFIX ("/" or "/update/": starts and ends with "/").
    void Mount(httplib::Server& server, const std::string& prefix);

    UpdateStats Stats() const;
    std::string StatsJson() const;

    // The version-check body for ANSWER (exposed for the control interface and tests).
    std::string VersionBody(const UpdateAnswer& answer) const;

private:
    struct Package {
        std::string bytes;
        std::string sig;
    };
    mutable std::mutex m_lock;
    std::string m_seed;       // private key, 32 bytes
    std::string m_publicKey;  // 32 bytes
    std::map<std::string, Package> m_packages;
    std::string m_current;
    std::string m_currentDeb;
    UpdateAnswer m_normal;
    UpdateAnswer m_test;
    UpdateStats m_stats;
    PackageFault m_fault = PackageFault::None;
    int64_t m_faultTimes = -1;

    bool ResignLocked(std::string* err);
};

}  // namespace kav
