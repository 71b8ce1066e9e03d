/*
 * Finds the files shipped with the programs, reads the defaults file and applies its settings, and
 * writes the user's menu entry. FindInstalledFile tries a path next to the programs, then a path
 * relative to a package layout. ReadInstallDefaults uses it to find defaults.json and records the
 * install form and each setting as JSON scalar text. ApplyInstallDefaults feeds those texts to
 * Settings: first without condition, then, after loading, only over values still at their built-in
 * default. InstallMenuEntry fills the desktop template through MenuEntryText and DesktopExecArg,
 * then writes it through a temporary file and a rename.
 */
#include "app/InstallLayout.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/AppPaths.h"
#include "common/Json.h"
#include "common/Settings.h"
#include "kav_desktop_template.h"
#include "platform/Platform.h"

namespace kav {

namespace fs = std::filesystem;

namespace {

bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The text a JSON scalar reads as in settings.json ("abc" for "\"abc\"", "15" for 15).
std::string ScalarText(const rapidjson::Value& v) {
    // Integers that fit in int64 are tested before other numbers, so they print exactly. Fractions
    // and other numbers go through double with 17 significant digits (0.1 gives
    // "0.10000000000000001"). Null, arrays and objects give "".
    if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
    if (v.IsInt64()) return std::to_string(v.GetInt64());
    if (v.IsBool()) return v.GetBool() ? "true" : "false";
    if (v.IsNumber()) {
        std::ostringstream os;
        os.precision(17);
        os << v.GetDouble();
        return os.str();
    }
    return {};
}

// Each built-in default is JSON text. Its scalar text is what ApplyInstallDefaults compares with
// the loaded value; a default that does not parse reports the key as not known.
std::string BuiltInText(const std::string& key, bool* known) {
    *known = false;
    for (const auto& d : SettingDefaults()) {
        if (key != d.key) continue;
        rapidjson::Document doc;
        doc.Parse(d.value);
        *known = !doc.HasParseError();
        return *known ? ScalarText(doc) : std::string();
    }
    return {};
}

void SetScalar(const std::string& key, const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    Settings& s = Settings::Instance();
    // The type tests run in the same order as ScalarText. A text that is not a string, number or
    // bool sets nothing.
    if (doc.IsString())
        s.Set(key, ScalarText(doc));
    else if (doc.IsInt64())
        s.SetInt(key, doc.GetInt64());
    else if (doc.IsBool())
        s.SetBool(key, doc.GetBool());
    else if (doc.IsNumber())
        s.SetDbl(key, doc.GetDouble());
}

}  // namespace

const char* InstallFormName(InstallForm form) {
    switch (form) {
        case InstallForm::Portable:
            return "portable";
        case InstallForm::Package:
            return "deb";
        case InstallForm::Build:
            break;
    }
    // Build, and any value the switch does not list, reads as "build".
    return "build";
}

std::string FindInstalledFile(const std::string& installDir, InstalledFile which) {
    if (installDir.empty()) return {};
    const std::string dir = WithSlash(installDir);
    std::vector<std::string> candidates;
    switch (which) {
        case InstalledFile::Defaults:
            candidates = {"defaults.json", "../share/kavbid/defaults.json"};
            break;
        case InstalledFile::Guide:
            candidates = {"doc/guide/index.html", "../share/doc/kavbid/guide/index.html"};
            break;
        case InstalledFile::DemoScript:
            candidates = {"kavbid-demo", "../lib/kavbid/kavbid-demo"};
            break;
        case InstalledFile::Icon:
            candidates = {"kavbid.png", "../share/icons/hicolor/256x256/apps/kavbid.png"};
            break;
    }
    // The candidates are tried in order, and the first regular file wins. weakly_canonical folds
    // the "..", so installDir "/usr/bin/" yields "/usr/share/kavbid/defaults.json" rather than a
    // path that keeps "../".
    for (const auto& c : candidates) {
        std::error_code ec;
        fs::path p = fs::weakly_canonical(fs::path(dir + c), ec);
        if (!ec && IsFile(p.string())) return p.string();
    }
    return {};
}

bool ReadInstallDefaults(const std::string& installDir, InstallDefaults* out, std::string* err) {
    *out = InstallDefaults{};
    const std::string path = FindInstalledFile(installDir, InstalledFile::Defaults);
    // A missing file is a build folder, not an error; out was already reset to form Build above.
    if (path.empty()) return true;
    out->path = path;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    rapidjson::Document doc;
    ParseJson(doc, text.c_str(), text.size());
    // A read failure, a parse error (an empty file included) or a top-level value that is not an
    // object all give false, and out keeps its reset state.
    if (!in || doc.HasParseError() || !doc.IsObject()) {
        if (err) *err = "安装的默认设置文件格式错误：" + path;
        return false;
    }
    auto form = doc.FindMember("install_form");
    // A missing or unknown install_form leaves the form Build.
    const std::string name = form != doc.MemberEnd() && form->value.IsString() ? form->value.GetString() : "";
    if (name == "deb")
        out->form = InstallForm::Package;
    else if (name == "portable")
        out->form = InstallForm::Portable;
    auto settings = doc.FindMember("settings");
    if (settings != doc.MemberEnd() && settings->value.IsObject()) {
        for (auto it = settings->value.MemberBegin(); it != settings->value.MemberEnd(); ++it) {
            const rapidjson::Value& v = it->value;
            // Objects, arrays and null are skipped. Each value kept is written back out as JSON,
            // so the string x is stored as "\"x\"" with its quotes and escapes, and 18000 as
            // "18000".
            if (!v.IsString() && !v.IsNumber() && !v.IsBool()) continue;
            rapidjson::StringBuffer buf;
            rapidjson::Writer<rapidjson::StringBuffer> w(buf);
            v.Accept(w);
            out->settings.emplace_back(std::string(it->name.GetString(), it->name.GetStringLength()),
                                       std::string(buf.GetString(), buf.GetSize()));
        }
    }
    return true;
}

InstallForm CurrentInstallForm() {
    InstallDefaults d;
    // A defaults file that cannot be read yields Build, because ReadInstallDefaults resets out
    // before it fails.
    ReadInstallDefaults(AppPaths().installDir, &d);
    return d.form;
}

bool IsSystemInstallDir(const std::string& dir) {
    std::error_code ec;
    // An empty folder means the current one. If canonicalising fails, the folder is taken as
    // given. The added slash makes "/usr" itself match while "/usrlocal/" does not.
    fs::path p = fs::weakly_canonical(fs::path(dir.empty() ? "." : dir), ec);
    const std::string s = WithSlash((ec ? fs::path(dir) : p).string());
    return s.rfind("/usr/", 0) == 0;
}

int ApplyInstallDefaults(const InstallDefaults& defaults, bool before) {
    int n = 0;
    for (const auto& [key, json] : defaults.settings) {
        if (!before) {
            // A value still at the built-in default was never chosen by the user (settings.json
            // is written whole at the first start): the installed one replaces it.
            bool known = false;
            const std::string builtIn = BuiltInText(key, &known);
            // After loading, a key with no built-in default is never applied, and neither is a
            // value the user has changed.
            if (!known || Settings::Instance().Str(key) != builtIn) continue;
        }
        SetScalar(key, json);
        ++n;
    }
    return n;
}

std::string DesktopExecArg(const std::string& arg) {
    // A control byte cannot be written on an Exec line; the "" result is what InstallMenuEntry
    // treats as a refusal.
    for (unsigned char c : arg)
        if (c < 0x20 || c == 0x7f) return {};
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    // "/opt/kav/kavbid" passes unchanged. "/opt/a$b" is quoted as "/opt/a\$b", and the second pass
    // doubles the backslash, so the file holds "/opt/a\\$b" in quotes.
    if (arg.find_first_of(reserved) == std::string::npos) {
        out = arg;
    } else {
        // Inside double quotes ", `, $ and \ take a backslash; the value is then a string,
        // whose own escape doubles every backslash.
        std::string quoted = "\"";
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
        for (char c : quoted) {
            if (c == '\\') out += '\\';
            out += c;
        }
    }
    std::string escaped;
    for (char c : out) {
        escaped += c;
        // Percent signs are doubled after quoting, so "50%" becomes "50%%" and is not read as a
        // field code.
        if (c == '%') escaped += '%';  // field codes
    }
    return escaped;
}

std::string MenuEntryText(const std::string& templ, const std::string& program, const std::string& icon) {
    const std::string exec = DesktopExecArg(program);
    std::string out;
    size_t pos = 0;
    while (pos < templ.size()) {
        size_t at = templ.find('@', pos);
        if (at == std::string::npos) {
            out.append(templ, pos, std::string::npos);
            break;
        }
        out.append(templ, pos, at - pos);
        // Only the two exact markers are replaced; any other "@" is copied as it is, so "a@b"
        // stays "a@b".
        if (templ.compare(at, 6, "@EXEC@") == 0) {
            out += exec;
            pos = at + 6;
        } else if (templ.compare(at, 6, "@ICON@") == 0) {
            out += icon;
            pos = at + 6;
        } else {
            out += '@';
            pos = at + 1;
        }
    }
    return out;
}

std::string UserMenuEntryPath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored here, as it is in ResolveDataRoot.
    std::string base = xdg && *xdg == '/' ? std::string(xdg) : std::string();
    if (base.empty()) {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return {};
        base = WithSlash(home) + ".local/share";
    }
    return WithSlash(base) + "applications/kavbid.desktop";
}

