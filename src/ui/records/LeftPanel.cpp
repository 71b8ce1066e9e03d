#include "ui/records/LeftPanel.h"

#include <QVBoxLayout>

#include "ui/bidding/SmartPricingPage.h"

namespace kav::ui {

CLeftPanel::CLeftPanel(CSmartPricingPage* page, QWidget* parent) : QWidget(parent), m_page(page) {
    new QVBoxLayout(this);
}

void CLeftPanel::AccountStarted() {}

}  // namespace kav::ui
