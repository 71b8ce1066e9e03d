// Skin definition files: colour schemes as line-oriented text ("SKIN BEGIN|name|number", default
// attribute lists per control class, attribute settings per window class). No Qt here: the same
// reader serves every program that draws windows.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kav::ui {

inline constexpr size_t kSkinFileMaxBytes = 4194304;

struct SkinSetting {
    std::string type;       // control type (informational)
    std::string control;    // control name
    std::string attribute;  // attribute name
    std::string value;
};

struct SkinDefault {
    bool shared = false;
    std::string attributes;  // name="value" pairs
};

struct SkinDef {
    std::string name;
    int number = 0;
    std::map<std::string, SkinDefault> defaults;              // by control class name
    std::map<std::string, std::vector<SkinSetting>> windows;  // by window class, file order
};

class SkinFile {
public:
    // Replaces all parsed skins with those of TEXT (UTF-8, byte-order mark allowed).
    void Load(const std::string& text);
    const SkinDef* Find(int number) const;
    const std::map<int, SkinDef>& Skins() const { return m_skins; }

private:
    std::map<int, SkinDef> m_skins;
};

// Reads FILE's bytes for the reader: false for a file above kSkinFileMaxBytes.
bool AcceptSkinBytes(const std::string& bytes, std::string* text);

// Name/value pairs of an attribute list: name="value" with "&quot;" for a double quote.
std::vector<std::pair<std::string, std::string>> ParseAttributeList(const std::string& text);

// TEXT cut to at most MAX_BYTES without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

}  // namespace kav::ui
