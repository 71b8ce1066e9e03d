// The trees of the left panel: plans with their groups, the search result of plans and groups,
// and the keyword tags. Every node has a three-state check box; the ticked nodes give the id and
// tag lists of the smart pricing page's filter.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/AccountTree.h"
#include "ui/toolkit/TriStateTree.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CLeftSearchWnd;
}

namespace kav::ui {

class CSmartPricingPage;

// Node roles: the kind (0 plan, 1 group, 2 a branch or the root) and the id or tag.
inline constexpr int kNodeKindRole = Qt::UserRole + 1;
inline constexpr int kNodeIdRole = Qt::UserRole + 2;

class CAccountTree : public CTriStateTree {
    Q_OBJECT
public:
    explicit CAccountTree(QWidget* parent = nullptr);
    // Fills the tree from the account database; ticks of plans and groups still present stay.
    bool Load(const std::string& dbPath);
    // Ticked plans (whole plans) and ticked groups of plans that are only partly ticked.
    void CheckedIds(std::vector<std::string>* plans, std::vector<std::string>* groups) const;
    QTreeWidgetItem* FindNode(int kind, const std::string& id) const;
};

class CWordTagTree : public CTriStateTree {
    Q_OBJECT
public:
    explicit CWordTagTree(QWidget* parent = nullptr);
    // The root "所有分组" and one node per known tag; ticked tags still known stay ticked.
    bool Load(const std::string& dbPath);
    std::vector<std::string> CheckedTags() const;
    QTreeWidgetItem* Root() const { return topLevelItemCount() ? topLevelItem(0) : nullptr; }
    QTreeWidgetItem* FindTag(const std::string& tag) const;
};

class CSearchTree : public CTriStateTree {
    Q_OBJECT
public:
    explicit CSearchTree(QWidget* parent = nullptr);
    void Fill(const kav::LeftSearchResult& result);
    void CheckedIds(std::vector<std::string>* plans, std::vector<std::string>* groups) const;
};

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
