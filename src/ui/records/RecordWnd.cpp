/*
 * Builds parts shared by the records windows: a fixed-height caption band with a stretching title
 * label and a flat close button, and buttons of a standard minimum height.
 */
#include "ui/records/RecordWnd.h"

#include "ui/toolkit/WndBase.h"

namespace kav::ui {

// The title label and close button are only created and named here, not connected or given text.
// Returns the caption widget.
QWidget* AddCaption(QBoxLayout* root, QWidget* window) {
    auto* caption = new QWidget(window);
    caption->setObjectName("caption");
    caption->setAttribute(Qt::WA_StyledBackground, true);
    caption->setFixedHeight(kCaptionHeight);
    auto* l = new QHBoxLayout(caption);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* title = new QLabel(caption);
    title->setObjectName("titlewnd");
    l->addWidget(title, 1);
    auto* close = new QPushButton(QStringLiteral("✕"), caption);
    close->setObjectName("closebtn");
    close->setFixedSize(34, kCaptionHeight);
    close->setFocusPolicy(Qt::NoFocus);
    close->setFlat(true);
    close->setToolTip(QStringLiteral("关闭"));
    l->addWidget(close);
    root->addWidget(caption);
    return caption;
}

// The minimum height is always 28; only the minimum width can be chosen.
QPushButton* MakeButton(const char* name, const QString& text, QWidget* parent, int minWidth) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setMinimumSize(minWidth, 28);
    return b;
}

}  // namespace kav::ui
