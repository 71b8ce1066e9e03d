// "查找结果": the left panel's search over plan and group names.
#pragma once

#include <QString>
#include <memory>

#include "records/AccountTree.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CLeftSearchWnd;
}

namespace kav::ui {

class CSearchTree;
class CSmartPricingPage;

// "查找结果": plans and groups whose name contains the left panel's search text; ticking hits narrows
// the smart pricing page's list to them.
class CLeftSearchWnd : public CWindowBase {
    Q_OBJECT
public:
    CLeftSearchWnd(QWidget* owner, CSmartPricingPage* page, const QString& text);
    ~CLeftSearchWnd() override;
    CSearchTree* Tree() const;
    const kav::LeftSearchResult& Result() const { return m_result; }

private:
    void Apply();
    std::unique_ptr<Ui::CLeftSearchWnd> m_ui;
    CSmartPricingPage* m_page;
    kav::LeftSearchResult m_result;
};

}  // namespace kav::ui
