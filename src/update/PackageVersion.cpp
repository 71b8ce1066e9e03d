/*
 * Parses and compares dotted versions, and reads the version file out of a zip package held in
 * memory. VerifyPackageFileVersion maps the package once and checks the signature over the mapped
 * bytes. Only when the signature holds does it read the version from those same bytes, so a
 * version never comes from unverified data.
 */
#include "update/PackageVersion.h"

#include <zip.h>

#include "platform/Platform.h"

namespace kav::update {

std::optional<std::vector<uint32_t>> ParseVersion(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    const std::string t = text.substr(b, e - b + 1);
    std::vector<uint32_t> parts;
    size_t pos = 0;
    for (;;) {
        size_t dot = t.find('.', pos);
        const std::string part = t.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        // A part of at most nine digits fits uint32_t (999999999), so stoul can neither throw nor
        // overflow. Empty parts, as in "1..2" or "1.", fail here.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        parts.push_back(static_cast<uint32_t>(std::stoul(part)));
        // A fifth part is caught after it is pushed, so "1.2.3.4.5" fails.
        if (parts.size() > 4) return std::nullopt;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts;
}

int CompareVersions(const std::string& a, const std::string& b) {
    const auto va = ParseVersion(a), vb = ParseVersion(b);
    // Two texts that are no versions compare equal, and one such text is older than any version.
    if (!va || !vb) return va ? 1 : (vb ? -1 : 0);
    for (size_t i = 0; i < 4; ++i) {
        const uint32_t x = i < va->size() ? (*va)[i] : 0, y = i < vb->size() ? (*vb)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool IsNewerVersion(const std::string& candidate, const std::string& installed) {
    return ParseVersion(candidate).has_value() && CompareVersions(candidate, installed) > 0;
}

bool PackageVersionOf(const char* data, size_t size, std::string* version, std::string* err) {
    // Cleared first, so every failure leaves *version empty.
    version->clear();
    if (!data || size == 0) {
        if (err) *err = "empty package";
        return false;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &ze);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
    if (!za) {
        if (err) *err = std::string("cannot open package: ") + zip_error_strerror(&ze);
        // On success the archive owns the source, and zip_discard frees both; only after a failed
        // open does the source need freeing here.
        if (src) zip_source_free(src);
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    bool ok = false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(za, kPackageVersionEntry, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        if (err) *err = std::string("package has no ") + kPackageVersionEntry;
    } else if (st.size > 64) {
        if (err) *err = std::string(kPackageVersionEntry) + " is too long";
    } else if (zip_file_t* f = zip_fopen(za, kPackageVersionEntry, 0)) {
        char buf[65] = {};
        const zip_int64_t n = zip_fread(f, buf, 64);
        zip_fclose(f);
        // The read must return exactly the size the archive states; a short read counts as
        // unreadable.
        if (n >= 0 && static_cast<zip_uint64_t>(n) == st.size) {
            std::string text(buf, static_cast<size_t>(n));
            size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
            if (b != std::string::npos) text = text.substr(b, e - b + 1);
            if (ParseVersion(text)) {
                *version = text;
                ok = true;
            } else if (err) {
                *err = std::string(kPackageVersionEntry) + " holds no version";
            }
        } else if (err) {
            *err = std::string("cannot read ") + kPackageVersionEntry;
        }
    } else if (err) {
        *err = std::string("cannot read ") + kPackageVersionEntry;
    }
    // The archive was opened read-only; zip_discard closes it without writing anything back.
    zip_discard(za);
    return ok;
}

SignatureStatus VerifyPackageFileVersion(const std::string& path, const std::string& sig,
                                         const std::string& publicKeyHex, std::string* version, uint64_t maxBytes) {
    version->clear();
    if (publicKeyHex.empty()) return SignatureStatus::NoPublicKey;
    std::string key;
    if (!ParsePublicKeyHex(publicKeyHex, &key)) return SignatureStatus::BadPublicKey;
    if (sig.size() != kSignatureSize) return SignatureStatus::NoSignature;
    platform::MappedFile file;
    if (!file.Open(path, maxBytes)) return SignatureStatus::NoPackage;
    SignatureStatus status =
        VerifyEd25519Bytes(key, file.data(), file.size(), sig) ? SignatureStatus::Ok : SignatureStatus::Mismatch;
    if (status == SignatureStatus::Ok) {
        std::string err;
        // The error text is dropped. A package without a readable version still returns Ok, with
        // *version empty for the caller to judge.
        PackageVersionOf(file.data(), file.size(), version, &err);
    }
    return status;
}

std::string NotNewerText(const std::string& packageVersion, const std::string& installedVersion) {
    // An empty version gets its own message, for a package that names none.
    if (packageVersion.empty()) return "升级文件中没有版本信息，已拒绝安装（当前版本 " + installedVersion + "）";
    return "升级文件的版本（" + packageVersion + "）不比当前版本（" + installedVersion + "）新，已拒绝安装";
}

}  // namespace kav::update
