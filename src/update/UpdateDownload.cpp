/*
 * Downloads an update package into the download folder, checks it against a detached signature and
 * prepares it for installation. Run takes a cross-process lock and clears any earlier package,
 * signature and hand-over file. It then loops over attempts: query the announced length, resume or
 * restart the ".part" download, check the size, fetch the signature, and verify the file and the
 * version it carries. A Debian package is then checked by its control fields, and any other form
 * gets a hand-over file. Cancelling uses a process-wide flag shared by Cancel, Reset, the sleeps
 * and both retry loops, so it stays set until Reset.
 */
#include "update/UpdateDownload.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/InstallLayout.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "net/XLibCurl.h"
#include "platform/Platform.h"
#include "update/DebUpdate.h"
#include "update/HandOver.h"
#include "update/PackageSignature.h"
#include "update/PackageVersion.h"
#include "update/UpdateTexts.h"
#include "update/VersionCheck.h"

namespace kav::update {

namespace fs = std::filesystem;

namespace {

// Set by Cancel and cleared only by Reset. Run, FetchSignature and Sleep read it between steps, so
// a cancel ends each of them at its next check.
std::atomic<bool> g_cancelled{false};

// Returns -1 when the size cannot be read, so callers can tell a missing file from an empty one.
long long FileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(size);
}

// Errors are ignored because the file being absent is the usual case.
void Remove(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Sleeps in slices of at most 50 ms and stops early once cancelled. For example, ms 120 sleeps 50,
// 50 and then 20.
void Sleep(int ms) {
    for (int waited = 0; waited < ms && !g_cancelled.load(); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, ms - waited)));
}

// The detached signature at URL + ".sig"; empty when the server has none.
std::string FetchSignature(const std::string& url, int attempts, int sleepMs, std::string* detail) {
    XNet::XHttpRequest req;
    req.url = url + kSignatureSuffix;
    req.headerAccept = "Accept: */*";
    req.acceptEncoding.clear();
    XNet::CXLibCurl curl;
    XNet::XHttpResponse resp;
    // Makes up to ATTEMPTS tries. DETAIL keeps the last failure so the caller can say why no
    // signature came.
    for (int i = 0; i < attempts && !g_cancelled.load(); ++i) {
        int rc = curl.Perform(req, resp);
        if (rc == 0 && resp.statusCode == 200) return resp.body;
        *detail = "signature download: transfer " + std::to_string(rc) + ", status " + std::to_string(resp.statusCode);
        if (rc == 0 && resp.statusCode < 500) break;  // the server answered: there is none
        // There is no sleep after the last try.
        if (i + 1 < attempts) Sleep(sleepMs);
    }
    return {};
}

}  // namespace

// A negative update_retry_sleep_ms falls back to 1000 ms, and a non-positive
// update_max_package_bytes becomes 0, which means no bound. Both version fields get the running
// program's version, and attempts keeps its default.
UpdateDownloadOptions DefaultDownloadOptions(const std::string& packageUrl) {
    UpdateDownloadOptions o;
    o.packageUrl = packageUrl;
    o.downloadDir = AppPaths().downloadDir;
    o.publicKeyHex = Settings::Instance().Str("update_public_key");
    o.form = CurrentInstallForm() == InstallForm::Package ? "deb" : "portable";
    o.currentVersion = kVersionText;
    int64_t sleep = Settings::Instance().Int("update_retry_sleep_ms");
    o.retrySleepMs = sleep >= 0 ? static_cast<int>(sleep) : 1000;
    o.installedVersion = kVersionText;
    const int64_t cap = Settings::Instance().Int("update_max_package_bytes");
    o.maxPackageBytes = cap > 0 ? static_cast<uint64_t>(cap) : 0;
    return o;
}

bool CUpdateDownload::Pause(bool pause) { return XNet::CXLibCurl::PauseDownload(pause); }

// The flag is set before the transfer is cancelled, so when Run returns from the aborted transfer
// it already reports cancelled.
void CUpdateDownload::Cancel() {
    g_cancelled.store(true);
    XNet::CXLibCurl::CancelDownload();
}

// Needed before the next Run after a Cancel. Without it the attempt loop never starts, and Run
// fails with "cancelled".
void CUpdateDownload::Reset() {
    g_cancelled.store(false);
    XNet::CXLibCurl::ResetDownloadState();
}

