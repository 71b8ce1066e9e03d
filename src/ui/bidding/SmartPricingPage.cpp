#include "ui/bidding/SmartPricingPage.h"

#include <QHBoxLayout>

#include "ui/toolkit/KeywordList.h"

namespace kav::ui {

CSmartPricingPage::CSmartPricingPage(QWidget* parent) : CPageBase(parent) {
    auto* l = new QHBoxLayout(this);
    m_leftHost = new QWidget(this);
    m_leftHost->setObjectName("left_panel");
    m_list = new CXTPCustomReportControl(this);
    m_list->setObjectName("list_smartpricing_keyword");
    l->addWidget(m_leftHost);
    l->addWidget(m_list, 1);
}

CSmartPricingPage::~CSmartPricingPage() = default;

void CSmartPricingPage::ReloadList() {}

std::vector<std::string> CSmartPricingPage::CheckedIds() const { return {}; }

}  // namespace kav::ui
