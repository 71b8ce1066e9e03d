// A throw-away test CA and a server certificate for 127.0.0.1, made at start for HTTPS runs.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace kav::sandbox {

struct TlsMaterial {
    X509* caCert = nullptr;
    EVP_PKEY* caKey = nullptr;
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    TlsMaterial() = default;
    TlsMaterial(const TlsMaterial&) = delete;
    TlsMaterial& operator=(const TlsMaterial&) = delete;
    ~TlsMaterial();
};

// HOSTS: names and IP addresses the server certificate is valid for.
bool MakeTlsMaterial(const std::vector<std::string>& hosts, TlsMaterial* out, std::string* err);
// Writes DIR/ca.pem, DIR/server.pem and DIR/server.key (0600).
bool WriteTlsMaterial(const TlsMaterial& m, const std::string& dir, std::string* err);

}  // namespace kav::sandbox
