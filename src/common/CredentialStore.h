// Stored 360 passwords (column 3rduser.psw): AES-256-GCM under a random key kept in a file that
// only the user can read, written as "v2:" + hex(nonce | cipher text | tag). Values written by
// older clients (DES hex under the password key) are still read, and reported as legacy so the
// caller stores them again in the current form after the next successful sign-in.
#pragma once

#include <string>

namespace kav {

// The key file below the data root.
std::string CredentialKeyPath(const std::string& dataRoot);

}  // namespace kav

// Encrypts PASSWORD (UTF-8) into *stored. The key file is created (0600) on first use.
// An empty password gives "" (no password stored).
bool EncryptStoredPassword(const std::string& keyPath, const std::string& password, std::string* stored,
                           std::string* err = nullptr);

// Decrypts a stored value. *legacy tells that it was in the old DES form. A wrong key, damaged
// text or a missing key file is a failure (false), never a garbled password. "" gives "".
bool DecryptStoredPassword(const std::string& keyPath, const std::string& stored, std::string* password,
                           bool* legacy = nullptr, std::string* err = nullptr);
