#include "updater/UpdaterCore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/AppConfig.h"
#include "app/InstallJournal.h"
#include "app/InstallLayout.h"
#include "app/Startup.h"
#include "common/Utils.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "update/HandOver.h"
#include "update/PackageSignature.h"
#include "update/PackageVersion.h"
#include "update/UpdateDownload.h"
#include "update/UpdateTexts.h"
#include "updater/PackageReader.h"

namespace kav::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = kUpgradeTmpTag;

std::string Fmt(const char* format, const std::string& arg) {
    std::string s;
    FormatString(s, format, arg.c_str());
    return s;
}

bool LstatIs(const std::string& path, mode_t type) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Tagged(const std::string& path) { return path + kTag + NewGuidText(); }

// Copies SRC to a new file DST (when a rename crosses file systems), keeping the execute bits.
bool CopyNew(const std::string& src, const std::string& dst, std::string* err) {
    struct stat st {};
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0 || ::fstat(in, &st) != 0) {
        if (in >= 0) ::close(in);
        *err = "cannot read " + src;
        return false;
    }
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        *err = "cannot create " + dst + ": " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok) break;
    }
    ::close(in);
    if (ok && ::fsync(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    if (!ok) {
        ::unlink(dst.c_str());
        *err = "cannot write " + dst;
    }
    return ok;
}

// What the install changed, so that a failure can put it back; each step is on disk (DISK) before
// it is taken, for a run that does not live to undo it.
struct Journal {
    CInstallJournal* disk = nullptr;
    std::vector<std::pair<std::string, std::string>> renames;  // original, tagged
    std::vector<std::string> placed;                           // new files in the install folder
    std::vector<std::string> madeDirs;                         // folders created in the install folder

    std::string Undo() {
        std::string problems;
        std::error_code ec;
        for (auto it = placed.rbegin(); it != placed.rend(); ++it)
            if (::unlink(it->c_str()) != 0 && errno != ENOENT) problems += "cannot remove " + *it + "; ";
        for (auto it = renames.rbegin(); it != renames.rend(); ++it)
            if (::rename(it->second.c_str(), it->first.c_str()) != 0) problems += "cannot restore " + it->first + "; ";
        for (auto it = madeDirs.rbegin(); it != madeDirs.rend(); ++it) ::rmdir(it->c_str());
        placed.clear();
        renames.clear();
        madeDirs.clear();
        if (disk && problems.empty()) disk->Remove();
        return problems;
    }
};

// Creates the missing folders of REL below INSTALL (recording them); false when a part exists and
// is not a real folder.
bool MakeDirs(const std::string& install, const std::string& rel, Journal* j, std::string* err) {
    std::string path = install;
    size_t start = 0;
    while (start < rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        path += (path.back() == '/' ? "" : "/") + rel.substr(start, end - start);
        if (!LstatIs(path, S_IFDIR)) {
            if (Exists(path) || (j->disk && !j->disk->WillMakeDir(path)) || ::mkdir(path.c_str(), 0755) != 0) {
                *err = "cannot create folder " + path + (Exists(path) ? ": something else is there" : "");
                return false;
            }
            j->madeDirs.push_back(path);
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

bool IsInstalledName(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "Thumbs.db") return false;
    return !(name.size() >= 3 && name.compare(name.size() - 3, 3, ".db") == 0);
}

std::string CUpdaterCore::HandOverPath() const { return m_o.dataRoot + "download/" + update::kHandOverFileName; }

std::string CUpdaterCore::WorkFolder() const { return m_o.dataRoot + "download/" + kWorkFolderName + "/"; }

std::vector<std::string> CUpdaterCore::RemoveLeftovers(const std::string& installDir) {
    // Still open in another program: the client's next start removes it.
    return RemoveUpdateLeftovers(installDir, [](const std::string& path) { return platform::FileOpenElsewhere(path); });
}

bool CUpdaterCore::StopClients(UpdaterReport* r) {
    StopOptions o;
    o.folder = m_o.installDir;
    o.programs = m_o.stopPrograms;
    o.askedProgram = m_o.clientProgram;
    o.stopWaitMs = m_o.stopWaitMs;
    o.stopRoundsMax = m_o.stopRoundsMax;
    o.graceMs = m_o.quitGraceMs;
    o.pollMs = m_o.pollMs;
    o.onBusy = m_o.onBusy;
    StopResult s = StopPrograms(o);
    r->stoppedPids = s.stopped;
    r->quitOnRequest = s.quitOnRequest;
    r->busy = s.busy;
    r->cancelled = s.cancelled;
    if (s.ok) return true;
    r->ok = false;
    r->error = s.error;
    r->detail = s.detail;
    return false;
}

UpdaterReport CUpdaterCore::Run() {
    UpdaterReport r;
    auto fail = [&](const std::string& error, const std::string& detail) {
        r.ok = false;
        r.error = error;
        r.detail = detail;
        return r;
    };
    if (m_o.installDir.empty() || m_o.dataRoot.empty()) return fail(update::kTextUpdaterInitFailed, "no folders");
    // Programs of a package install belong to the package manager.
    InstallDefaults installDefaults;
    ReadInstallDefaults(m_o.installDir, &installDefaults);
    if (IsSystemInstallDir(m_o.installDir) || installDefaults.form == InstallForm::Package)
        return fail(update::kTextPackageManaged, "package install in " + m_o.installDir);

    // 0. One install at a time, and none while a download writes the package; then whatever an
    // interrupted run left is finished or rolled back before anything else.
    platform::FileLock installLock, downloadLock;
    bool busy = false;
    std::string lockErr;
    // A client holds the lock only while its start-up looks for leftovers: wait that out.
    bool locked = TakeInstallLock(m_o.installDir, &installLock, &busy);
    for (int waited = 0; !locked && busy && waited < m_o.stopWaitMs; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        locked = TakeInstallLock(m_o.installDir, &installLock, &busy);
    }
    if (!locked)
        return fail(busy ? update::kTextUpdateBusy : update::kTextUpdaterInitFailed,
                    "install lock in " + m_o.installDir + (busy ? " held" : " cannot be taken"));
    if (!downloadLock.TryLock(m_o.dataRoot + "download/" + update::kUpdateLockName, true, &busy, &lockErr))
        return fail(busy ? update::kTextUpdateBusy : update::kTextUpdaterInitFailed, lockErr);
    const CInstallJournal::Recovery recovery = CInstallJournal::Recover(m_o.installDir);
    if (recovery.found) {
        r.recovered = true;
        Step(recovery.finished ? "recovered: finished" : "recovered: rolled back");
        if (!recovery.problems.empty()) return fail(update::kTextUpdaterInitFailed, recovery.problems);
        RemoveLeftovers(m_o.installDir);
    }
    const std::string installed = m_o.installedVersion.empty() ? std::string(kVersionText) : m_o.installedVersion;

    // 1. The hand-over file and the package, checked before anything is stopped or written.
    Step("handover");
    const std::string handOver = HandOverPath();
    std::string packagePath;
    if (!update::ReadHandOverFile(handOver, &packagePath))
        return fail(Fmt(update::kFmtNoHandOver, update::kHandOverFileName), handOver + " missing");
    // The package goes with the hand-over file, but only from the download folder: the hand-over
    // file names a path and must not make the updater delete something else.
    const bool packageInDownloads =
        fs::path(packagePath).lexically_normal().parent_path() == fs::path(m_o.dataRoot + "download");
    auto dropPackage = [&] {
        std::error_code ec;
        fs::remove(handOver, ec);
        if (packageInDownloads) {
            fs::remove(packagePath, ec);
            fs::remove(packagePath + update::kSignatureSuffix, ec);
        }
    };
    Step("verify");
    std::string bytes, sig;
    // The package is read once and checked in memory (the bytes verified are the bytes extracted),
    // so its size is bounded first.
    struct stat packageStat {};
    if (m_o.maxPackageBytes && ::stat(packagePath.c_str(), &packageStat) == 0 &&
        static_cast<uint64_t>(packageStat.st_size) > m_o.maxPackageBytes) {
        dropPackage();
        return fail(update::kTextExtractFailed, "package larger than update_max_package_bytes");
    }
    if (!update::ReadWholeFile(packagePath, &bytes)) {
        dropPackage();
        return fail(update::kTextExtractFailed, "cannot read package " + packagePath);
    }
    update::ReadWholeFile(packagePath + update::kSignatureSuffix, &sig);
    // The bytes checked here are the bytes extracted below: the file is not read twice.
    update::SignatureStatus st = update::VerifyPackageBytes(bytes, sig, m_o.publicKeyHex);
    if (st != update::SignatureStatus::Ok) {
        dropPackage();
        return fail(update::kTextPackageSignatureFailed, update::SignatureStatusName(st));
    }
    CPackageReader reader;
    std::string err, bad;
    if (!reader.OpenMemory(bytes, &err, &bad)) {
        dropPackage();
        return fail(bad.empty() ? std::string(update::kTextExtractFailed) : Fmt(update::kFmtUnsafeEntry, bad), err);
    }
    // The version comes from the verified bytes: an old package signed long ago is not installed.
    std::string versionErr;
    update::PackageVersionOf(bytes.data(), bytes.size(), &r.packageVersion, &versionErr);
    if (!update::IsNewerVersion(r.packageVersion, installed)) {
        dropPackage();
        return fail(update::NotNewerText(r.packageVersion, installed),
                    "package version '" + r.packageVersion + "' is not newer than " + installed +
                        (versionErr.empty() ? "" : " (" + versionErr + ")"));
    }
    bytes.clear();
    bytes.shrink_to_fit();
    // No entry may lead through a link that sits in the installation folder.
    for (const auto& e : reader.Entries()) {
        std::string path = m_o.installDir;
        for (size_t start = 0; start < e.path.size();) {
            size_t end = e.path.find('/', start);
            if (end == std::string::npos) end = e.path.size();
            path += (path.back() == '/' ? "" : "/") + e.path.substr(start, end - start);
            if (LstatIs(path, S_IFLNK)) {
                dropPackage();
                return fail(Fmt(update::kFmtUnsafeEntry, e.name), "link in the installation folder: " + path);
            }
            start = end + 1;
        }
    }

    // 2. Stop the clients.
    Step("stop");
    if (!StopClients(&r)) return r;
    Step("stopped");

    // 3. Extract into a fresh work folder; the hand-over file and the package go either way.
    Step("extract");
    const std::string work = WorkFolder();
    std::error_code ec;
    // Never through a link: a planted "temp" link must not empty its target.
    platform::RemoveTree(work);
    fs::create_directories(work, ec);
    if (!ec && !LstatIs(work.substr(0, work.size() - 1), S_IFDIR))
        ec = std::make_error_code(std::errc::not_a_directory);
    bool extracted = !ec && reader.ExtractTo(work, &err);
    dropPackage();
    if (!extracted) return fail(update::kTextExtractFailed, err);

    // 4. What to install.
    std::vector<std::string> files, dirs;
    for (auto it = fs::recursive_directory_iterator(work, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), work).generic_string();
        if (it->is_directory() && !it->is_symlink())
            dirs.push_back(rel);
        else if (it->is_regular_file() && !it->is_symlink())
            files.push_back(rel);
    }
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    if (files.empty()) return fail(update::kTextNothingToInstall, "package holds no files");

    // 5. Make room: every installed file that will be replaced moves aside with the tag.
    Step("rename");
    CInstallJournal disk(m_o.installDir);
    if (!disk.Begin(&err)) {
        platform::RemoveTree(work);
        return fail(update::kTextUpdaterInitFailed, err);
    }
    Journal j;
    j.disk = &disk;
    for (const auto& rel : files) {
        if (!IsInstalledName(rel)) continue;
        const std::string target = m_o.installDir + rel;
        if (!LstatIs(target, S_IFREG)) continue;
        std::string tagged = Tagged(target);
        Step("rename " + rel);
        if (!disk.WillRename(target, tagged) || ::rename(target.c_str(), tagged.c_str()) != 0) {
            const int e = errno;
            std::string undo = j.Undo();
            r.rolledBack = true;
            platform::RemoveTree(work);
            return fail(Fmt(update::kFmtRenameFailed, target), std::string(std::strerror(e)) + "; " + undo);
        }
        j.renames.emplace_back(target, tagged);
    }

    // 6. Install.
    Step("install");
    auto rollBack = [&](const std::string& rel, const std::string& why) {
        std::string undo = j.Undo();
        r.rolledBack = true;
        r.installed.clear();
        platform::RemoveTree(work);
        return fail(Fmt(update::kFmtInstallFailed, rel), why + (undo.empty() ? "" : "; " + undo));
    };
    for (const auto& rel : dirs)
        if (!MakeDirs(m_o.installDir, rel, &j, &err)) return rollBack(rel, err);
    for (const auto& rel : files) {
        if (!IsInstalledName(rel)) continue;
        size_t slash = rel.rfind('/');
        if (slash != std::string::npos && !MakeDirs(m_o.installDir, rel.substr(0, slash), &j, &err))
            return rollBack(rel, err);
        const std::string target = m_o.installDir + rel;
        const std::string source = work + rel;
        if (Exists(target)) {
            if (!LstatIs(target, S_IFREG) && !LstatIs(target, S_IFLNK))
                return rollBack(rel, "something other than a file is at " + target);
            std::string tagged = Tagged(target);
            if (!disk.WillRename(target, tagged) || ::rename(target.c_str(), tagged.c_str()) != 0)
                return rollBack(rel, "cannot move aside " + target);
            j.renames.emplace_back(target, tagged);
        }
        Step("place " + rel);
        // Across file systems the file is copied to a tagged name beside the target, synced, then
        // renamed: the target name never holds half a file.
        const std::string temp = Tagged(target) + ".new";
        if (!disk.WillPlace(target, temp)) return rollBack(rel, "cannot write the journal");
        if (::rename(source.c_str(), target.c_str()) != 0) {
            if (errno != EXDEV) return rollBack(rel, "cannot move to " + target + ": " + std::strerror(errno));
            if (!CopyNew(source, temp, &err)) return rollBack(rel, err);
            if (::rename(temp.c_str(), target.c_str()) != 0) {
                ::unlink(temp.c_str());
                return rollBack(rel, "cannot move to " + target + ": " + std::strerror(errno));
            }
        }
        j.placed.push_back(target);
        r.installed.push_back(rel);
    }
    // Every new file is in place: an interrupted clean-up is finished, never undone.
    Step("commit");
    if (!disk.Commit()) return rollBack("", "cannot write the journal");
    for (const auto& [orig, tagged] : j.renames) r.renamed.push_back(tagged.substr(m_o.installDir.size()));

    // 7. Clean up: the work folder and the leftovers no program holds any more.
    Step("cleanup");
    platform::RemoveTree(work);
    for (const auto& kept : RemoveLeftovers(m_o.installDir)) r.keptInUse.push_back(kept.substr(m_o.installDir.size()));
    disk.Remove();
    installLock.Unlock();
    downloadLock.Unlock();

    // 8. Start the client again.
    if (m_o.restartClient) {
        Step("restart");
        std::vector<std::string> argv = {m_o.installDir + m_o.clientProgram};
        argv.insert(argv.end(), m_o.clientArgs.begin(), m_o.clientArgs.end());
        std::string spawnErr;
        r.clientStarted = update::IsRegularFile(argv[0]) && platform::SpawnDetached(argv, &spawnErr);
        if (!r.clientStarted) r.detail = "client not started: " + (spawnErr.empty() ? argv[0] + " missing" : spawnErr);
    }
    r.ok = true;
    return r;
}

}  // namespace kav::updater
