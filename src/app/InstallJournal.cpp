/*
 * Keeps the install journal as a text file: a header line, then one tab-separated step per line,
 * each written and flushed with fdatasync before the caller carries the step out. A run calls
 * Begin, then WillRename, WillPlace or WillMakeDir before each change, Commit once every new file
 * is in place, and Remove at the end. Recover reads a leftover journal. If it has no commit line,
 * it undoes the steps in reverse order; if it has one, it leaves the new files. It deletes the
 * journal only when every undo succeeded, so a failed step is tried again at the next recovery.
 */
#include "app/InstallJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

namespace kav {

namespace {

constexpr const char* kHeader = "kavpatch-journal 1";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Paths hold no tab or line end (the updater refuses such package entries), so a line is
// "STEP\tA\tB".
std::vector<std::string> Fields(const std::string& line) {
    // "R\t/i/a\t/i/a.old" gives three fields; a line with no tab gives one field, and an empty
    // line gives one empty field.
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return f;
}

void SyncDir(const std::string& dir) {
    // Syncing the folder makes the creation or removal of the journal's directory entry survive a
    // crash. A folder that cannot be opened is skipped without error.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

CInstallJournal::CInstallJournal(std::string installDir) : m_dir(std::move(installDir)) {
    // The trailing slash makes the prefix test in Recover stop at a folder boundary; without it,
    // "/i" would also match "/i2/x".
    if (!m_dir.empty() && m_dir.back() != '/') m_dir += '/';
}

CInstallJournal::~CInstallJournal() {
    if (m_fd >= 0) ::close(m_fd);
}

bool CInstallJournal::Begin(std::string* err) {
    if (m_fd >= 0) ::close(m_fd);
    const std::string path = Path();
    ::unlink(path.c_str());
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        if (err) *err = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!Append(kHeader)) {
        if (err) *err = "cannot write " + path;
        return false;
    }
    SyncDir(m_dir);
    return true;
}

bool CInstallJournal::Append(const std::string& line) {
    if (m_fd < 0) return false;
    const std::string text = line + "\n";
    size_t done = 0;
    // This loops over short writes and retries after EINTR. A write of zero bytes counts as a
    // failure, so the loop cannot spin.
    while (done < text.size()) {
        ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // The line is on disk before true is returned, so a step is never carried out unless its
    // record would survive a crash.
    return ::fdatasync(m_fd) == 0;
}

bool CInstallJournal::WillRename(const std::string& original, const std::string& tagged) {
    return Append("R\t" + original + "\t" + tagged);
}

bool CInstallJournal::WillPlace(const std::string& target, const std::string& temp) {
    return Append("P\t" + target + "\t" + temp);
}

bool CInstallJournal::WillMakeDir(const std::string& dir) { return Append("D\t" + dir); }

bool CInstallJournal::Commit() {
    // The folder is synced before the commit line, so the renames and new entries it records are
    // durable before the journal says the install is finished.
    SyncDir(m_dir);
    return Append("C");
}

void CInstallJournal::Remove() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    ::unlink(Path().c_str());
    SyncDir(m_dir);
}

CInstallJournal::Recovery CInstallJournal::Recover(const std::string& installDir) {
    Recovery r;
    CInstallJournal j(installDir);
    std::string text;
    // No readable journal means nothing to do: found stays false.
    if (!platform::ReadFileNoFollow(j.Path(), &text)) return r;
    r.found = true;
    std::istringstream in(text);
    std::string line;
    std::vector<std::vector<std::string>> steps;
    bool header = false, committed = false;
    while (std::getline(in, line)) {
        if (!header) {
            // When the first line is not the header, reading stops with no steps and no commit.
            // The result is then found, rolledBack with nothing undone, and the journal is
            // removed.
            header = line == kHeader;
            if (!header) break;
            continue;
        }
        if (line == "C") {
            committed = true;
            continue;
        }
        auto f = Fields(line);
        // Only steps inside this installation folder are acted on.
        bool inside = true;
        // Only fields after the step letter are checked, and empty fields are skipped (a WillPlace
        // with no temporary file). "/i/../etc/x" under installDir "/i/" is dropped by the "/../"
        // test.
        for (size_t i = 1; i < f.size(); ++i)
            if (!f[i].empty() &&
                (f[i].compare(0, j.m_dir.size(), j.m_dir) != 0 || f[i].find("/../") != std::string::npos))
                inside = false;
        // Unknown step letters and wrong field counts are ignored rather than acted on.
        if (inside &&
            ((f[0] == "R" && f.size() == 3) || (f[0] == "P" && f.size() == 3) || (f[0] == "D" && f.size() == 2)))
            steps.push_back(std::move(f));
    }
    if (committed) {
        // Every new file was in place: only leftovers remain, which the caller's clean-up removes.
        r.finished = true;
    } else {
        // Undo in reverse order. A moved-aside original goes back over whatever took its place; a new
        // file with no original is removed; a copy's temporary file too.
        std::set<std::string> restored;
        // These are the targets whose original was moved aside. Take R "/i/a" → "/i/a.old", then P
        // "/i/a". In reverse, P first deletes only the temporary file and leaves "/i/a", because
        // the later R step renames "/i/a.old" back over it.
        for (const auto& s : steps)
            if (s[0] == "R") restored.insert(s[1]);
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            const auto& s = *it;
            if (s[0] == "P") {
                if (!s[2].empty()) ::unlink(s[2].c_str());
                if (!restored.count(s[1]) && Exists(s[1]) && ::unlink(s[1].c_str()) != 0)
                    r.problems += "cannot remove " + s[1] + "; ";
            } else if (s[0] == "R") {
                // A tagged file that does not exist means the rename never happened, so there is
                // nothing to restore.
                if (Exists(s[2]) && ::rename(s[2].c_str(), s[1].c_str()) != 0)
                    r.problems += "cannot restore " + s[1] + "; ";
            } else if (s[0] == "D") {
                ::rmdir(s[1].c_str());  // only when empty
            }
        }
        r.rolledBack = true;
    }
    // A journal with problems stays on disk, so the next start retries the same steps.
    if (r.problems.empty()) j.Remove();
    return r;
}

bool TakeInstallLock(const std::string& installDir, platform::FileLock* lock, bool* busy) {
    std::string dir = installDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    *busy = false;
    return lock->TryLock(dir + kInstallLockName, true, busy);
}

}  // namespace kav
