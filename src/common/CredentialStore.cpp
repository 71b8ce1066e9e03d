/*
 * Turns passwords into stored hex texts with AES-256-GCM and back, and still reads the older DES
 * hex form. Both directions get the 32-byte key through LoadKey, which holds a mutex while it
 * checks for the key file and creates it. Encryption creates the file when it is absent;
 * decryption never does. Hex texts are built by ToHex and read by FromHex, and the key is wiped
 * with OPENSSL_cleanse once the cipher calls are done with it.
 */
#include "common/CredentialStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/DesCipher.h"
#include "common/Utils.h"
#include "platform/Platform.h"

namespace {

// AES-256 takes a 32-byte key, so the key file must hold exactly this many bytes.
constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// Marks the current form; sizeof(kPrefix) - 1 is its 3 characters without the terminating zero.
// kAad is fed to GCM as authenticated data on both sides, so changing either constant makes every
// stored value unreadable.
constexpr char kPrefix[] = "v2:";
constexpr char kAad[] = "kavbid-psw-v2";

std::mutex g_keyLock;  // first-use creation within one process

void Fail(std::string* err, const std::string& text) {
    if (err) *err = text;
}

bool ReadKey(const std::string& path, std::string* key, std::string* err) {
    // Never through a link: whoever planted one would choose the key.
    if (!kav::platform::ReadFileNoFollow(path, key)) {
        Fail(err, "cannot read the password key file (missing, not a plain file, or a link)");
        return false;
    }
    // Content of any other length is wiped before failing, so no partial key stays in memory.
    if (key->size() != kKeyLen) {
        OPENSSL_cleanse(key->data(), key->size());
        key->clear();
        Fail(err, "the password key file is damaged");
        return false;
    }
    return true;
}

// Loads the key, creating it when CREATE and the file does not exist yet.
bool LoadKey(const std::string& path, bool create, std::string* key, std::string* err) {
    if (path.empty()) {
        Fail(err, "no password key file");
        return false;
    }
    std::lock_guard<std::mutex> g(g_keyLock);
    std::error_code ec;
    // symlink_status looks at a link itself, so a link at PATH, even a dangling one, counts as
    // existing and is never replaced by a fresh key; ReadKey's read then refuses it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        if (!create) {
            Fail(err, "no password key file");
            return false;
        }
        std::string fresh(kKeyLen, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kKeyLen) != 1) {
            Fail(err, "no random bytes for the password key");
            return false;
        }
        bool existed = false;
        bool ok = kav::platform::CreatePrivateFile(path, fresh, &existed, err);
        OPENSSL_cleanse(fresh.data(), fresh.size());
        if (!ok) return false;
    } else {
        // A key file someone else can read is tightened, not trusted as is.
        namespace fs = std::filesystem;
        fs::perms mode = fs::symlink_status(path, ec).permissions();
        if (!ec && (mode & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
            kav::platform::MakeOwnerOnly(path);
        }
    }
    // Even a freshly created key is read back from the file, so the caller gets the bytes that are
    // on disk.
    return ReadKey(path, key, err);
}

std::string ToHex(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 0x0F]);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes from offset FROM to the end and takes either case; an odd number of digits or any
// non-hex character fails.
bool FromHex(const std::string& text, size_t from, std::string* out) {
    if ((text.size() - from) % 2 != 0) return false;
    out->clear();
    for (size_t i = from; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>((hi << 4) | lo));
    }
    return true;
}

