// The left panel of the smart pricing page: the plan/group tree with its search box and the tag
// tree; ticking narrows the page's list through its logic's filter.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "ui/records/AccountTree.h"
#include "ui/records/LeftSearchWnd.h"
#include "ui/records/WordTagTree.h"

namespace Ui {
class CLeftPanel;
}

namespace kav::ui {

class CSmartPricingPage;

class CLeftPanel : public QWidget {
    Q_OBJECT
public:
    explicit CLeftPanel(CSmartPricingPage* page, QWidget* parent = nullptr);
    ~CLeftPanel() override;
    // The engine has started an account: fill the trees from its database.
    void AccountStarted();
    // Fills both trees again (a download ended, tags changed); ticks that still apply stay.
    void Reload();
    // The tree shown in `tab_left` rebuilds its part of the filter and the page's list reloads.
    void ApplyShownTree();
    // The search box's start: a window with the hits, unless the text is empty or the hint.
    CLeftSearchWnd* StartSearch();
    // Shows the plan tree (0) or the tag tree (1).
    void ShowTree(int index);

    CAccountTree* AccountTree() const;
    CWordTagTree* TagTree() const;
    CLeftSearchWnd* SearchWnd() const { return m_search; }

private:
    void ApplyAccountTree();
    void ApplyTagTree();
    void TagMenu(const QPoint& pos);

    std::unique_ptr<Ui::CLeftPanel> m_ui;
    CSmartPricingPage* m_page;
    QPointer<CLeftSearchWnd> m_search;
};

}  // namespace kav::ui
