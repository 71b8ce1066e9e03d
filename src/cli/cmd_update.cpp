// update: the client's version check and the download of an update package, through the same code
// as the desktop client's windows. A downloaded package is checked against its signature and left
// with the hand-over file for kavpatch.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "cli/Cli.h"
#include "common/Utils.h"
#include "update/UpdateDownload.h"
#include "update/UpdateTexts.h"
#include "update/VersionCheck.h"

namespace {

using kav::cli::Context;
namespace up = kav::update;

// Maps a check result code to the name written as "state" in JSON. Any code not listed, including
// a failed check, gives "failed".
const char* ResultName(int result) {
    switch (result) {
        case up::kVersionCurrent:
            return "current";
        case up::kVersionTooOld:
            return "too_old";
        case up::kVersionUpdate:
            return "update";
        case up::kVersionNotChecked:
            return "not_checked";
        default:
            return "failed";
    }
}

// The text shown for a result. A failed check takes the message built from r.error, with each
// "<n>" in it replaced by a space.
std::string ResultText(const up::VersionCheckResult& r) {
    switch (r.result) {
        case up::kVersionCurrent:
            return "当前已是最新版本";
        case up::kVersionTooOld:
            return up::kTextTooOld;
        case up::kVersionUpdate:
            return "发现新版本升级包";
        case up::kVersionNotChecked:
            return up::kTextNoUpdateServer;
        default:
            return ReplaceAll(up::CheckFailedMessage(r.error), "<n>", " ");
    }
}

// Writes members only: the caller opens and closes the enclosing object, so Check and Download can
// add their own members around these. An empty error or package address is written as null rather
// than as an empty string.
void WriteCheck(kav::cli::JsonWriter& w, const up::VersionCheckResult& r) {
    w.Key("result");
    w.Int(r.result);
    kav::cli::WriteMember(w, "state", ResultName(r.result));
    kav::cli::WriteMember(w, "message", ResultText(r));
    w.Key("error");
    if (r.error.empty())
        w.Null();
    else
        kav::cli::WriteString(w, r.error);
    w.Key("packageUrl");
    if (r.packageUrl.empty())
        w.Null();
    else
        kav::cli::WriteString(w, r.packageUrl);
    w.Key("testChannel");
    w.Bool(r.testChannel);
    w.Key("attempts");
    w.Int(r.attempts);
}

// In JSON mode the result object is printed whatever the outcome. In text mode a failed or
// unchecked result prints nothing here, and its text goes only to ctx.Fail.
int Check(Context& ctx) {
    up::VersionCheckResult r = up::CheckVersion();
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "version", kav::kVersionText);
            WriteCheck(w, r);
            w.EndObject();
        });
    } else if (r.result != up::kVersionFailed && r.result != up::kVersionNotChecked) {
        ctx.out << ResultText(r) << "\n";
        if (!r.packageUrl.empty()) ctx.out << "package: " << r.packageUrl << "\n";
        if (r.testChannel) ctx.out << "channel: test\n";
    }
    // Asked to check and nothing could be asked: that is no success either.
    if (r.result == up::kVersionFailed || r.result == up::kVersionNotChecked) return ctx.Fail(ResultText(r));
    return kav::cli::kExitOk;
}

int Download(Context& ctx, const std::string& url) {
    // Stays default-constructed when an address is given. It is written to JSON only when URL is
    // empty, that is, when a check really ran.
    up::VersionCheckResult check;
    std::string packageUrl = url;
    if (packageUrl.empty()) {
        check = up::CheckVersion();
        if (check.result != up::kVersionUpdate) {
            // Nothing to download: only a failed check or a version too old for it is a failure.
            if (ctx.json())
                kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
                    w.StartObject();
                    WriteCheck(w, check);
                    w.Key("downloaded");
                    w.Bool(false);
                    w.EndObject();
                });
            // So an up-to-date client exits with success, while a too-old, unchecked or failed
            // result fails with its text.
            if (check.result != up::kVersionCurrent) return ctx.Fail(ResultText(check));
            if (!ctx.json()) ctx.out << ResultText(check) << "\n";
            return kav::cli::kExitOk;
        }
        packageUrl = check.packageUrl;
    } else {
        // A given address goes through AbsolutePackageUrl with the update server root of the
        // default check options before the download starts.
        packageUrl = up::AbsolutePackageUrl(up::DefaultVersionCheckOptions().rootUrl, url);
    }

    // A bar out of 100. The callback forwards only Progress reports with their percent, and a
    // success sets the bar to 100 even if the last report was lower.
    auto bar = std::make_unique<kav::cli::ProgressBar>(ctx, "下载升级包", 100);
    up::CUpdateDownload download;
    up::UpdateDownloadResult r =
        download.Run(up::DefaultDownloadOptions(packageUrl), [&](const up::DownloadReport& rep) {
            if (rep.kind == up::DownloadReport::Progress) bar->Update(static_cast<int64_t>(rep.percent));
        });
    if (r.ok) bar->Update(100);
    // The bar is finished and destroyed before any result is written, so the progress output is
    // complete before the JSON or the summary lines.
    bar->Finish();
    bar.reset();
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            if (url.empty()) WriteCheck(w, check);
            kav::cli::WriteMember(w, "url", packageUrl);
            w.Key("downloaded");
            w.Bool(r.ok);
            w.Key("packagePath");
            if (r.ok)
                kav::cli::WriteString(w, r.packagePath);
            else
                w.Null();
            w.Key("handOverFile");
            if (r.ok)
                kav::cli::WriteString(w, r.handOverPath);
            else
                w.Null();
            w.Key("bytes");
            w.Int64(static_cast<int64_t>(r.totalBytes));
            w.Key("attempts");
            w.Int(r.attempts);
            w.Key("restartedFromZero");
            w.Bool(r.restarted);
            kav::cli::WriteMember(w, "tip", r.finalReport.tip);
            w.Key("error");
            if (r.ok)
                w.Null();
            else
                kav::cli::WriteString(w, r.error);
            w.EndObject();
        });
    } else if (r.ok) {
        ctx.out << r.finalReport.tip << "\n";
        ctx.out << "package: " << r.packagePath << "\n";
        ctx.out << "hand-over: " << r.handOverPath << "\n";
    }
    // The failure text is the error, followed by the detail in parentheses when there is one:
    // error E with detail D gives "E (D)".
    if (!r.ok) return ctx.Fail(r.error + (r.detail.empty() ? "" : " (" + r.detail + ")"));
    return kav::cli::kExitOk;
}

// Exactly one action word is required. --url is refused with check and must not be empty with
// download, and ctx.Start runs only after these checks pass.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    std::optional<std::string> url = args.Option("--url");
    std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    if (pos.size() != 1) return ctx.Usage("请指定 check 或 download");
    if (pos[0] == "check") {
        if (url) return ctx.Usage("--url 只用于 update download");
        if (!ctx.Start()) return kav::cli::kExitFailure;
        return Check(ctx);
    }
    if (pos[0] == "download") {
        if (url && url->empty()) return ctx.Usage("--url 需要一个地址");
        if (!ctx.Start()) return kav::cli::kExitFailure;
        // An absent --url becomes an empty string, which Download takes as the request to ask the
        // update server for the package address.
        return Download(ctx, url.value_or(""));
    }
    return ctx.Usage("未知的操作：" + pos[0]);
}

}  // namespace

KAV_CLI_COMMAND(update, "update", "check the client version on the update server, download a signed update package",
                "update check | update download [--url ADDRESS]", Run);
