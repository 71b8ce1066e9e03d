#include "ui/bidding/SmartPricingPage.h"

#include <QHBoxLayout>

#include "app/MainEngine.h"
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

void CSmartPricingPage::ReloadList() {
    m_logic.Load(CMainEngine::Instance().AccountDbPath());
    m_list->SetRowCount(m_logic.RowCount());
}

std::vector<std::string> CSmartPricingPage::CheckedIds() const {
    std::vector<uint8_t> checks(static_cast<size_t>(m_logic.RowCount()));
    for (int row : m_list->CheckedRows())
        if (row < static_cast<int>(checks.size())) checks[static_cast<size_t>(row)] = 1;
    return m_logic.CheckedIds(checks);
}

}  // namespace kav::ui