// Accepts only upper-case hex in whole 16-character groups, one group per 8-byte DES block: 32
// characters are two blocks, while 30 characters or a lower-case digit are rejected.
bool IsLegacyForm(const std::string& text) {
    if (text.empty() || text.size() % 16 != 0) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Frees the OpenSSL context on every return path. A failed allocation leaves ctx null, which both
// cipher chains test first.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

namespace kav {

std::string CredentialKeyPath(const std::string& dataRoot) { return JoinPath(dataRoot, "password.key"); }

}  // namespace kav

bool EncryptStoredPassword(const std::string& keyPath, const std::string& password, std::string* stored,
                           std::string* err) {
    stored->clear();
    if (password.empty()) return true;
    std::string key;
    if (!LoadKey(keyPath, true, &key, err)) return false;
    unsigned char nonce[kNonceLen];
    if (RAND_bytes(nonce, kNonceLen) != 1) {
        OPENSSL_cleanse(key.data(), key.size());
        Fail(err, "no random bytes for the nonce");
        return false;
    }
    // GCM does not pad, so the cipher text is as long as the password and the final step adds no
    // bytes. A 5-byte password gives 3 + 24 + 10 + 32 = 69 characters.
    std::string ct(password.size(), '\0');
    unsigned char tag[kTagLen];
    CipherCtx c;
    int len = 0, fin = 0;
    // The steps run in order and && stops at the first that fails. The first EncryptUpdate has no
    // output buffer because it only feeds the authenticated data.
    bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
        EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), sizeof(kAad) - 1) == 1 &&
        EVP_EncryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(ct.data()), &len,
                          reinterpret_cast<const unsigned char*>(password.data()),
                          static_cast<int>(password.size())) == 1 &&
        EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(ct.data()) + len, &fin) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        Fail(err, "password encryption failed");
        return false;
    }
    *stored = std::string(kPrefix) + ToHex(nonce, kNonceLen) +
              ToHex(reinterpret_cast<const unsigned char*>(ct.data()), ct.size()) + ToHex(tag, kTagLen);
    return true;
}

bool DecryptStoredPassword(const std::string& keyPath, const std::string& stored, std::string* password, bool* legacy,
                           std::string* err) {
    password->clear();
    if (legacy) *legacy = false;
    if (stored.empty()) return true;
    // Any text without the prefix is taken as the legacy DES form, and only if it passes
    // IsLegacyForm.
    if (stored.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) {
        if (!IsLegacyForm(stored)) {
            Fail(err, "the stored password is damaged");
            return false;
        }
        std::string plain = DesHexDecrypt(kav::DesKeyPassword(), stored);
        // DES has no integrity check; at least a wrong key or damage that leaves no valid UTF-8
        // text is not handed out as a password.
        if (plain.empty() || Utf8ToAnsi(plain).empty()) {
            OPENSSL_cleanse(plain.data(), plain.size());
            Fail(err, "the stored password is damaged");
            return false;
        }
        *password = std::move(plain);
        if (legacy) *legacy = true;
        return true;
    }
    std::string raw;
    if (!FromHex(stored, sizeof(kPrefix) - 1, &raw) || raw.size() < kNonceLen + kTagLen) {
        Fail(err, "the stored password is damaged");
        return false;
    }
    std::string key;
    // create is false here: without the key file nothing written with it can be read, and a fresh
    // key would not help.
    if (!LoadKey(keyPath, false, &key, err)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    const size_t ctLen = raw.size() - kNonceLen - kTagLen;
    std::string plain(ctLen, '\0');
    unsigned char tag[kTagLen];
    // RAW holds the nonce at 0, then the cipher text, then the tag in its last 16 bytes; the nonce
    // is passed to DecryptInit in place, and RAW must hold at least these 28 bytes.
    std::copy(bytes + kNonceLen + ctLen, bytes + raw.size(), tag);
    CipherCtx c;
    int len = 0, fin = 0;
    // The tag is set before the final step, which fails when the tag does not match: on a wrong
    // key, on other authenticated data or on any changed byte.
    bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), bytes) == 1 &&
        EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAad), sizeof(kAad) - 1) == 1 &&
        EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceLen,
                          static_cast<int>(ctLen)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        Fail(err, "the stored password does not decrypt with this key");
        return false;
    }
    *password = std::move(plain);
    return true;
}
