/*
 * Turns a login password into the passwd form with OpenSSL: the hex MD5 text is encrypted with
 * AES-128-CBC and the result is hex-encoded. Any OpenSSL failure gives an empty result.
 */
#include "api/PasswordCipher.h"

#include <openssl/evp.h>

#include <memory>

namespace kav {

namespace {

std::string Hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0f]);
    }
    return out;
}

}  // namespace

std::string EncryptLoginPassword(const std::string& password, const std::string& secret) {
    // At least 32 characters leave 16 for the key and 16 separate ones for the IV.
    if (password.empty() || secret.size() < 32) return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (EVP_Digest(password.data(), password.size(), digest, &digestLen, EVP_md5(), nullptr) != 1) return {};
    // A 16-byte MD5 becomes 32 hex characters.
    const std::string md5hex = Hex(digest, digestLen);  // 32 bytes = two AES blocks

    const auto* key = reinterpret_cast<const unsigned char*>(secret.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(secret.data() + secret.size() - 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1) return {};
    // Padding is off because the 32 input bytes already fill two blocks exactly, so the output is
    // 32 bytes, or 64 hex characters.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);

    // 64 bytes leave room beyond the 32 that two blocks produce.
    unsigned char out[64];
    int len = 0;
    int tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(md5hex.data()),
                          static_cast<int>(md5hex.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + len, &tail) != 1)
        return {};
    return Hex(out, static_cast<size_t>(len + tail));
}

}  // namespace kav
