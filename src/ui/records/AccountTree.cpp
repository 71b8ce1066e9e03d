/*
 * Fills and reads a two-level tree: plans at the top and their groups as children, each with a
 * three-state check box. Load reads the plans from the account database and notes which plans and
 * groups were ticked. It then clears the tree, rebuilds it and ticks again the nodes whose ids are
 * still present. CheckedIds reads the ticks back as whole plans plus single groups. FindNode looks
 * a node up by kind and id.
 */
#include "ui/records/AccountTree.h"

#include <set>

#include "app/MainEngine.h"

namespace kav::ui {

CAccountTree::CAccountTree(QWidget* parent) : CTriStateTree(parent) { setObjectName("tree_account_smart"); }

// A database exception returns false before clear(), so the tree and its ticks stay as they were.
bool CAccountTree::Load(const std::string& dbPath) {
    std::vector<kav::AccountTreePlan> plans;
    try {
        plans = kav::LoadAccountTree(dbPath);
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    std::set<std::string> plansOn, groupsOn;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* p = topLevelItem(i);
        if (p->checkState(0) == Qt::Checked) plansOn.insert(NodeId(p));
        for (int j = 0; j < p->childCount(); ++j)
            if (p->child(j)->checkState(0) == Qt::Checked) groupsOn.insert(NodeId(p->child(j)));
    }
    clear();
    for (const auto& p : plans) {
        QTreeWidgetItem* planNode = AddIdNode(this, p.plan, 0, nullptr);
        for (const auto& g : p.groups) AddIdNode(this, g, 1, planNode);
    }
    // Ticks come back as they were; a plan's state follows from its groups.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* p = topLevelItem(i);
        // A plan that was fully ticked is ticked as a whole, and its groups are not visited.
        if (plansOn.count(NodeId(p))) {
            SetCheck(p, Qt::Checked);
            continue;
        }
        for (int j = 0; j < p->childCount(); ++j)
            if (groupsOn.count(NodeId(p->child(j)))) SetCheck(p->child(j), Qt::Checked);
    }
    return true;
}

// A fully ticked plan reports only its own id, none of its groups. An unticked plan reports
// nothing. Only a partly ticked plan lists its ticked groups.
void CAccountTree::CheckedIds(std::vector<std::string>* plans, std::vector<std::string>* groups) const {
    plans->clear();
    groups->clear();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* p = topLevelItem(i);
        if (p->checkState(0) == Qt::Checked) {
            plans->push_back(NodeId(p));
        } else if (p->checkState(0) == Qt::PartiallyChecked) {
            for (int j = 0; j < p->childCount(); ++j)
                if (p->child(j)->checkState(0) == Qt::Checked) groups->push_back(NodeId(p->child(j)));
        }
    }
}

// Kind 0 searches plans and kind 1 searches groups under every plan; the first match wins. Any
// other kind, or an unknown id, gives null.
QTreeWidgetItem* CAccountTree::FindNode(int kind, const std::string& id) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* p = topLevelItem(i);
        if (kind == 0 && NodeId(p) == id) return p;
        if (kind == 1)
            for (int j = 0; j < p->childCount(); ++j)
                if (NodeId(p->child(j)) == id) return p->child(j);
    }
    return nullptr;
}

}  // namespace kav::ui
