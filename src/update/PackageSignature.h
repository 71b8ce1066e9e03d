// Detached Ed25519 signatures of update packages: 64 raw bytes over the whole package file, checked
// against the public key of settings.json (update_public_key, 64 hexadecimal digits).
#pragma once

#include <string>

namespace kav::update {

inline constexpr const char* kSignatureSuffix = ".sig";
inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kPublicKeySize = 32;

enum class SignatureStatus {
    Ok,
    NoPublicKey,   // the setting is empty
    BadPublicKey,  // not 64 hexadecimal digits
    NoSignature,   // the signature file is missing or not 64 bytes
    NoPackage,     // the package cannot be read
    Mismatch,      // the signature does not verify
};

// Raw 32-byte key from 64 hexadecimal digits (either case); false otherwise.
bool ParsePublicKeyHex(const std::string& hex, std::string* raw);

// SIG over DATA with the raw 32-byte PUBLIC_KEY.
bool VerifyEd25519(const std::string& publicKey, const std::string& data, const std::string& sig);
bool VerifyEd25519Bytes(const std::string& publicKey, const char* data, size_t size, const std::string& sig);

// PUBLIC_KEY_HEX against the detached signature SIG over DATA.
SignatureStatus VerifyPackageBytes(const std::string& data, const std::string& sig, const std::string& publicKeyHex);

// The package file at PACKAGE_PATH against PACKAGE_PATH + ".sig".
SignatureStatus VerifyPackageFile(const std::string& packagePath, const std::string& publicKeyHex);

// A short English reason for logs and tests.
const char* SignatureStatusName(SignatureStatus status);

// Whole file into *OUT; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out);

}  // namespace kav::update
