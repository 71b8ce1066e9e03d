// Skins in the running program: the four skin files from the resources, the current skin, and how a
// window applies one (attributes of named controls become style sheets, properties or fonts).
#pragma once

#include <QColor>
#include <QFont>
#include <QMap>
#include <QObject>
#include <QString>
#include <QWidget>

#include "ui/toolkit/SkinFile.h"

namespace kav::ui {

// Registers the skin files and images of the program's resources (once, before any window).
void InitResources();

// Font table of a skin ("Font" default list: f0="12", f1="12 bold", ...).
struct FontSpec {
    int pixelSize = 12;
    bool bold = false;
};
using FontTable = QMap<int, FontSpec>;

class SkinManager : public QObject {
    Q_OBJECT
public:
    static SkinManager& Instance();

    // Loads the skin file of SKIN (skin.cfg for 0 and any unknown value) unless that file is the one
    // loaded last. False when the file is missing or too large.
    bool Load(int skin);
    // Reads a skin file's text from the program's resources ("" when missing or too large).
    static std::string ReadSkinResource(const QString& fileName);

    int Current() const { return m_current; }
    // Makes SKIN current: loads its file and tells every window (skinChanged).
    void Switch(int skin);
    const SkinDef* Def() const;
    FontTable Fonts() const;
    // Colour of attribute ATTR of CONTROL in window class WND under the current skin (invalid when
    // not set).
    QColor Color(const QString& wnd, const QString& control, const QString& attr) const;

    // Applies the current skin to WINDOW, whose settings section is WND_CLASS.
    void Apply(QWidget* window, const QString& wndClass) const;

signals:
    void skinChanged(int skin);

private:
    SkinManager() = default;
    SkinFile m_file;
    QString m_loadedName;
    int m_current = 0;
};

// "#AARRGGBB" or "#RRGGBB" to a colour (alpha kept).
QColor ParseSkinColor(const QString& text);

// Toolkit markup to Qt rich text: "<f N>…</f>" font N of FONTS, "<c #RRGGBB>…</c>" colour,
// "<b>", "<u>", "<n>" line break; other text is escaped.
QString MarkupToHtml(const QString& markup, const FontTable& fonts);

}  // namespace kav::ui
