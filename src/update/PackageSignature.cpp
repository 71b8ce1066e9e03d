/*
 * Checks detached Ed25519 signatures through OpenSSL. The settings' hexadecimal key becomes 32 raw
 * bytes, and VerifyEd25519Bytes checks the 64-byte signature over the data. VerifyPackageBytes and
 * VerifyPackageFile check in the same order: key, then signature, then data. A missing key is
 * therefore reported before anything else. The file variant reads the whole package into memory.
 */
#include "update/PackageSignature.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace kav::update {

bool ParsePublicKeyHex(const std::string& hex, std::string* raw) {
    // Exactly 64 digits make a 32-byte key; any other length is rejected before a digit is read.
    if (hex.size() != kPublicKeySize * 2) return false;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = val(hex[i]), lo = val(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // Each pair gives one byte, high digit first: "0a" gives 10 and "ff" gives 255.
        out += static_cast<char>(hi * 16 + lo);
    }
    *raw = std::move(out);
    return true;
}

bool VerifyEd25519(const std::string& publicKey, const std::string& data, const std::string& sig) {
    return VerifyEd25519Bytes(publicKey, data.data(), data.size(), sig);
}

bool VerifyEd25519Bytes(const std::string& publicKey, const char* data, size_t size, const std::string& sig) {
    // The sizes are checked here as well, so a key or signature of the wrong length fails before
    // OpenSSL is called.
    if (publicKey.size() != kPublicKeySize || sig.size() != kSignatureSize) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                    publicKey.size()),
        &EVP_PKEY_free);
    // Both objects are freed by their unique_ptr on every return path.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !ctx) return false;
    // Ed25519 takes no separate digest, hence the null digest arguments and the one-shot
    // EVP_DigestVerify over all the data.
    return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(data), size) == 1;
}

SignatureStatus VerifyPackageBytes(const std::string& data, const std::string& sig, const std::string& publicKeyHex) {
    if (publicKeyHex.empty()) return SignatureStatus::NoPublicKey;
    std::string key;
    if (!ParsePublicKeyHex(publicKeyHex, &key)) return SignatureStatus::BadPublicKey;
    // A signature of the wrong length counts as missing, not as a mismatch.
    if (sig.size() != kSignatureSize) return SignatureStatus::NoSignature;
    return VerifyEd25519(key, data, sig) ? SignatureStatus::Ok : SignatureStatus::Mismatch;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    *out = ss.str();
    return true;
}

SignatureStatus VerifyPackageFile(const std::string& packagePath, const std::string& publicKeyHex) {
    if (publicKeyHex.empty()) return SignatureStatus::NoPublicKey;
    std::string key;
    if (!ParsePublicKeyHex(publicKeyHex, &key)) return SignatureStatus::BadPublicKey;
    std::string sig, data;
    // The signature is read first, so a package without its ".sig" file is never read.
    if (!ReadWholeFile(packagePath + kSignatureSuffix, &sig) || sig.size() != kSignatureSize)
        return SignatureStatus::NoSignature;
    if (!ReadWholeFile(packagePath, &data)) return SignatureStatus::NoPackage;
    return VerifyEd25519(key, data, sig) ? SignatureStatus::Ok : SignatureStatus::Mismatch;
}

const char* SignatureStatusName(SignatureStatus status) {
    switch (status) {
        case SignatureStatus::Ok:
            return "ok";
        case SignatureStatus::NoPublicKey:
            return "no public key setting";
        case SignatureStatus::BadPublicKey:
            return "public key setting is not 64 hex digits";
        case SignatureStatus::NoSignature:
            return "no signature";
        case SignatureStatus::NoPackage:
            return "package unreadable";
        case SignatureStatus::Mismatch:
            return "signature does not verify";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

}  // namespace kav::update
