/*
 * Loads skin definitions from compiled-in resources and turns them into Qt looks. SkinManager
 * keeps one parsed skin file and the current skin number. Def picks that skin's definition, or the
 * file's first one, and Fonts, Color and Apply all read through it. Apply turns a window class's
 * control settings into per-widget style sheets or properties, and the scroll-bar defaults into
 * scroll-bar sheets. MarkupToHtml turns the skin's small tag language into HTML. When Def finds
 * nothing, each reader returns defaults or empty values.
 */
#include "ui/toolkit/Skin.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFile>
#include <QScrollBar>

#include "app/AppConfig.h"

// Outside any namespace: the resource initialiser is a global function.
static void InitSkinResources() { Q_INIT_RESOURCE(skin); }

namespace kav::ui {

void InitResources() { InitSkinResources(); }

SkinManager& SkinManager::Instance() {
    static SkinManager* manager = new SkinManager;  // lives as long as the program
    return *manager;
}

// Every failure yields an empty string: a missing file, one over kSkinFileMaxBytes, or bytes
// AcceptSkinBytes rejects. Load treats empty as failure, so an empty file fails too.
std::string SkinManager::ReadSkinResource(const QString& fileName) {
    QFile f(":/skin/" + fileName);
    if (!f.open(QIODevice::ReadOnly)) return {};
    if (f.size() > static_cast<qint64>(kSkinFileMaxBytes)) return {};
    QByteArray bytes = f.readAll();
    std::string text;
    if (!AcceptSkinBytes(bytes.toStdString(), &text)) return {};
    return text;
}

bool SkinManager::Load(int skin) {
    const QString name = QString::fromUtf8(kav::SkinFileName(skin));
    // The same file name as the loaded one returns true without re-reading, so skin numbers
    // sharing a file share one parse. A failed load keeps the earlier file and name.
    if (name == m_loadedName) return true;
    std::string text = ReadSkinResource(name);
    if (text.empty()) return false;
    m_file.Load(text);
    m_loadedName = name;
    return true;
}

void SkinManager::Switch(int skin) {
    // Numbers outside 0–3 become 0. The signal fires even if Load fails, with m_current already
    // changed.
    if (skin < 0 || skin > 3) skin = 0;
    m_current = skin;
    Load(skin);
    emit skinChanged(skin);
}

const SkinDef* SkinManager::Def() const {
    const SkinDef* d = m_file.Find(m_current);
    // Falls back to the file's first skin in the order Skins() iterates.
    if (!d && !m_file.Skins().empty()) d = &m_file.Skins().begin()->second;
    return d;
}

FontTable SkinManager::Fonts() const {
    FontTable table;
    // Defaults: size 12 for 0–2, 13 for 3–7, bold for 1 and 3. A skin "Font" entry named f<n> then
    // replaces entry n wholly. "14 bold" gives size 14, bold; "14" alone gives size 14, not bold,
    // even for index 1.
    for (int i = 0; i < 8; ++i) table[i] = FontSpec{12 + (i >= 3 ? 1 : 0), i == 1 || i == 3};
    const SkinDef* d = Def();
    if (!d) return table;
    auto it = d->defaults.find("Font");
    if (it == d->defaults.end()) return table;
    for (const auto& [name, value] : ParseAttributeList(it->second.attributes)) {
        if (name.size() < 2 || name[0] != 'f') continue;
        int index = std::atoi(name.c_str() + 1);
        QStringList parts = QString::fromStdString(value).split(' ', Qt::SkipEmptyParts);
        FontSpec spec;
        if (!parts.isEmpty()) spec.pixelSize = parts[0].toInt();
        spec.bold = parts.contains("bold");
        table[index] = spec;
    }
    return table;
}

QColor ParseSkinColor(const QString& text) {
    QString t = text.trimmed();
    // Without "#", the text goes to QColor's own parsing. With it, 8 hex digits are alpha then
    // RGB, so "#80FF0000" is red at alpha 128, and 6 digits are RGB. Any other length, or non-hex
    // digits, gives an invalid colour.
    if (!t.startsWith('#')) return QColor(t);
    t = t.mid(1);
    bool ok = false;
    uint v = t.toUInt(&ok, 16);
    if (!ok) return {};
    if (t.size() == 8) return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, (v >> 24) & 0xFF);
    if (t.size() == 6) return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return {};
}

