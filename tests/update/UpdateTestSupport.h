// Update packages for tests: Ed25519 keys and signatures, zips built entry by entry (links and
// hostile names included), and a snapshot of a folder to prove that nothing changed.
#pragma once

#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kav::test {

// The seed and public key hold the raw 32-byte keys, or stay empty if OpenSSL fails, and publicHex
// is the form the updater settings take.
struct TestKey {
    std::string seed;       // 32 bytes
    std::string publicKey;  // 32 bytes
    std::string publicHex;
};

// Each byte becomes two lower-case digits, high nibble first, so byte 0xA3 gives "a3" and a
// 32-byte key gives 64 characters.
inline std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}

// Builds an Ed25519 key through the OpenSSL EVP keygen calls and keeps only its raw halves; a
// failure leaves the strings empty instead of throwing.
inline TestKey NewTestKey() {
    TestKey k;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1) {
        unsigned char buf[32];
        size_t len = sizeof(buf);
        if (EVP_PKEY_get_raw_private_key(key, buf, &len) == 1) k.seed.assign(reinterpret_cast<char*>(buf), len);
        // The first call overwrote len with the number of bytes it wrote, so it is reset before
        // the public key is read into the same buffer.
        len = sizeof(buf);
        if (EVP_PKEY_get_raw_public_key(key, buf, &len) == 1) k.publicKey.assign(reinterpret_cast<char*>(buf), len);
    }
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    k.publicHex = Hex(k.publicKey);
    return k;
}

// The key is rebuilt from the seed alone, and Ed25519 must be signed in one shot with no digest,
// hence the null digest in DigestSignInit. The result is the 64-byte signature, or empty if any
// step fails.
inline std::string Sign(const TestKey& k, const std::string& data) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(k.seed.data()), k.seed.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof(sig);
    std::string out;
    if (key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1)
        out.assign(reinterpret_cast<char*>(sig), len);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

struct ZipEntry {
    enum Kind { File, Dir, Symlink, Fifo };
    std::string name;
    std::string data;  // file content or link target
    Kind kind = File;
    // Only the permission bits belong here; BuildZip adds the file type from kind.
    unsigned mode = 0644;
};

// A zip holding ENTRIES exactly as given (names are not cleaned).
inline std::string BuildZip(const std::vector<ZipEntry>& entries) {
    // The archive is written into an empty in-memory buffer source rather than a file.
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t* za = src ? zip_open_from_source(src, ZIP_TRUNCATE, &ze) : nullptr;
    zip_error_fini(&ze);
    if (!za) return {};
    // zip_close would otherwise free the source together with the finished archive, and keeping it
    // lets the bytes be read back afterwards.
    zip_source_keep(src);
    for (const auto& e : entries) {
        zip_int64_t idx;
        if (e.kind == ZipEntry::Dir) {
            idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // With freep 0 libzip reads e.data without taking it over, which works because the
            // entries outlive the zip_close that reads them.
            zip_source_t* fs = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing.
            idx = zip_file_add(za, e.name.c_str(), fs, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        // An entry libzip refuses is skipped, so the archive can hold fewer entries than were
        // given.
        if (idx < 0) continue;
        unsigned type = e.kind == ZipEntry::Dir       ? S_IFDIR
                        : e.kind == ZipEntry::Symlink ? S_IFLNK
                        : e.kind == ZipEntry::Fifo    ? S_IFIFO
                                                      : S_IFREG;
        // Unix attributes sit in the high 16 bits, so a Symlink with mode 0777 becomes (0xA000 |
        // 0x1FF) << 16 = 0xA1FF0000, and a File with 0644 becomes 0x81A40000.
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>((type | e.mode) << 16));
    }
    // Because the source was kept, it must be freed here as well as the archive discarded.
    if (zip_close(za) != 0) {
        zip_discard(za);
        zip_source_free(src);
        return {};
    }
    std::string out;
    // After close the buffer source holds the whole archive, and seeking to its end gives the size
    // to read.
    if (zip_source_open(src) == 0) {
        zip_source_seek(src, 0, SEEK_END);
        zip_int64_t size = zip_source_tell(src);
        zip_source_seek(src, 0, SEEK_SET);
        out.resize(static_cast<size_t>(size));
        // A short read yields an empty string, the same result as any other failure.
        if (zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size)) != size) out.clear();
        zip_source_close(src);
    }
    zip_source_free(src);
    return out;
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
    // Missing parent folders are created first, so any path under a temporary folder can be
    // written at once.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    return static_cast<bool>(f);
}

inline std::string ReadBytes(const std::string& path) {
    // A missing or unreadable file reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Every entry below DIR: relative path -> "d", "l:" + target or "f" + mode + ":" + content.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
    namespace fs = std::filesystem;
    // Keyed by relative path, two snapshots of the same tree compare equal however the iterator
    // orders them.
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With the error_code form, a missing or unreadable folder ends the walk quietly and gives an
    // empty or partial map.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir).generic_string();
        if (rel == "kavpatch.lock") continue;  // the updater's own lock, left by every run
        // Links are tested first because the is_directory test follows them, so a link to a folder
        // would otherwise be recorded as "d".
        if (it->is_symlink())
            out[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "d";
        else {
            struct stat st {};
            ::stat(it->path().c_str(), &st);
            // The mode is written in decimal, so 0644 gives "f420:" followed by the content.
            out[rel] = "f" + std::to_string(st.st_mode & 0777) + ":" + ReadBytes(it->path().string());
        }
    }
    return out;
}

}  // namespace kav::test
