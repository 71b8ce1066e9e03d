// config: the application settings of app.sqlite (skin, logintype, tiaojia_wizard,
// close_mainwnd_type), written the way the client writes them, and the default area of the rank
// queries and strategies (`current_location` in settings.json).
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/AccountSession.h"
#include "app/AppConfig.h"
#include "cli/AccountCommand.h"
#include "cli/RegionChoice.h"
#include "common/Settings.h"

namespace {

using kav::cli::Context;

// The settings.json key is not one of AppConfig's keys, so set and get each test for it before
// falling through to the app.sqlite settings.
constexpr const char* kLocationKey = "current_location";

// Builds the key list for the unknown-key message. The AppConfig keys are joined with ", " and the
// location key always comes last; the empty check keeps a separator off the first key. For
// example, keys skin and logintype give "skin, logintype, current_location".
std::string KnownKeys() {
    std::string out;
    for (const auto& k : kav::KnownConfigKeys()) out += (out.empty() ? "" : ", ") + std::string(k.key);
    return out + ", " + kLocationKey;
}

// Both set and get validate the key with this before starting the context, so an unknown key exits
// through Usage.
bool IsKey(const std::string& key) { return kav::IsKnownConfigKey(key) || key == kLocationKey; }

// Output for the integer settings: a {key, value} object under --json, otherwise one "key = value"
// line. It always returns kExitOk.
int Print(Context& ctx, const std::string& key, int value) {
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "key", key);
            w.Key("value");
            w.Int(value);
            w.EndObject();
        });
    } else {
        ctx.out << key << " = " << value << "\n";
    }
    return kav::cli::kExitOk;
}

// Same shape as Print, but the value is written as a JSON string, because the location value is
// text and may be empty.
int PrintText(Context& ctx, const std::string& key, const std::string& value) {
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "key", key);
            kav::cli::WriteMember(w, "value", value);
            w.EndObject();
        });
    } else {
        ctx.out << key << " = " << value << "\n";
    }
    return kav::cli::kExitOk;
}

// The area is checked against the account's region directory, so this signs in.
int SetLocation(Context& ctx, const std::optional<std::string>& account, const std::string& value) {
    // An empty value clears the area without any check. Only a non-empty name needs the signed-in
    // session, and the session stays open to the end of this block, so the region check runs while
    // the account is open.
    if (!value.empty()) {
        kav::cli::StartedAccount session;
        if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
        // A name the region check rejects stops the command before settings.json is touched.
        if (!kav::cli::CheckRegionName(ctx, value, "", false)) return kav::cli::kExitFailure;
    } else if (!ctx.Start()) {
        return kav::cli::kExitFailure;
    }
    // Reload the file first: --sandbox changed addresses in memory only, and they must not be saved.
    kav::Settings& s = kav::Settings::Instance();
    std::string err;
    // Reading the file on disk replaces the in-memory settings. A read failure stops the command
    // before Set, so nothing is saved.
    if (!s.Load(s.Path(), &err)) return ctx.Fail("读取设置文件失败：" + err);
    s.Set(kLocationKey, value);
    if (!s.Save({}, &err)) return ctx.Fail("保存设置文件失败：" + err + "（" + s.Path() + "）");
    // The reloaded settings are now saved, so the sandbox addresses are put back in memory for the
    // rest of this process.
    if (!ctx.global.sandboxUrl.empty()) kav::PointAtSandbox(ctx.global.sandboxUrl);
    return PrintText(ctx, kLocationKey, value);
}

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    // No action word at all gives usage with an empty message.
    if (pos.empty()) return ctx.Usage("");
    const std::string& action = pos[0];

    if (action == "set") {
        // Set takes exactly a key and a value. For example, "config set skin 2" gives pos = {set,
        // skin, 2}.
        if (pos.size() != 3) return ctx.Usage("config set 需要设置项和值");
        if (!IsKey(pos[1])) return ctx.Usage("未知的设置项：" + pos[1] + "（可用：" + KnownKeys() + "）");
        // The location value is text, so it branches off before integer parsing.
        if (pos[1] == kLocationKey) return SetLocation(ctx, account, pos[2]);
        auto value = kav::cli::ParseInt(pos[2]);
        if (!value) return ctx.Usage("值须为整数");
        // The range check runs before ctx.Start, so a refused value exits through Usage and
        // nothing is written.
        if (std::string e = kav::ConfigValueError(pos[1], *value); !e.empty()) return ctx.Usage(e);
        if (!ctx.Start()) return kav::cli::kExitFailure;
        std::string err;
        // The value was accepted by ConfigValueError above before it is narrowed to int here.
        if (!kav::AppConfig::Instance().Set(pos[1], static_cast<int>(*value), &err)) return ctx.Fail(err);
        return Print(ctx, pos[1], static_cast<int>(*value));
    }
    if (action == "get") {
        if (pos.size() != 2) return ctx.Usage("config get 需要设置项");
        if (!IsKey(pos[1])) return ctx.Usage("未知的设置项：" + pos[1] + "（可用：" + KnownKeys() + "）");
        // Get starts the context before reading either store.
        if (!ctx.Start()) return kav::cli::kExitFailure;
        if (pos[1] == kLocationKey) return PrintText(ctx, kLocationKey, kav::Settings::Instance().Str(kLocationKey));
        return Print(ctx, pos[1], kav::AppConfig::Instance().Get(pos[1]));
    }
    return ctx.Usage("未知的操作：" + action);
}

}  // namespace

KAV_CLI_COMMAND_HELP(config, "config", "读取或修改应用设置（skin、logintype、current_location 等）",
                     "config set KEY VALUE | config get KEY",
                     "  skin                皮肤，0 到 3\n"
                     "  logintype           保存的密码无效时的登录方式：0 账号密码窗口，1 网页登录窗口\n"
                     "  tiaojia_wizard      0 或 1\n"
                     "  close_mainwnd_type  主窗口关闭按钮：0 最小化到通知区域，1 退出程序\n"
                     "  current_location    当前地域（rank 和 strategy set 的“当前地域”、rank 的默认地域）；\n"
                     "                      须为 kavbid-cli regions 中的名称（为核对名称会登录账户）；空值表示不设置\n"
                     "  --account NAME      设置 current_location 时用来核对名称的账户\n"
                     "超出范围的值被拒绝（退出状态 2），什么都不写入。",
                     Run);
