// The DES text cipher: DES-ECB over zero-padded bytes, written as upper-case hexadecimal.
// Kept for the texts other parties produce in this form (version reply, notices, strategy files)
// and for reading legacy stored passwords.
#pragma once

#include <string>

// Key: 8 bytes (a longer text is cut, a shorter one padded with zero bytes).
std::string DesHexEncrypt(const std::string& key, const std::string& bytes);
// Upper-case hex pairs only; reading stops at the first other character, an odd last digit is
// dropped. Each block contributes its bytes before its first zero byte.
std::string DesHexDecrypt(const std::string& key, const std::string& text);

namespace kav {

// The four keys, from settings.json.
std::string DesKeyVersion();   // #1 version-check reply
std::string DesKeyPassword();  // #3 legacy stored passwords
std::string DesKeyNotice();    // #5 notice channel payloads
std::string DesKeyStrategy();  // #6 strategy backup files

}  // namespace kav
