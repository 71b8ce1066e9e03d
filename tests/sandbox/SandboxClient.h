// A plain cpp-httplib client for the sandbox's API, written for these tests only (independent of
// the product's own API code, so the two cannot share a mistake).
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support/Sandbox.h"

namespace kav::test {

// Gives the tests a small HTTP client for the sandbox API. ApiClient::Post form-encodes the
// parameters, adds the apiKey and accessToken headers and parses the reply into an ApiReply. Login
// turns a plain password into the passwd field through LoginPasswd and keeps the returned token
// for later calls. Id, Num and IdArray convert between the mixed number and text forms in the JSON
// replies and the idList parameter.
inline const char* kApiKey = "c7db94d1c30c31ab5c36c61fba60f34c";
inline const char* kApiSecret = "b8bbaee02ba3bb4e423832cf90d10b8d";

// Lower-case hex, two digits per byte, high nibble first, so the byte 0xAB gives "ab".
inline std::string Hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// md5 hex of the password, AES-128-CBC with key = secret[0..16), iv = secret[16..32), no padding.
inline std::string LoginPasswd(const std::string& password, const std::string& secret = kApiSecret) {
    unsigned char md[16];
    unsigned int n = 0;
    // The 16-byte digest is turned into its 32-character hex text, and that text, not the raw
    // digest, is what gets encrypted.
    EVP_Digest(password.data(), password.size(), md, &n, EVP_md5(), nullptr);
    std::string md5 = Hex(md, 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    unsigned char out[48];
    int a = 0, b = 0;
    // Key and IV are both cut from the secret, so the secret must hold at least 32 bytes.
    EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(secret.data()),
                       reinterpret_cast<const unsigned char*>(secret.data() + 16));
    // With padding off, the 32-byte input fills exactly two AES blocks, so a + b is 32 and the
    // result is 64 hex characters.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, out, &a, reinterpret_cast<const unsigned char*>(md5.data()), 32);
    EVP_EncryptFinal_ex(c, out + a, &b);
    EVP_CIPHER_CTX_free(c);
    return Hex(out, static_cast<size_t>(a + b));
}

// Keeps only ASCII letters, digits and -_.~ and turns every other byte into upper-case %XX,
// including each byte of a UTF-8 character; for example, "a&b=c" becomes "a%26b%3Dc".
inline std::string FormEncode(const std::string& v) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : v) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            s += static_cast<char>(c);
        } else {
            s += '%';
            s += d[c >> 4];
            s += d[c & 15];
        }
    }
    return s;
}

struct ApiReply {
    // When no HTTP response arrives, this stays false and isJson stays false as well, so failed()
    // is also false; callers must check transport or isJson on their own.
    bool transport = false;  // a reply arrived
    int status = 0;
    std::string body;
    rapidjson::Document json;
    bool isJson = false;
    // A refusal is recognised only by a JSON object with a failures member, whatever the HTTP
    // status.
    bool failed() const { return isJson && json.IsObject() && json.HasMember("failures"); }
    std::string failureMessage() const {
        if (!failed() || !json["failures"].IsArray() || json["failures"].Empty()) return {};
        // Only the first failure's message is returned.
        return json["failures"][0]["message"].GetString();
    }
};

class ApiClient {
public:
    explicit ApiClient(const SandboxProcess& sb) : m_client(sb.url()) {
        m_client.set_read_timeout(30, 0);
        m_client.set_connection_timeout(5, 0);
    }
    httplib::Client& raw() { return m_client; }
    void setApiKey(const std::string& k) { m_apiKey = k; }
    void setToken(const std::string& t) { m_token = t; }
    const std::string& token() const { return m_token; }

    // Only the values are form-encoded; the keys go out as written, after a leading format=json.
    ApiReply Post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params = {}) {
        std::string body = "format=json";
        for (const auto& [k, v] : params) body += "&" + k + "=" + FormEncode(v);
        httplib::Headers h = {{"apiKey", m_apiKey}};
        // The login call is the only one sent without an accessToken header.
        if (path != "/uc/account/clientLogin") h.emplace("accessToken", m_token);
        ApiReply r;
        auto res = m_client.Post(path.c_str(), h, body, "application/x-www-form-urlencoded");
        if (!res) return r;
        r.transport = true;
        r.status = res->status;
        r.body = res->body;
        r.json.Parse(r.body.c_str(), r.body.size());
        // isJson tells only whether the body parsed, not what shape it has.
        r.isJson = !r.json.HasParseError();
        return r;
    }

    ApiReply Login(const std::string& user, const std::string& password) {
        // The token is replaced only when the reply carries a string accessToken, so a refused
        // login leaves the previous token in place.
        ApiReply r = Post("/uc/account/clientLogin", {{"username", user}, {"passwd", LoginPasswd(password)}});
        if (r.isJson && r.json.IsObject() && r.json.HasMember("accessToken") && r.json["accessToken"].IsString())
            m_token = r.json["accessToken"].GetString();
        return r;
    }

private:
    httplib::Client m_client;
    std::string m_apiKey = kApiKey;
    std::string m_token;
};

// Ids arrive as numbers or digit strings.
inline uint64_t Id(const rapidjson::Value& v) {
    // Negative numbers, other types and text with no leading digits all come out as 0.
    if (v.IsUint64()) return v.GetUint64();
    if (v.IsString()) return std::strtoull(v.GetString(), nullptr, 10);
    return 0;
}

inline double Num(const rapidjson::Value& v) {
    if (v.IsNumber()) return v.GetDouble();
    if (v.IsString()) return std::strtod(v.GetString(), nullptr);
    // -1 marks a value that is neither a number nor text.
    return -1;
}

// For example, {5,7} gives "[5,7]" and an empty vector gives "[]".
inline std::string IdArray(const std::vector<uint64_t>& ids) {
    std::string s = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(ids[i]);
    }
    return s + "]";
}

}  // namespace kav::test
