#include "ui/report/AccountInfoPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kav::ui {

CAccountInfoPage::CAccountInfoPage(QWidget* parent) : CPageBase(parent) {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel(QStringLiteral("统计"), this), 0, Qt::AlignCenter);
}

}  // namespace kav::ui
