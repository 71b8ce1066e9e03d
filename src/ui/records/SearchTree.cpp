/*
 * Fills the search result tree with two branches, matched plans and matched groups. Each hit node
 * is tagged with its kind and id, and the tree reads the ticked hits back as separate plan and
 * group id lists.
 */
#include "ui/records/SearchTree.h"

#include <set>

namespace kav::ui {

CSearchTree::CSearchTree(QWidget* parent) : CTriStateTree(parent) { setObjectName("tree_search"); }

// Clears first, then always adds both branches in order, even when a branch has no hits.
void CSearchTree::Fill(const kav::LeftSearchResult& r) {
    clear();
    QTreeWidgetItem* plans = AddNode(QString::fromStdString(r.PlanBranchText()));
    plans->setData(0, kNodeKindRole, 2);
    for (const auto& p : r.plans) AddIdNode(this, p, 0, plans);
    QTreeWidgetItem* groups = AddNode(QString::fromStdString(r.GroupBranchText()));
    groups->setData(0, kNodeKindRole, 2);
    for (const auto& g : r.groups) AddIdNode(this, g, 1, groups);
    expandAll();
}

// Branch nodes are never reported. A ticked child of kind 0 is a plan, and any other kind counts
// as a group. Both output lists are cleared first.
void CSearchTree::CheckedIds(std::vector<std::string>* plans, std::vector<std::string>* groups) const {
    plans->clear();
    groups->clear();
    for (int b = 0; b < topLevelItemCount(); ++b) {
        QTreeWidgetItem* branch = topLevelItem(b);
        for (int i = 0; i < branch->childCount(); ++i) {
            QTreeWidgetItem* n = branch->child(i);
            if (n->checkState(0) != Qt::Checked) continue;
            (n->data(0, kNodeKindRole).toInt() == 0 ? plans : groups)->push_back(NodeId(n));
        }
    }
}

}  // namespace kav::ui
