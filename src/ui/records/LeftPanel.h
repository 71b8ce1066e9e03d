// The left panel of the smart pricing page: the plan/group tree with its search box and the tag
// tree; ticking narrows the page's list through its logic's filter.
#pragma once

#include <QWidget>

namespace kav::ui {

class CSmartPricingPage;

class CLeftPanel : public QWidget {
    Q_OBJECT
public:
    explicit CLeftPanel(CSmartPricingPage* page, QWidget* parent = nullptr);
    // The engine has started an account: fill the trees from its database.
    void AccountStarted();

private:
    CSmartPricingPage* m_page;
};

}  // namespace kav::ui
