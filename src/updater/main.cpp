// kavpatch: installs the update package the client downloaded and starts the client again.
//
//   kavpatch [--data-dir DIR] [--settings FILE] [--install-dir DIR] [--delay-ms N] [--no-gui]
//
// The client starts it without arguments (a data folder chosen on the client's command line is
// passed on). --no-gui runs the same update without a window and reports on stdout and stderr.
// It updates a portable folder only: programs below /usr belong to the package manager.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppPaths.h"
#include "app/InstallLayout.h"
#include "app/ProgramLog.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "kav_version.h"
#include "update/ClientQuit.h"
#include "update/UpdateTexts.h"
#include "updater/UpdaterCore.h"
#include "updater/UpgradeWindow.h"

namespace {

// A non-empty error makes main exit with status 2 before anything else; a later bad argument
// overwrites an earlier message.
struct Args {
    std::string dataDir, settingsFile, installDir;
    int delayMs = 5000;
    bool noGui = false;
    bool help = false;
    bool version = false;
    std::string error;
};

void Usage() {
    std::printf(
        "Usage: kavpatch [OPTION]...\n"
        "Installs the update package that kavbid downloaded into the portable folder and starts kavbid\n"
        "again. A package install (below /usr) is updated by the system's package manager instead.\n\n"
        "  --data-dir DIR     data folder of the client (also $KAVBID_DATA_DIR)\n"
        "  --settings FILE    settings.json of the client\n"
        "  --install-dir DIR  folder to update (default: the folder of kavpatch)\n"
        "  --delay-ms N       wait before the update starts (default 5000)\n"
        "  --no-gui           no window: report on standard output and standard error\n"
        "  --help             show this help and end\n"
        "  --version          show the version and end\n");
}

Args Parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        // Consumes the next argument so it is not read as an option; when none is left, OUT is
        // left unchanged and the error set.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                a.error = s + " needs a value";
                return;
            }
            *out = argv[++i];
        };
        if (s == "--no-gui") {
            a.noGui = true;
        } else if (s == "--help" || s == "-h") {
            a.help = true;
        } else if (s == "--version") {
            a.version = true;
        } else if (s == "--data-dir") {
            value(&a.dataDir);
        } else if (s == "--settings") {
            value(&a.settingsFile);
        } else if (s == "--install-dir") {
            value(&a.installDir);
        } else if (s == "--delay-ms") {
            std::string v;
            value(&v);
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            // Accepts 0 to 600000. "1500" gives 1500; "15x" leaves end at 'x' and fails; a missing
            // value leaves v empty and replaces the "needs a value" message with this one.
            if (v.empty() || *end || n < 0 || n > 600000)
                a.error = "--delay-ms needs a number of milliseconds";
            else
                a.delayMs = static_cast<int>(n);
        } else {
            a.error = "unknown argument " + s;
        }
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    Args args = Parse(argc, argv);
    // Help and version end the program before any settings are read, and only when every argument
    // parsed.
    if (!args.error.empty()) {
        std::fprintf(stderr, "kavpatch: %s\n", args.error.c_str());
        return 2;
    }
    if (args.help) {
        Usage();
        return 0;
    }
    if (args.version) {
        std::printf("kavpatch %s\n", KAV_VERSION_TEXT);
        return 0;
    }
    kav::updater::UpdaterOptions o;
    // Both folders get a trailing slash, as UpdaterOptions expects; the install folder defaults to
    // kavpatch's own folder.
    o.installDir = kav::WithSlash(args.installDir.empty() ? kav::ProgramDir() : args.installDir);
    o.dataRoot = kav::WithSlash(kav::ResolveDataRoot(args.dataDir));
    std::string settingsPath = args.settingsFile.empty() ? o.dataRoot + "settings.json" : args.settingsFile;
    std::string err;
    kav::InstallDefaults installed;
    // A failed read is only printed; the run goes on with whatever ReadInstallDefaults left in
    // INSTALLED.
    if (!kav::ReadInstallDefaults(o.installDir, &installed, &err)) std::fprintf(stderr, "kavpatch: %s\n", err.c_str());
    // Applied once before settings.json is loaded and again after it, with the flag true and then
    // false.
    kav::ApplyInstallDefaults(installed, true);
    // With an empty data root no settings file is loaded, whatever --settings says.
    if (!o.dataRoot.empty() && !kav::Settings::Instance().Load(settingsPath, &err))
        std::fprintf(stderr, "kavpatch: %s\n", err.c_str());
    kav::ApplyInstallDefaults(installed, false);
    o.publicKeyHex = kav::Settings::Instance().Str("update_public_key");
    // Only a positive cap replaces the 512 MiB default; 0 or a negative value keeps it.
    if (const int64_t cap = kav::Settings::Instance().Int("update_max_package_bytes"); cap > 0)
        o.maxPackageBytes = static_cast<uint64_t>(cap);
    // Clamped to 0..3600 seconds, then made milliseconds: 7200 gives 3600000, -5 gives 0.
    o.quitGraceMs =
        static_cast<int>(std::clamp<int64_t>(kav::Settings::Instance().Int("update_quit_grace_s"), 0, 3600) * 1000);
    // Its log and crash reports go where the client's do, when the data root exists.
    std::error_code ec;
    if (!o.dataRoot.empty() && std::filesystem::is_directory(o.dataRoot + "log", ec))
        kav::StartProgramLog("kavpatch", std::vector<std::string>(argv, argv + argc), o.dataRoot + "log/");
    // The restarted client gets the same data folder and settings file; the delay and install
    // folder are not passed on.
    if (!args.dataDir.empty()) o.clientArgs = {"--data-dir", args.dataDir};
    if (!args.settingsFile.empty()) {
        o.clientArgs.push_back("--settings");
        o.clientArgs.push_back(args.settingsFile);
    }

    if (args.noGui) {
        // Busy clients are named once (again when the list changes); after the grace period they end.
        o.onBusy = [grace = o.quitGraceMs, said = std::string()](const std::vector<kav::updater::BusyClient>& busy,
                                                                 int waitedMs) mutable {
            std::string text;
            for (const auto& b : busy) {
                std::string line;
                FormatString(line, kav::update::kFmtBusyHeadless, b.account.c_str(),
                             kav::update::TaskListText(b.tasks).c_str(), b.pid);
                text += "kavpatch: " + line + "\n";
            }
            if (text != said) {
                said = text;
                std::string wait;
                FormatString(wait, kav::update::kFmtBusyHeadlessWait, std::max(0, (grace - waitedMs + 999) / 1000));
                std::fprintf(stderr, "%skavpatch: %s\n", text.c_str(), wait.c_str());
                std::fflush(stderr);
            }
            // The choice itself comes from HeadlessBusyChoice, from the time waited and the grace
            // period.
            return kav::updater::HeadlessBusyChoice(waitedMs, grace);
        };
        kav::updater::CUpdaterCore core(o);
        core.SetStepCallback([](const std::string& step) { std::printf("step: %s\n", step.c_str()); });
        kav::updater::UpdaterReport r = core.Run();
        // Every list of the report is printed on stdout, and flushed before any error goes to
        // stderr.
        for (int pid : r.stoppedPids) std::printf("stopped: %d\n", pid);
        for (int pid : r.quitOnRequest) std::printf("quit on request: %d\n", pid);
        for (const auto& f : r.installed) std::printf("installed: %s\n", f.c_str());
        for (const auto& f : r.renamed) std::printf("renamed: %s\n", f.c_str());
        for (const auto& f : r.keptInUse) std::printf("kept in use: %s\n", f.c_str());
        if (r.clientStarted) std::printf("client started\n");
        std::fflush(stdout);
        // Failure exits with status 1 and prints the error, the detail and whether the renames
        // were rolled back.
        if (!r.ok) {
            std::fprintf(stderr, "kavpatch: %s%s (%s)%s\n", kav::update::kTextUpdateFailedPrefix, r.error.c_str(),
                         r.detail.c_str(), r.rolledBack ? " [rolled back]" : "");
            return 1;
        }
        if (!r.detail.empty()) std::fprintf(stderr, "kavpatch: %s\n", r.detail.c_str());
        return 0;
    }

    // The QApplication is created only here, so a --no-gui run builds no window at all.
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    kav::updater::CMainUpgradeWnd wnd(o, args.delayMs);
    // Only success ends the program; after a failure the window stays open until the user closes
    // it, and closing the last window then ends the event loop.
    QObject::connect(&wnd, &kav::updater::CMainUpgradeWnd::updateFinished, &app, [](bool ok) {
        if (ok) QApplication::quit();
    });
    wnd.show();
    wnd.raise();
    return app.exec();
}
