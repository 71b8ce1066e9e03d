/*
 * Opens a zip package from a file or from a copy of its bytes, then checks every entry before any
 * is used: the first unsafe name, encrypted entry, link or special-file mode, duplicate or path
 * conflict refuses the whole archive. The accepted entries are kept in archive order in m_entries.
 * ReadEntry streams one entry through a caller's sink and holds it to the size the archive
 * claimed. ExtractTo walks m_entries and uses ReadEntry to write each one below a folder, so an
 * open must succeed first.
 */
#include "updater/PackageReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace kav::updater {

namespace {

// Unix host (external attributes hold st_mode in the upper 16 bits).
constexpr uint8_t kOpsysUnix = 3;

// Gives error text even when no archive was opened.
std::string ZipError(zip_t* za) { return za ? zip_strerror(za) : "no archive"; }

}  // namespace

// Example: "bin\\kav/" becomes path "bin/kav" with isDir true, while "a//b" fails on its empty
// middle element.
bool CheckEntryName(const std::string& name, std::string* path, bool* isDir) {
    if (name.empty()) return false;
    // Compared as unsigned char, so bytes of 0x80 and above (UTF-8) pass.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    std::string p = name;
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.front() == '/') return false;
    // Runs after the backslash swap, so any name whose second character is ':' is refused, "a:b"
    // as well as "C:x".
    if (p.size() >= 2 && p[1] == ':') return false;  // a drive letter
    bool dir = p.back() == '/';
    // Only one trailing slash is taken off: "a//" becomes "a/", and the split below then finds an
    // empty last element and refuses it.
    if (dir) p.pop_back();
    if (p.empty()) return false;
    size_t start = 0;
    // The "<=" lets the element after the last slash be checked: for "a/b" the parts are "a" (0 to
    // 1) and "b" (2 to 3), then start is 4 and the loop ends.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    *path = p;
    *isDir = dir;
    // The outputs are written only when the whole name passed.
    return true;
}

CPackageReader::~CPackageReader() {
    // zip_discard closes without writing anything back to the archive.
    if (m_zip) zip_discard(m_zip);
}

bool CPackageReader::OpenFile(const std::string& path, std::string* err, std::string* badEntry) {
    int code = 0;
    // CODE receives the libzip error number when the open fails, and is turned into text below.
    m_zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!m_zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        if (err) *err = std::string("cannot open package: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return false;
    }
    return Check(err, badEntry);
}

bool CPackageReader::OpenMemory(const std::string& bytes, std::string* err, std::string* badEntry) {
    // libzip reads zero bytes as an empty archive; a package is never that.
    if (bytes.empty()) {
        if (err) *err = "empty package file";
        return false;
    }
    // The buffer source is created with freep 0, so libzip reads from m_bytes without owning it;
    // the copy must live as long as m_zip.
    m_bytes = bytes;
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(m_bytes.data(), m_bytes.size(), 0, &ze);
    if (src) m_zip = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    if (!m_zip) {
        if (err) *err = std::string("cannot open package: ") + zip_error_strerror(&ze);
        // The source is freed here because a failed zip_open_from_source leaves it to the caller.
        if (src) zip_source_free(src);
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    return Check(err, badEntry);
}

bool CPackageReader::Check(std::string* err, std::string* badEntry) {
    // Cleared at the start and on every refusal, so a failed check leaves no entries for
    // ExtractTo.
    m_entries.clear();
    zip_int64_t n = zip_get_num_entries(m_zip, 0);
    if (n < 0) {
        if (err) *err = "cannot list package: " + ZipError(m_zip);
        return false;
    }
    auto refuse = [&](const std::string& name, const std::string& why) {
        if (err) *err = why + ": " + name;
        if (badEntry) *badEntry = name;
        m_entries.clear();
        return false;
    };
    // Every path once, and a file never where another entry needs a folder.
    std::map<std::string, bool> seen;  // path -> is a folder
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !st.name) {
            if (err) *err = "cannot read entry " + std::to_string(i) + ": " + ZipError(m_zip);
            m_entries.clear();
            return false;
        }
        PackageEntry e;
        e.index = static_cast<uint64_t>(i);
        e.name = st.name;
        // Name checks come first; each refusal reports the stored name through refuse.
        if (!CheckEntryName(e.name, &e.path, &e.isDir)) return refuse(e.name, "unsafe entry name");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return refuse(e.name, "encrypted entry");
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(m_zip, e.index, 0, &opsys, &attr) != 0)
            return refuse(e.name, "unreadable entry attributes");
        // Only entries made on a Unix host get type and execute checks; others keep executable
        // false. Example: attr 0x81ED0000 gives mode 0100755, a regular file with execute bits.
        if (opsys == kOpsysUnix) {
            mode_t mode = static_cast<mode_t>(attr >> 16);
            mode_t type = mode & S_IFMT;
            if (type == S_IFDIR) {
                if (!e.isDir) return refuse(e.name, "folder entry without trailing slash");
            } else if (type != 0 && type != S_IFREG) {
                return refuse(e.name, "link or special file entry");
            } else if (e.isDir && type == S_IFREG) {
                return refuse(e.name, "file entry named as a folder");
            }
            e.executable = (mode & 0111) != 0;
        }
        // A missing size counts as 0, so ReadEntry then refuses any data in the entry.
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        if (e.isDir && e.size != 0) return refuse(e.name, "folder entry with data");

        auto it = seen.find(e.path);
        if (it != seen.end()) {
            // Only a folder repeated as a folder is let through; a file listed after a folder of
            // the same path (made by an earlier child entry) is refused here too.
            if (!(it->second && e.isDir)) return refuse(e.name, "duplicate entry");
            continue;  // the same folder twice is harmless
        }
        // Every parent must be (or become) a folder.
        for (size_t slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1)) {
            auto p = seen.find(e.path.substr(0, slash));
            if (p != seen.end() && !p->second) return refuse(e.name, "entry below a file entry");
            seen.emplace(e.path.substr(0, slash), true);
        }
        seen[e.path] = e.isDir;
        m_entries.push_back(std::move(e));
    }
    return true;
}