QColor SkinManager::Color(const QString& wnd, const QString& control, const QString& attr) const {
    const SkinDef* d = Def();
    if (!d) return {};
    auto it = d->windows.find(wnd.toStdString());
    if (it == d->windows.end()) return {};
    QColor found;
    // No break, so the last matching setting wins. A missing window, control or attribute leaves
    // the colour invalid.
    for (const SkinSetting& s : it->second) {
        if (QString::fromStdString(s.control) == control && QString::fromStdString(s.attribute) == attr)
            found = ParseSkinColor(QString::fromStdString(s.value));
    }
    return found;
}

namespace {

QString Css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The scroll bar look of a "VScrollBar"/"HScrollBar" default list.
QString ScrollBarSheet(const std::string& attrs, bool vertical) {
    // Defaults are replaced per attribute. The handle radius is half the width, so width 10 gives
    // 5. The arrow buttons are sized to zero.
    QString width = "10", bk = "transparent", thumb = "#c0c0c0", hot = "#a0a0a0";
    for (const auto& [n, v] : ParseAttributeList(attrs)) {
        QString value = QString::fromStdString(v);
        if (n == "width")
            width = value;
        else if (n == "bkcolor")
            bk = Css(ParseSkinColor(value));
        else if (n == "thumbcolor")
            thumb = Css(ParseSkinColor(value));
        else if (n == "thumbhotcolor")
            hot = Css(ParseSkinColor(value));
    }
    const QString o = vertical ? "vertical" : "horizontal";
    const QString dim = vertical ? "width" : "height";
    const QString min = vertical ? "min-height" : "min-width";
    return QStringLiteral(
               "QScrollBar:%1{background:%2;%3:%4px;margin:0;border:none;}"
               "QScrollBar::handle:%1{background:%5;border-radius:%6px;%7:24px;}"
               "QScrollBar::handle:%1:hover{background:%8;}"
               "QScrollBar::add-line:%1,QScrollBar::sub-line:%1{%3:0;height:0;width:0;border:none;}"
               "QScrollBar::add-page:%1,QScrollBar::sub-page:%1{background:none;}")
        .arg(o, bk, dim, width, thumb)
        .arg(width.toInt() / 2)
        .arg(min, hot);
}

// Rules gathered per pseudo-state and joined later into one sheet per widget.
struct ControlStyle {
    QStringList base, hover, pressed, checked, disabled;
    QColor bk;                // the background of the enabled control, when the skin gives one
    bool disabledBk = false;  // the skin gives the disabled background itself
};

// A disabled button's own look where the skin gives none: a greyed background of the same
// lightness family and a text that stays readable on it, so that enabled and disabled differ at a
// glance and a disabled caption can still be read.
void DeriveDisabledLook(ControlStyle& cs) {
    float h = 0, s = 0, l = 0;
    // A grey's hue is -1. The background's lightness picks one of three bands; white at lightness
    // 1.0 takes the last, with lightness 0.95 and saturation at most 0.20.
    cs.bk.getHslF(&h, &s, &l);
    if (h < 0) h = 0.58f;  // a grey has no hue: a cool grey
    QColor bk, text;
    if (l < 0.35f) {  // a dark skin's button
        bk = QColor::fromHslF(h, std::min(s, 0.10f), std::min(1.0f, l + 0.06f));
        text = QColor(0x8A, 0x93, 0x9C);
    } else if (l < 0.80f) {  // a coloured or mid-grey (call to action) button: light, dark caption
        bk = QColor::fromHslF(h, std::min(s, 0.16f), 0.84f);
        text = QColor(0x46, 0x52, 0x5F);
    } else {  // a white or light button
        bk = QColor::fromHslF(h, std::min(s, 0.20f), std::max(0.0f, l - 0.05f));
        text = QColor(0x6E, 0x78, 0x84);
    }
    cs.disabled << "background-color:" + bk.name() << "color:" + text.name();
}

}  // namespace

