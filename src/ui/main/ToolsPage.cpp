/*
 * Builds the tools page: a title, a subtitle, a scrolling grid of product cards and a label shown
 * when the list is empty. The constructor lays out these fixed parts and then hands LoadEntries
 * the list read from the program's resources. LoadEntries parses the JSON with the website setting
 * and rebuilds the grid, three cards to a row. Each card's open button passes its entry id to
 * OpenEntry, which finds the entry, checks its link once more and hands it to m_opener. The
 * outcome is reported through statusTip. m_opener calls ::OpenUrl until SetUrlOpener replaces it.
 */
#include "ui/main/ToolsPage.h"

#include <QFile>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/Settings.h"
#include "common/Utils.h"

namespace kav::ui {

namespace {

// Card N goes to row N / 3, column N % 3; for example, card 4 lands in row 1, column 1.
constexpr int kColumns = 3;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Returns a copy of BASE with the pixel size set and made bold; BASE itself is unchanged.
QFont Bold(const QFont& base, int pixels) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setBold(true);
    return f;
}

}  // namespace

// Returns an empty string when the resource cannot be opened; LoadEntries then handles that text
// like any other.
std::string CToolsPage::ResourceList() {
    QFile f(":/skin/tools.json");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

CToolsPage::CToolsPage(QWidget* parent)
    : CPageBase(parent), m_opener([](const std::string& url) { return ::OpenUrl(url); }) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 18, 24, 12);
    outer->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("Kavelo 系列产品"), this);
    title->setObjectName("label_tools_title");
    title->setFont(Bold(font(), 16));
    outer->addWidget(title);
    auto* sub = new QLabel(QStringLiteral("同一团队出品的推广工具，点击“打开”在浏览器中查看介绍和下载。"), this);
    sub->setObjectName("label_tools_sub");
    outer->addWidget(sub);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("scroll_tools");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The cards lie on the page's own background, whatever the skin.
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    body->setObjectName("layout_tools");
    m_grid = new QGridLayout(body);
    m_grid->setContentsMargins(0, 12, 0, 0);
    m_grid->setHorizontalSpacing(14);
    m_grid->setVerticalSpacing(14);
    scroll->setWidget(body);
    body->setAutoFillBackground(false);  // setWidget() turns it on
    outer->addWidget(scroll, 1);
    // Kept hidden until LoadEntries knows whether the list is empty.
    m_empty = new QLabel(QStringLiteral("暂无可用的应用"), this);
    m_empty->setObjectName("label_tools_empty");
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->hide();
    outer->addWidget(m_empty);

    LoadEntries(ResourceList());
}

// When parsing fails, the list is emptied and the error text is dropped. The page then shows the
// empty label rather than a partial grid.
void CToolsPage::LoadEntries(const std::string& json) {
    std::string error;
    if (!kav::ParseToolEntries(json, kav::Settings::Instance().Str("website_url"), &m_entries, &error))
        m_entries.clear();
    // takeAt(0) is repeated until the layout is empty, removing every card of the previous load.
    // Deleting a card also deletes its labels and button.
    while (QLayoutItem* item = m_grid->takeAt(0)) {
        delete item->widget();  // never called from a card's own button
        delete item;
    }
    int index = 0;
    for (const kav::ToolEntry& e : m_entries) {
        // Cards share their control names: one skin line styles them all.
        auto* card = new QFrame(m_grid->parentWidget());
        card->setObjectName("tool_item");
        card->setProperty("toolId", Q(e.id));
        card->setMinimumHeight(96);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(12);
        auto* icon = new QLabel(Q(e.badge), card);
        icon->setObjectName("label_tool_icon");
        icon->setFixedSize(48, 48);
        icon->setAlignment(Qt::AlignCenter);
        // The icon's colour belongs to the product, not to the skin.
        icon->setStyleSheet(QStringLiteral("QLabel{background:%1;color:#FFFFFF;border-radius:8px;font-size:22px;"
                                           "font-weight:bold;}")
                                .arg(Q(e.color)));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* name = new QLabel(Q(e.name), card);
        name->setObjectName("label_tool_name");
        name->setFont(Bold(font(), 14));
        auto* desc = new QLabel(Q(e.description), card);
        desc->setObjectName("label_tool_desc");
        desc->setWordWrap(true);
        texts->addWidget(name);
        texts->addWidget(desc);
        texts->addStretch(1);
        row->addLayout(texts, 1);
        auto* open = new QPushButton(QStringLiteral("打开"), card);
        open->setObjectName("btn_tool_open");
        open->setProperty("toolId", Q(e.id));
        open->setFixedSize(64, 28);
        open->setCursor(Qt::PointingHandCursor);
        open->setEnabled(!e.url.empty());
        open->setToolTip(e.url.empty() ? QStringLiteral("链接无效") : Q(e.url));
        // The button keeps only the id, so a click looks the entry up in the current m_entries at
        // that moment.
        const QString id = Q(e.id);
        connect(open, &QPushButton::clicked, this, [this, id] { OpenEntry(id); });
        row->addWidget(open, 0, Qt::AlignVCenter);
        m_grid->addWidget(card, index / kColumns, index % kColumns);
        ++index;
    }
    // All three columns get equal width. The stretch row below the last row pushes the cards to
    // the top. For example, 4 cards fill rows 0 and 1 and the stretch goes on row 2; with 0 cards
    // it goes on row 1.
    for (int c = 0; c < kColumns; ++c) m_grid->setColumnStretch(c, 1);
    m_grid->setRowStretch(index / kColumns + 1, 1);
    m_empty->setVisible(m_entries.empty());
}

// Only the first entry with a matching id is used. The result is false when no entry matches, when
// its link is not a web address, or when no opener is set; otherwise it is whatever the opener
// returns.
bool CToolsPage::OpenEntry(const QString& id) {
    for (const kav::ToolEntry& e : m_entries) {
        if (Q(e.id) != id) continue;
        // Checked again here: whatever the list says, only a web address reaches the browser.
        if (!kav::IsWebAddress(e.url) || !m_opener) return false;
        const bool ok = m_opener(e.url);
        emit statusTip(ok ? QStringLiteral("已在浏览器中打开：%1").arg(Q(e.name))
                          : QStringLiteral("无法打开浏览器：%1").arg(Q(e.url)));
        return ok;
    }
    return false;
}

}  // namespace kav::ui
