#include "ui/records/PriceRecordPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kav::ui {

CPriceRecordPage::CPriceRecordPage(QWidget* parent) : CPageBase(parent) {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel(QStringLiteral("记录"), this), 0, Qt::AlignCenter);
}

}  // namespace kav::ui