// Widgets this window styled before are cleared first, so a skin without settings for them drops
// the old look. This clearing happens even when the window class has no section. Each setting in
// the window class's section goes to every same-named widget in this window, the window itself
// first when its name matches. Property settings are assigned at once. Style settings collect per
// widget and become one sheet each, in first-seen order.
void SkinManager::Apply(QWidget* window, const QString& wndClass) const {
    const SkinDef* d = Def();
    if (!d || !window) return;
    // Controls styled under the previous skin start clean.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Comparing window() skips widgets inside other top-level windows parented here.
        if (w->window() == window && w->property("kavSkinned").toBool()) {
            w->setStyleSheet(QString());
            w->setProperty("kavSkinned", false);
        }
    }
    QString vbar, hbar;
    if (auto it = d->defaults.find("VScrollBar"); it != d->defaults.end())
        vbar = ScrollBarSheet(it->second.attributes, true);
    if (auto it = d->defaults.find("HScrollBar"); it != d->defaults.end())
        hbar = ScrollBarSheet(it->second.attributes, false);

    const FontTable fonts = Fonts();
    auto sec = d->windows.find(wndClass.toStdString());
    if (sec == d->windows.end()) return;
    QMap<QWidget*, ControlStyle> styles;
    QList<QWidget*> order;
    auto ApplyOne = [&](QWidget* w, const SkinSetting& s) {
        const QString attr = QString::fromStdString(s.attribute);
        const QString value = QString::fromStdString(s.value);
        // The value is unused. A scroll area gets both sheets and a scroll bar the one for its
        // orientation; a sheet is empty when the skin has no default for it.
        if (attr == "ScrollBar") {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                area->verticalScrollBar()->setStyleSheet(vbar);
                area->horizontalScrollBar()->setStyleSheet(hbar);
            } else if (auto* bar = qobject_cast<QScrollBar*>(w)) {
                bar->setStyleSheet(bar->orientation() == Qt::Vertical ? vbar : hbar);
            }
            return;
        }
        // Our controls with a property of that name take the value as it is (list colours, images);
        // QWidget's own properties ("font") are skin attributes, not values to assign.
        const QByteArray propName = attr.toUtf8();
        // Properties declared by QWidget and its bases index below QWidget's count, so any
        // property a subclass declares is assigned as text. An unknown name gives -1 and falls
        // through to the style rules.
        if (w->metaObject()->indexOfProperty(propName.constData()) >= QWidget::staticMetaObject.propertyCount()) {
            w->setProperty(propName.constData(), value);
            return;
        }
        if (!styles.contains(w)) order << w;
        ControlStyle& cs = styles[w];
        // "#" values become rgba(...); anything else is used verbatim.
        const QString color = value.startsWith('#') ? Css(ParseSkinColor(value)) : value;
        if (attr == "bkcolor") {
            cs.base << "background-color:" + color;
            // Only a "#" background is kept for deriving the disabled look.
            if (value.startsWith('#')) cs.bk = ParseSkinColor(value);
        } else if (attr == "disabledbkcolor") {
            cs.disabled << "background-color:" + color;
            cs.disabledBk = true;
        } else if (attr == "textcolor")
            cs.base << "color:" + color;
        else if (attr == "bordercolor")
            cs.base << "border:1px solid " + color;
        else if (attr == "borderround")
            cs.base << "border-radius:" + value + "px";
        else if (attr == "hotbkcolor")
            cs.hover << "background-color:" + color;
        else if (attr == "hottextcolor")
            cs.hover << "color:" + color;
        else if (attr == "pushedbkcolor")
            cs.pressed << "background-color:" + color;
        else if (attr == "selectedbkcolor")
            cs.checked << "background-color:" + color;
        else if (attr == "selectedtextcolor")
            cs.checked << "color:" + color;
        else if (attr == "disabledtextcolor")
            cs.disabled << "color:" + color;
        else if (attr == "bkimage")
            cs.base << "image:url(:/skin/" + value + ")";
        else if (attr == "font") {
            // value() gives a default FontSpec for an index the table lacks.
            const FontSpec f = fonts.value(value.toInt());
            cs.base << QStringLiteral("font-size:%1px").arg(f.pixelSize);
            if (f.bold) cs.base << "font-weight:bold";
        } else if (attr == "padding") {
            QStringList p = value.split(',');
            // The skin order is left, top, right, bottom, but CSS wants top, right, bottom, left.
            // "1,2,3,4" becomes padding:2px 3px 4px 1px.
            if (p.size() == 4) cs.base << QStringLiteral("padding:%1px %2px %3px %4px").arg(p[1], p[2], p[3], p[0]);
        }
    };
    for (const SkinSetting& s : sec->second) {
        const QString name = QString::fromStdString(s.control);
        // Finds every descendant with that object name, so repeated template items all get the
        // setting.
        QList<QWidget*> targets = window->findChildren<QWidget*>(name);
        if (window->objectName() == name) targets.prepend(window);
        // A control this window does not have is skipped; template items share one name.
        for (QWidget* w : targets)
            if (w->window() == window) ApplyOne(w, s);
    }
    for (QWidget* w : order) {
        ControlStyle& cs = styles[w];
        // A look is derived only for buttons with a visible "#" background and no disabled
        // background from the skin.
        if (qobject_cast<QAbstractButton*>(w) && cs.bk.isValid() && cs.bk.alpha() > 0 && !cs.disabledBk)
            DeriveDisabledLook(cs);
        // An object-name selector keeps the rules on this widget instead of every descendant of
        // its type.
        const QString sel = "#" + w->objectName();
        QString sheet;
        auto block = [&](const QString& state, const QStringList& rules) {
            if (!rules.isEmpty()) sheet += sel + state + "{" + rules.join(';') + ";}";
        };
        block("", cs.base);
        block(":hover", cs.hover);
        block(":pressed", cs.pressed);
        block(":checked", cs.checked);
        block(":disabled", cs.disabled);
        w->setStyleSheet(sheet);
        w->setProperty("kavSkinned", true);
    }
    window->update();
}

