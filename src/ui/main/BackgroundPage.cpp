#include "ui/main/BackgroundPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kav::ui {

CBackgroundPage::CBackgroundPage(QWidget* parent) : CPageBase(parent) {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel(QStringLiteral("点睛"), this), 0, Qt::AlignCenter);
}

}  // namespace kav::ui
