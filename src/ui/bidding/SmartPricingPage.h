// The smart pricing page "竞价": the keywords that are not monitored, smart bidding and the commands
// on the ticked keywords. The left panel (plan/group tree, tag tree) sits in LeftPanelHost().
#pragma once

#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "ui/main/PageBase.h"

namespace kav::ui {

class CXTPCustomReportControl;

class CSmartPricingPage : public CPageBase {
    Q_OBJECT
public:
    explicit CSmartPricingPage(QWidget* parent = nullptr);
    ~CSmartPricingPage() override;

    kav::CSmartLogic& Logic() { return m_logic; }
    // Loads the list again with the logic's current filter and sort.
    void ReloadList();
    // Ids of the ticked keywords, in row order.
    std::vector<std::string> CheckedIds() const;
    // The empty widget on the page's left that the left panel fills.
    QWidget* LeftPanelHost() const { return m_leftHost; }
    CXTPCustomReportControl* List() const { return m_list; }

private:
    kav::CSmartLogic m_logic;
    QWidget* m_leftHost = nullptr;
    CXTPCustomReportControl* m_list = nullptr;
};

}  // namespace kav::ui