// Walks the text once. A "<" with a later ">" whose trimmed tag is known becomes HTML, and
// anything else is escaped as text. Tags are not balanced. "<f 4>a<b</f>" yields a span for font
// 4, then "a", then "&lt;b", then "</span>": the "<" before b finds the ">" of "</f>", and "b</f"
// is unknown.
QString MarkupToHtml(const QString& markup, const FontTable& fonts) {
    QString out;
    int i = 0;
    const int n = markup.size();
    while (i < n) {
        const QChar c = markup[i];
        if (c == '<') {
            int end = markup.indexOf('>', i);
            if (end > i) {
                const QString tag = markup.mid(i + 1, end - i - 1).trimmed();
                bool known = true;
                if (tag.startsWith("f ") || tag == "f") {
                    // A bare "f" reads index 0.
                    const FontSpec f = fonts.value(tag.mid(1).trimmed().toInt(), FontSpec{});
                    out += QStringLiteral("<span style=\"font-size:%1px;%2\">")
                               .arg(f.pixelSize)
                               .arg(f.bold ? "font-weight:bold;" : "");
                } else if (tag.startsWith("c ")) {
                    // Colours come with or without "#" ("<c FDF98C>").
                    QString spec = tag.mid(2).trimmed();
                    // Only 6- or 8-character specs get the "#". Other specs, such as colour names,
                    // go to ParseSkinColor as written.
                    if (!spec.startsWith('#') && (spec.size() == 6 || spec.size() == 8)) spec.prepend('#');
                    const QColor col = ParseSkinColor(spec);
                    out += QStringLiteral("<span style=\"color:%1;\">").arg(col.name());
                } else if (tag == "b") {
                    out += "<b>";
                } else if (tag == "u") {
                    out += "<u>";
                } else if (tag == "n") {
                    out += "<br/>";
                } else if (tag == "/f" || tag == "/c") {
                    out += "</span>";
                } else if (tag == "/b") {
                    out += "</b>";
                } else if (tag == "/u") {
                    out += "</u>";
                } else {
                    known = false;
                }
                // An unknown tag leaves i on the "<", so it is escaped below and the tag's text
                // passes through as plain text.
                if (known) {
                    i = end + 1;
                    continue;
                }
            }
        }
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '\n')
            out += "<br/>";
        else
            out += c;
        ++i;
    }
    return out;
}

}  // namespace kav::ui
