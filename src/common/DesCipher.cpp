// Single-block DES is all this needs; the low-level calls are deprecated in OpenSSL 3 but remain,
// and avoid loading the legacy provider.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "common/DesCipher.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "common/Settings.h"

namespace {

// The temporary block is wiped once the schedule exists; callers wipe the schedule itself when
// they are done with it.
void MakeSchedule(const std::string& key, DES_key_schedule* ks) {
    DES_cblock kb;
    std::memset(kb, 0, sizeof(kb));
    std::memcpy(kb, key.data(), key.size() < 8 ? key.size() : 8);
    // Parity bits are ignored, as DES ignores them.
    DES_set_key_unchecked(&kb, ks);
    OPENSSL_cleanse(kb, sizeof(kb));
}

// Accepts upper-case digits only, matching the output of DesHexEncrypt, so a lower-case digit ends
// the reading in DesHexDecrypt.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string DesHexEncrypt(const std::string& key, const std::string& bytes) {
    if (bytes.empty()) return "";
    DES_key_schedule ks;
    MakeSchedule(key, &ks);
    static const char kDigits[] = "0123456789ABCDEF";
    // Rounded up to whole 8-byte blocks, the last one zero-filled. 10 bytes give 16, which is two
    // blocks or 32 hex characters; 8 bytes give exactly one block.
    const size_t padded = (bytes.size() + 7) / 8 * 8;
    std::string out;
    out.reserve(padded * 2);
    for (size_t off = 0; off < padded; off += 8) {
        DES_cblock in, enc;
        std::memset(in, 0, sizeof(in));
        size_t n = bytes.size() - off < 8 ? bytes.size() - off : 8;
        std::memcpy(in, bytes.data() + off, n);
        DES_ecb_encrypt(&in, &enc, &ks, DES_ENCRYPT);
        for (unsigned char b : enc) {
            out.push_back(kDigits[b >> 4]);
            out.push_back(kDigits[b & 0x0F]);
        }
    }
    OPENSSL_cleanse(&ks, sizeof(ks));
    return out;
}

std::string DesHexDecrypt(const std::string& key, const std::string& text) {
    std::string raw;
    raw.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = HexValue(text[i]);
        int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        raw.push_back(static_cast<char>((hi << 4) | lo));
    }
    std::string out;
    // Fewer than 8 decoded bytes do not make one block and give an empty result. Bytes past the
    // last whole block are ignored.
    if (raw.size() < 8) return out;
    DES_key_schedule ks;
    MakeSchedule(key, &ks);
    for (size_t off = 0; off + 8 <= raw.size(); off += 8) {
        DES_cblock in, dec;
        std::memcpy(in, raw.data() + off, 8);
        DES_ecb_encrypt(&in, &dec, &ks, DES_DECRYPT);
        size_t n = 0;
        while (n < 8 && dec[n] != 0) ++n;
        out.append(reinterpret_cast<const char*>(dec), n);
        OPENSSL_cleanse(dec, sizeof(dec));
    }
    OPENSSL_cleanse(&ks, sizeof(ks));
    return out;
}

namespace kav {

// Each key is read from Settings on every call, so a changed setting takes effect on the next
// encryption or decryption.
std::string DesKeyVersion() { return Settings::Instance().Str("des_key_version"); }
std::string DesKeyPassword() { return Settings::Instance().Str("des_key_password"); }
std::string DesKeyNotice() { return Settings::Instance().Str("des_key_notice"); }
std::string DesKeyStrategy() { return Settings::Instance().Str("des_key_strategy"); }

}  // namespace kav
