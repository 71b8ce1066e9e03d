// The few calls that differ between operating systems. Engine code calls these instead of
// POSIX or Windows functions directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kav::platform {

// Local broken-down time of a Unix time; false when it has none.
bool LocalTime(int64_t seconds, std::tm* out);

// Starts argv[0] (searched in PATH) with the arguments, no shell, standard streams on the null
// device, without waiting for it; the child is reaped in the background.
bool SpawnDetached(const std::vector<std::string>& argv, std::string* err = nullptr);

// Runs argv like SpawnDetached but waits; returns its exit code, or -1 when it could not start
// or ended by a signal.
int RunAndWait(const std::vector<std::string>& argv);

// Creates PATH holding BYTES, readable by the owner alone, atomically: the file appears complete
// or not at all. When PATH exists already nothing is written and *existed is set.
bool CreatePrivateFile(const std::string& path, const std::string& bytes, bool* existed, std::string* err);

// Restricts an existing file to its owner (read and write); a link is not followed.
bool MakeOwnerOnly(const std::string& path);

// Replaces PATH with BYTES, readable by the owner alone: written to a temporary file of a name no
// other writer uses, in the same folder, synced, then renamed over PATH. A link at PATH is replaced,
// never written through.
bool ReplacePrivateFile(const std::string& path, const std::string& bytes, std::string* err = nullptr);

// Reads the whole file at PATH; false when it is missing, a link or not a regular file.
bool ReadFileNoFollow(const std::string& path, std::string* out);

// Empties PATH, creating it (0600) when missing; false when it is a link or cannot be written.
bool TruncatePrivateFile(const std::string& path);

// Is PATH a folder this program may keep the user's data in: a real folder (not a link), owned by
// the user who runs it and writable by nobody else? False with *problem saying which rule failed.
bool IsOwnPrivateFolder(const std::string& path, std::string* problem = nullptr);

// Removes PATH and everything below it. A link (also one named with a trailing "/") is removed as
// a link: its target and the target's files stay. True when nothing is left at PATH.
bool RemoveTree(const std::string& path, std::string* err = nullptr);

// Runs the calling thread STEP nice levels below the process's main thread (at most 19), so that
// the UI thread wins a shared core whenever it is runnable. Never raises a priority: a thread
// already that low (one started by another lowered thread, or a process started with nice) keeps
// its level, so calling it twice changes nothing. STEP <= 0 leaves the thread as it is.
bool LowerCurrentThreadPriority(int step);

// Asks for 2 MB pages under the large buffer at DATA (BYTES long) before it is filled, where the
// system gives them on request (Linux transparent huge pages in "madvise" mode): filling a buffer of
// a million rows then takes one page fault per 2 MB instead of one per 4 KB. Buffers under 4 MB are
// left as they are.
void AdviseHugePages(void* data, size_t bytes);

// A regular file mapped read-only: its bytes without a copy in memory.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { Close(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // False when PATH is missing, a link, not a regular file, empty or (MAX_BYTES > 0) longer.
    bool Open(const std::string& path, uint64_t maxBytes = 0);
    void Close();
    const char* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    const char* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace kav::platform

namespace kav::platform {

// An advisory lock on a file, held by this object until Unlock() or destruction and released by
// the kernel when the process dies. Locks taken through two objects conflict even inside one
// process, so the same rule keeps threads and processes apart.
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { Unlock(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

    // Takes the lock on PATH (created 0600 when missing) without waiting. EXCLUSIVE false takes a
    // shared lock. False with *err when another holder has it (*busy set) or the file cannot be
    // opened (a link at PATH is not opened). The holder's process id is written into the file for
    // diagnostics. Open file description locks: they also hold across NFS clients where the server
    // supports locking.
    bool TryLock(const std::string& path, bool exclusive = true, bool* busy = nullptr, std::string* err = nullptr);
    // Like TryLock, but waits until the lock is free.
    bool Lock(const std::string& path, bool exclusive = true, std::string* err = nullptr);
    void Unlock();
    bool Held() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // True when some holder (another object or process) has PATH locked in a way that conflicts
    // with EXCLUSIVE. Never creates PATH. Fails safe: a missing file is free, but a file that
    // cannot be opened or tested (a link, a file system without locks) counts as held.
    static bool IsLockedElsewhere(const std::string& path, bool exclusive = true);

private:
    bool Take(const std::string& path, bool exclusive, bool wait, bool* busy, std::string* err);
    int m_fd = -1;
    std::string m_path;
};

}  // namespace kav::platform
