// The left panel's tree of keyword tags under the root "所有分组".
#pragma once

#include <string>
#include <vector>

#include "ui/records/TreeNodes.h"
#include "ui/toolkit/TriStateTree.h"

namespace kav::ui {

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

}  // namespace kav::ui
