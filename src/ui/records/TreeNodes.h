// The left panel's tree nodes: their data roles, and the plan and group nodes every tree adds.
#pragma once

#include <QString>
#include <QTreeWidgetItem>
#include <string>

#include "records/AccountTree.h"
#include "ui/toolkit/TriStateTree.h"

namespace kav::ui {

// Node roles: the kind (0 plan, 1 group, 2 a branch or the root) and the id or tag.
inline constexpr int kNodeKindRole = Qt::UserRole + 1;
inline constexpr int kNodeIdRole = Qt::UserRole + 2;

inline QTreeWidgetItem* AddIdNode(CTriStateTree* tree, const kav::AccountTreeNode& n, int kind,
                                  QTreeWidgetItem* parent) {
    QTreeWidgetItem* item = tree->AddNode(QString::fromStdString(n.text), parent);
    item->setData(0, kNodeKindRole, kind);
    item->setData(0, kNodeIdRole, QString::fromStdString(n.id));
    item->setToolTip(0, QString::fromStdString(n.text));
    return item;
}

inline std::string NodeId(const QTreeWidgetItem* item) { return item->data(0, kNodeIdRole).toString().toStdString(); }

}  // namespace kav::ui