bool InstallMenuEntry(const std::string& installDir, std::string* path, std::string* err) {
    const std::string program = WithSlash(installDir) + "kavbid";
    std::string icon = FindInstalledFile(installDir, InstalledFile::Icon);
    // With no icon file, the bare name "kavbid" is written, for the desktop to look up in the icon
    // theme.
    if (icon.empty()) icon = "kavbid";
    const std::string text = MenuEntryText(kDesktopTemplate, program, icon);
    // The check comes after the text is built, but it runs before anything is written, so a
    // refused path leaves no file behind.
    if (DesktopExecArg(program).empty() || icon.find('\n') != std::string::npos) {
        if (err) *err = "程序路径含有控制字符，无法写入菜单项：" + program;
        return false;
    }
    const std::string target = UserMenuEntryPath();
    if (target.empty()) {
        if (err) *err = "找不到用户的主文件夹";
        return false;
    }
    std::error_code ec;
    // Errors here are ignored; a missing folder shows up as a failed write just below.
    fs::create_directories(fs::path(target).parent_path(), ec);
    // Writing to a temporary file and renaming it over the target means a reader never sees a
    // half-written entry, and an existing entry is replaced in one step.
    const std::string tmp = target + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            if (err) *err = "无法写入菜单项：" + target;
            return false;
        }
    }
    // This sets mode 0644. A failure is ignored, and the file keeps the mode it was created with.
    fs::permissions(
        tmp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        if (err) *err = "无法写入菜单项：" + target;
        return false;
    }
    if (path) *path = target;
    return true;
}

}  // namespace kav
