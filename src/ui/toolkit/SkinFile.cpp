/*
 * Parses skin text into numbered SkinDef records and provides the helpers that bound and split its
 * values. Load reads the text line by line. Text after "//" is dropped, and each line is cut at
 * "|" into trimmed fields. BEGIN/END keys open and close a skin, a default list or a window
 * section, and a section's lines are stored only when its END arrives. ParseAttributeList later
 * splits a default's attribute text into name/value pairs, and CutUtf8 bounds each stored field
 * without breaking a character.
 */
#include "ui/toolkit/SkinFile.h"

#include <cstdlib>

namespace kav::ui {

namespace {

// Strips spaces, tabs, CR and LF from both ends; a string made only of these gives "".
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// Always yields at least one field, so f[0] exists for any line; "a| b |" gives "a", "b" and "".
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t bar = line.find('|', start);
        out.push_back(Trim(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

}  // namespace

// Example: "aé" is 3 bytes; with maxBytes 2, text[2] is the second byte of "é", so n steps back to
// 1 and "a" is returned. text[n] is in range because the size exceeds maxBytes here.
std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t n = maxBytes;
    // Step back over continuation bytes so the last character stays whole.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

bool AcceptSkinBytes(const std::string& bytes, std::string* text) {
    // A file of exactly kSkinFileMaxBytes is still accepted.
    if (bytes.size() > kSkinFileMaxBytes) return false;
    *text = bytes;
    return true;
}

void SkinFile::Load(const std::string& input) {
    m_skins.clear();
    std::string text = input;
    // The UTF-8 byte-order mark is removed so it does not become part of the first key.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    enum class In { None, Default, Window };
    In in = In::None;
    bool inSkin = false;
    SkinDef skin;
    std::string section;  // class of the open default list or window section
    SkinDefault pendingDefault;
    bool defaultHasLine = false;
    std::vector<SkinSetting> settings;

    size_t pos = 0;
    // "<=" lets a last line without a newline be read; when the text ends with a newline, the
    // extra pass sees an empty line and skips it.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        // Any "//" ends the line, also one inside a value.
        size_t comment = line.find("//");
        if (comment != std::string::npos) line.erase(comment);
        line = Trim(line);
        if (line.empty()) continue;
        std::vector<std::string> f = SplitFields(line);
        const std::string& key = f[0];
        if (key == "SKIN BEGIN") {
            // A skin without a number field gets 0; a skin whose number repeats an earlier one
            // replaces it at SKIN END.
            skin = SkinDef{};
            skin.name = f.size() > 1 ? f[1] : "";
            skin.number = f.size() > 2 ? std::atoi(f[2].c_str()) : 0;
            inSkin = true;
            in = In::None;
        } else if (key == "SKIN END") {
            // A skin is stored only on SKIN END after a SKIN BEGIN; a skin with no END is dropped.
            if (inSkin) m_skins[skin.number] = skin;
            inSkin = false;
            in = In::None;
        } else if (key == "DEFAULT BEGIN") {
            in = In::Default;
            section = f.size() > 1 ? f[1] : "";
            pendingDefault = SkinDefault{};
            defaultHasLine = false;
        } else if (key == "DEFAULT END") {
            // Only the first data line of a default list counts; a list with no such line or no
            // class name is not stored.
            if (in == In::Default && defaultHasLine && !section.empty()) skin.defaults[section] = pendingDefault;
            in = In::None;
        } else if (key == "WND BEGIN") {
            in = In::Window;
            section = f.size() > 1 ? f[1] : "";
            settings.clear();
        } else if (key == "WND END") {
            if (in == In::Window && !section.empty()) {
                // Window sections of the same class append, so two sections for one class keep
                // both sets of settings in file order.
                auto& list = skin.windows[section];
                list.insert(list.end(), settings.begin(), settings.end());
            }
            in = In::None;
        } else if (in == In::Default) {
            // A line with a single field is ignored, which also guarantees the "|" searched for
            // below exists.
            if (!defaultHasLine && f.size() >= 2) {
                pendingDefault.shared = f[0] == "true";
                // The attribute text may itself hold "|"; it is everything after the first field.
                std::string attrs = Trim(line.substr(line.find('|') + 1));
                pendingDefault.attributes = CutUtf8(attrs, 2046);
                defaultHasLine = true;
            }
        } else if (in == In::Window) {
            // Lines with fewer than four fields are skipped; type, control, attribute and value
            // are bounded to 30, 46, 30 and 510 bytes.
            if (f.size() >= 4) {
                settings.push_back({CutUtf8(f[0], 30), CutUtf8(f[1], 46), CutUtf8(f[2], 30), CutUtf8(f[3], 510)});
            }
        }
    }
}

// The pointer refers into m_skins and stays valid until the next Load clears the map.
const SkinDef* SkinFile::Find(int number) const {
    auto it = m_skins.find(number);
    return it == m_skins.end() ? nullptr : &it->second;
}

// Example: a="1" b="x&quot;y" gives (a, 1) and (b, x"y). Parsing stops at the first name without
// "=" or a value without both quotes, and pairs with an empty name are skipped.
std::vector<std::pair<std::string, std::string>> ParseAttributeList(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t eq = text.find('=', i);
        if (eq == std::string::npos) break;
        std::string name = Trim(text.substr(i, eq - i));
        size_t q1 = text.find('"', eq);
        if (q1 == std::string::npos) break;
        size_t q2 = text.find('"', q1 + 1);
        if (q2 == std::string::npos) break;
        std::string value = text.substr(q1 + 1, q2 - q1 - 1);
        for (size_t p = value.find("&quot;"); p != std::string::npos; p = value.find("&quot;", p + 1))
            value.replace(p, 6, "\"");
        if (!name.empty()) out.emplace_back(name, value);
        i = q2 + 1;
    }
    return out;
}

}  // namespace kav::ui
