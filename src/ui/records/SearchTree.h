// The left panel's search result: the plans and groups whose name holds the search text.
#pragma once

#include <string>
#include <vector>

#include "records/AccountTree.h"
#include "ui/records/TreeNodes.h"
#include "ui/toolkit/TriStateTree.h"

namespace kav::ui {

class CSearchTree : public CTriStateTree {
    Q_OBJECT
public:
    explicit CSearchTree(QWidget* parent = nullptr);
    void Fill(const kav::LeftSearchResult& result);
    void CheckedIds(std::vector<std::string>* plans, std::vector<std::string>* groups) const;
};

}  // namespace kav::ui
