#include "ui/main/ToolsPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kav::ui {

CToolsPage::CToolsPage(QWidget* parent) : CPageBase(parent) {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel(QStringLiteral("应用"), this), 0, Qt::AlignCenter);
}

}  // namespace kav::ui
