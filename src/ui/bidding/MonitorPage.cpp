#include "ui/bidding/MonitorPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kav::ui {

CMonitorPage::CMonitorPage(QWidget* parent) : CPageBase(parent) {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel(QStringLiteral("监控"), this), 0, Qt::AlignCenter);
}

}  // namespace kav::ui
