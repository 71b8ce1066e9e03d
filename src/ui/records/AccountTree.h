// The left panel's tree of plans with their groups; each node has a three-state check box.
#pragma once

#include <string>
#include <vector>

#include "records/AccountTree.h"
#include "ui/records/TreeNodes.h"
#include "ui/toolkit/TriStateTree.h"

namespace kav::ui {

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

}  // namespace kav::ui
