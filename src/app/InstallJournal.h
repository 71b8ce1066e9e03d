// The updater's journal: what an install changes in the installation folder, on disk before each
// change, so that a run killed at any step is finished or rolled back by the next start of the
// updater or of a client. One install at a time: the install lock in the installation folder.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace kav {

inline constexpr const char* kInstallJournalName = "kavpatch.journal";
inline constexpr const char* kInstallLockName = "kavpatch.lock";
inline constexpr const char* kMsgInstallRunning = "升级程序正在安装更新，请等它结束后再启动本程序。";

class CInstallJournal {
public:
    // The journal of INSTALL_DIR (ends in "/").
    explicit CInstallJournal(std::string installDir);
    ~CInstallJournal();
    CInstallJournal(const CInstallJournal&) = delete;
    CInstallJournal& operator=(const CInstallJournal&) = delete;

    std::string Path() const { return m_dir + kInstallJournalName; }

    // Starts a new journal (synced); false with *err when it cannot be written.
    bool Begin(std::string* err);
    // Each records the step, synced, before the caller does it.
    bool WillRename(const std::string& original, const std::string& tagged);  // moving an installed file aside
    bool WillPlace(const std::string& target, const std::string& temp);       // a new file into place (TEMP: a
                                                                              // copy in the folder, or "")
    bool WillMakeDir(const std::string& dir);
    // Every new file is in place: from now on a recovery finishes the install.
    bool Commit();
    // The install is over (done or undone): the journal goes.
    void Remove();

    struct Recovery {
        bool found = false;       // there was a journal
        bool rolledBack = false;  // it had no commit: the old files are back
        bool finished = false;    // it had a commit: the new files stay
        std::string problems;     // steps that could not be put right
    };
    // Reads a journal left by a run that ended before removing it and rolls it back (no commit) or
    // forward (commit), then removes it. Call with the install lock held.
    static Recovery Recover(const std::string& installDir);

private:
    bool Append(const std::string& line);
    std::string m_dir;
    int m_fd = -1;
};

// Takes the install lock of INSTALL_DIR without waiting. *busy when an install runs; false without
// *busy when the folder takes no lock (not writable: nothing to recover there either).
bool TakeInstallLock(const std::string& installDir, platform::FileLock* lock, bool* busy);

}  // namespace kav