UpdateDownloadResult CUpdateDownload::Run(const UpdateDownloadOptions& options, const DownloadReportFn& report) {
    UpdateDownloadResult r;
    CDownloadProgressText text;
    // Records whether a cancel caused the failure, sends one failed report, and returns the result
    // with whatever paths were filled so far.
    auto fail = [&](const std::string& error, const std::string& detail) {
        r.ok = false;
        r.cancelled = g_cancelled.load();
        r.error = error;
        r.detail = detail;
        r.finalReport = CDownloadProgressText::Failed(error);
        if (report) report(r.finalReport);
        return r;
    };

    // The package name is joined to downloadDir without a separator, so the folder must end in
    // "/". If there is no name or no folder, nothing is written.
    const std::string name = PackageFileName(options.packageUrl);
    if (name.empty() || options.downloadDir.empty())
        return fail(kTextDownloadFailed, "no package file name in " + options.packageUrl);
    r.packagePath = options.downloadDir + name;
    // The lock lives until Run returns. busy separates "another process holds it" from a plain
    // error.
    platform::FileLock updateLock;
    bool busy = false;
    std::string lockErr;
    if (!updateLock.TryLock(options.downloadDir + kUpdateLockName, true, &busy, &lockErr))
        return fail(busy ? kTextUpdateBusy : kTextDownloadFailed, lockErr);
    // The .part is kept across runs so a later attempt or Run can resume it. It is removed only
    // when it cannot be resumed or when the package is refused.
    const std::string partPath = r.packagePath + ".part";
    const std::string sigPath = r.packagePath + kSignatureSuffix;
    // Whatever an earlier run left under these names is replaced, never trusted.
    Remove(r.packagePath);
    Remove(sigPath);
    Remove(HandOverPath(options.downloadDir));

    XNet::CXLibCurl curl;
    // Forwards only the reports that text.Progress chooses to emit. It runs on the downloading
    // thread.
    XNet::DownloadProgressFn progress = [&](void*, double total, double done, double speed, double left,
                                            double percent) {
        DownloadReport rep;
        if (text.Progress(total, done, speed, left, percent, &rep) && report) report(rep);
    };

    std::string lastDetail;
    bool verified = false;
    // Allows exactly one extra attempt after a signature mismatch on resumed bytes.
    bool fromZeroAfterMismatch = false;
    for (int attempt = 0; attempt < options.attempts && !verified && !g_cancelled.load(); ++attempt) {
        // Waits only between attempts. Sleep returns early on cancel, so the flag is checked again
        // right after.
        if (attempt > 0) Sleep(options.retrySleepMs);
        if (g_cancelled.load()) break;
        r.attempts = attempt + 1;
        // A .part as long as the package or longer cannot be resumed (the server would answer 416
        // every time): it belongs to another file, so start again from zero.
        double total = curl.QueryContentLength(options.packageUrl);
        // A package announced as larger than the bound is refused before any bytes are fetched. An
        // unknown length is negative and passes this check.
        if (options.maxPackageBytes && total > static_cast<double>(options.maxPackageBytes)) {
            Remove(partPath);
            return fail(kTextDownloadFailed, "package of " + std::to_string(static_cast<long long>(total)) +
                                                 " bytes is larger than update_max_package_bytes");
        }
        long long partSize = FileSize(partPath);
        // An unknown length (negative) skips this check. Example: for an announced 1000 bytes and
        // a .part of 1000 or more, the part is dropped and partSize becomes 0.
        if (total >= 0 && partSize > 0 && partSize >= static_cast<long long>(total)) {
            Remove(partPath);
            r.restarted = true;
            partSize = 0;
        }
        // A part without the download layer's record of which file it belongs to is fetched
        // again from zero by that layer.
        if (partSize > 0 && FileSize(partPath + ".info") < 0) r.restarted = true;
        // Records whether this attempt started from old bytes. That decides whether a mismatch
        // gets the retry below.
        const bool resumed = partSize > 0;
        // A failed transfer keeps the .part for the next attempt.
        if (!curl.DownloadFile(nullptr, progress, options.packageUrl, r.packagePath)) {
            lastDetail = total < 0 ? "package length unknown (HEAD failed)" : "package transfer failed";
            continue;
        }
        long long size = FileSize(r.packagePath);
        // A size other than the announced one discards the package and counts as a restart. With
        // an unknown length, any size goes on to the signature check.
        if (total >= 0 && size != static_cast<long long>(total)) {
            lastDetail = "package size " + std::to_string(size) + " differs from the announced " +
                         std::to_string(static_cast<long long>(total));
            Remove(r.packagePath);
            r.restarted = true;
            continue;
        }
        r.totalBytes = static_cast<double>(size);

        std::string sigDetail;
        // The signature has its own retries, so the flag is checked again before verifying.
        std::string sig = FetchSignature(options.packageUrl, options.attempts, options.retrySleepMs, &sigDetail);
        if (g_cancelled.load()) break;
        // Checked from the file (mapped, not copied); the version comes from the verified bytes.
        std::string version;
        SignatureStatus st =
            VerifyPackageFileVersion(r.packagePath, sig, options.publicKeyHex, &version, options.maxPackageBytes);
        // A Debian package names its version in its control fields, checked below.
        if (st == SignatureStatus::Ok && options.form != "deb" && !options.installedVersion.empty() &&
            !IsNewerVersion(version, options.installedVersion)) {
            // A genuine but old package: whoever controls the version reply must not downgrade us.
            Remove(r.packagePath);
            Remove(partPath);
            return fail(NotNewerText(version, options.installedVersion),
                        "package version '" + version + "' is not newer than " + options.installedVersion);
        }
        r.packageVersion = version;
        if (st == SignatureStatus::Ok) {
            // The signature is stored beside the package only after verification. If the write
            // fails, verified stays false and the next attempt downloads again.
            verified = WriteFileBytes(sigPath, sig);
            if (!verified) lastDetail = "cannot write " + sigPath;
            continue;
        }
        // Any status other than Ok drops the package. The fetch detail is added only when no
        // signature arrived.
        Remove(r.packagePath);
        lastDetail =
            std::string(SignatureStatusName(st)) + (sig.empty() && !sigDetail.empty() ? " (" + sigDetail + ")" : "");
        // Bytes resumed from an old .part may belong to an earlier package: one more try from zero.
        if (st == SignatureStatus::Mismatch && resumed && !fromZeroAfterMismatch) {
            fromZeroAfterMismatch = true;
            r.restarted = true;
            continue;
        }
        // The .part goes too, so no later Run resumes the refused bytes.
        Remove(partPath);
        return fail(kTextSignatureFailed, lastDetail);
    }
    // A cancel anywhere in the loop ends here. The package is removed, but the .part is kept for a
    // later resume.
    if (g_cancelled.load()) {
        Remove(r.packagePath);
        return fail(kTextDownloadFailed, "cancelled");
    }
    // Reached when the attempts ran out without a verified package. lastDetail holds the last
    // failure.
    if (!verified || !IsRegularFile(r.packagePath)) {
        Remove(r.packagePath);
        Remove(sigPath);
        return fail(kTextDownloadFailed, lastDetail.empty() ? "package missing" : lastDetail);
    }
    std::string err;
    if (options.form == "deb") {
        // The package manager installs it: what it holds must be ours and newer.
        DebInfo info;
        std::string bad;
        // A read failure is reported with the reader's error. A refused package is reported with
        // its name and version.
        if (!ReadDebInfo(r.packagePath, &info, &err)) bad = kTextDebNotOurs;
        if (bad.empty()) bad = CheckDebPackage(info, options.currentVersion);
        if (!bad.empty()) {
            Remove(r.packagePath);
            Remove(sigPath);
            return fail(bad, err.empty() ? "package " + info.package + " " + info.version : err);
        }
        r.packageVersion = info.version;
        r.ok = true;
        r.finalReport = text.Finished(static_cast<int64_t>(std::time(nullptr)), r.totalBytes);
        if (report) report(r.finalReport);
        return r;
    }
    // Written last, only for a verified portable package that is newer. The path is the same one
    // removed at the start of Run.
    if (!WriteHandOverFile(options.downloadDir, r.packagePath, &err)) return fail(kTextDownloadFailed, err);
    r.handOverPath = HandOverPath(options.downloadDir);
    r.ok = true;
    r.finalReport = text.Finished(static_cast<int64_t>(std::time(nullptr)), r.totalBytes);
    if (report) report(r.finalReport);
    return r;
}

}  // namespace kav::update
