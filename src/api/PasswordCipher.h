// Password form of the 360 login: MD5 of the UTF-8 bytes as lowercase hex, then those 32 ASCII
// bytes under AES-128-CBC (key = first 16 characters of the secret, IV = last 16), no padding,
// written as 64 lowercase hex characters.
#pragma once

#include <string>

namespace kav {

// Empty result for an empty password or a secret shorter than 32 characters.
std::string EncryptLoginPassword(const std::string& password, const std::string& secret);

}  // namespace kav
