/*
 * Builds a throw-away certificate chain in memory and saves it as PEM files. MakeTlsMaterial makes
 * two P-256 keys, a self-signed CA and a server certificate that the CA signs for the given hosts.
 * WriteTlsMaterial then writes all three files. TlsMaterial owns the four OpenSSL objects and
 * frees them, even after a partial failure.
 */
#include "Tls.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

namespace kav::sandbox {

// X509_free and EVP_PKEY_free accept null, so a half-built TlsMaterial is still released cleanly.
TlsMaterial::~TlsMaterial() {
    X509_free(caCert);
    EVP_PKEY_free(caKey);
    X509_free(cert);
    EVP_PKEY_free(key);
}

namespace {

// Builds one extension from OpenSSL config text and appends it to CERT. ISSUER goes into the
// context because values such as "hash" and "keyid:always" are computed from the keys.
bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Creates an unsigned certificate with subject O=kavsandbox plus CN. The caller sets the issuer,
// the extensions and the signature.
X509* NewCert(EVP_PKEY* key, const char* cn, long days) {
    X509* c = X509_new();
    if (!c) return nullptr;
    // The version field is zero-based, so 2 means X.509 v3, which extensions need.
    X509_set_version(c, 2);
    BIGNUM* bn = BN_new();
    BN_rand(bn, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // Validity starts an hour back so a slightly slow client clock still accepts the certificate.
    // It ends DAYS * 86400 s later, e.g. 90 days = 7,776,000 s.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), days * 86400);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kavsandbox"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    return c;
}

// The temporary umask gives a newly created file mode 0600 when SECRET, since 0666 & ~077 is 0600,
// and 0644 otherwise. An existing file keeps its mode. A failing fclose also fails the write,
// since buffered data is flushed there.
bool WritePem(const std::string& path, bool secret, const std::function<bool(FILE*)>& write) {
    mode_t old = ::umask(secret ? 077 : 022);
    FILE* f = std::fopen(path.c_str(), "wb");
    ::umask(old);
    if (!f) return false;
    bool ok = write(f);
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool MakeTlsMaterial(const std::vector<std::string>& hosts, TlsMaterial* m, std::string* err) {
    m->caKey = EVP_EC_gen("P-256");
    m->key = EVP_EC_gen("P-256");
    if (!m->caKey || !m->key) {
        if (err) *err = "key generation failed";
        return false;
    }
    m->caCert = NewCert(m->caKey, "kavsandbox test CA", 3650);
    if (!m->caCert) return false;
    X509_set_issuer_name(m->caCert, X509_get_subject_name(m->caCert));
    bool ok = AddExt(m->caCert, m->caCert, NID_basic_constraints, "critical,CA:TRUE") &&
              AddExt(m->caCert, m->caCert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
              AddExt(m->caCert, m->caCert, NID_subject_key_identifier, "hash") &&
              X509_sign(m->caCert, m->caKey, EVP_sha256()) > 0;
    const std::string first = hosts.empty() ? "127.0.0.1" : hosts.front();
    m->cert = NewCert(m->key, first.c_str(), 90);
    if (!ok || !m->cert) {
        if (err) *err = "CA certificate failed";
        return false;
    }
    X509_set_issuer_name(m->cert, X509_get_subject_name(m->caCert));
    std::string san;
    for (const auto& h : hosts) {
        unsigned char buf[16];
        bool ip = inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
        if (!san.empty()) san += ",";
        san += (ip ? "IP:" : "DNS:") + h;
    }
    // "keyid:always" copies the CA's subject key identifier, which is why the CA was given one
    // first.
    ok = AddExt(m->cert, m->caCert, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExt(m->cert, m->caCert, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExt(m->cert, m->caCert, NID_ext_key_usage, "serverAuth") &&
         AddExt(m->cert, m->caCert, NID_subject_key_identifier, "hash") &&
         AddExt(m->cert, m->caCert, NID_authority_key_identifier, "keyid:always") &&
         (san.empty() || AddExt(m->cert, m->caCert, NID_subject_alt_name, san)) &&
         X509_sign(m->cert, m->caKey, EVP_sha256()) > 0;
    if (!ok && err) *err = "server certificate failed";
    return ok;
}

bool WriteTlsMaterial(const TlsMaterial& m, const std::string& dir, std::string* err) {
    // The chain stops at the first failed file. server.pem holds the server certificate followed
    // by the CA, so the full chain can be served.
    bool ok = WritePem(dir + "/ca.pem", false, [&](FILE* f) { return PEM_write_X509(f, m.caCert) == 1; }) &&
              WritePem(dir + "/server.pem", false,
                       [&](FILE* f) { return PEM_write_X509(f, m.cert) == 1 && PEM_write_X509(f, m.caCert) == 1; }) &&
              WritePem(dir + "/server.key", true, [&](FILE* f) {
                  return PEM_write_PrivateKey(f, m.key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
              });
    if (!ok && err) *err = "cannot write the certificates to " + dir;
    return ok;
}

}  // namespace kav::sandbox