bool CPackageReader::ReadEntry(const PackageEntry& entry, const std::function<bool(const char*, size_t)>& sink,
                               std::string* err) const {
    zip_file_t* f = zip_fopen_index(m_zip, entry.index, 0);
    if (!f) {
        if (err) *err = "cannot open entry " + entry.name + ": " + ZipError(m_zip);
        return false;
    }
    char buf[65536];
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof(buf));
        if (n < 0) {
            if (err) *err = "cannot read entry " + entry.name + ": " + zip_file_strerror(f);
            ok = false;
            break;
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        // Checked before the sink is called, so no byte past the announced size reaches it.
        if (total > entry.size) {
            if (err) *err = "entry longer than announced: " + entry.name;
            ok = false;
            break;
        }
        if (!sink(buf, static_cast<size_t>(n))) {
            // The sink may have set its own message; the general one is used only when it did not.
            if (err && err->empty()) *err = "cannot store entry " + entry.name;
            ok = false;
            break;
        }
    }
    zip_fclose(f);
    // The short check waits until the loop ends, since only then is the full length known.
    if (ok && total != entry.size) {
        if (err) *err = "entry shorter than announced: " + entry.name;
        ok = false;
    }
    return ok;
}

bool CPackageReader::ExtractTo(const std::string& dir, std::string* err) const {
    std::string base = dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    auto makeDir = [&](const std::string& rel) {
        std::string path = base;
        size_t start = 0;
        while (start < rel.size()) {
            size_t end = rel.find('/', start);
            if (end == std::string::npos) end = rel.size();
            path += "/" + rel.substr(start, end - start);
            struct stat st {};
            // lstat does not follow links, so a link standing where a folder is needed counts as
            // "not a folder".
            if (::lstat(path.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) {
                    if (err) *err = "not a folder: " + path;
                    return false;
                }
            } else if (::mkdir(path.c_str(), 0755) != 0) {
                if (err) *err = "cannot create " + path + ": " + std::strerror(errno);
                return false;
            }
            start = end + 1;
        }
        return true;
    };
    for (const auto& e : m_entries) {
        if (e.isDir) {
            if (!makeDir(e.path)) return false;
            continue;
        }
        size_t slash = e.path.rfind('/');
        // Parents are made for every file as well, so a file listed before its folder entry still
        // has somewhere to go.
        if (slash != std::string::npos && !makeDir(e.path.substr(0, slash))) return false;
        const std::string target = base + "/" + e.path;
        int fd =
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.executable ? 0755 : 0644);
        if (fd < 0) {
            if (err) *err = "cannot create " + target + ": " + std::strerror(errno);
            return false;
        }
        bool ok = ReadEntry(
            e,
            [&](const char* data, size_t len) {
                while (len > 0) {
                    ssize_t w = ::write(fd, data, len);
                    if (w < 0 && errno == EINTR) continue;
                    // A write of zero bytes is treated as a failure so the loop cannot spin.
                    if (w <= 0) {
                        if (err) *err = "cannot write " + target + ": " + std::strerror(errno);
                        return false;
                    }
                    data += w;
                    len -= static_cast<size_t>(w);
                }
                return true;
            },
            err);
        // A close failure is reported only when nothing failed before, keeping the first error.
        if (::close(fd) != 0 && ok) {
            if (err) *err = "cannot write " + target;
            ok = false;
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace kav::updater
