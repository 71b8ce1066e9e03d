// A tree with three-state check boxes: a node's state follows its children and sets its descendants.
#pragma once

#include <QTreeWidget>

namespace kav::ui {

class CTriStateTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit CTriStateTree(QWidget* parent = nullptr);
    // Adds a checkable node under PARENT (top level when null) and lets FillNode fill it.
    QTreeWidgetItem* AddNode(const QString& text, QTreeWidgetItem* parent = nullptr);
    // Sets NODE's state as a click would (descendants follow, ancestors recomputed); with no node
    // every node gets STATE.
    void SetCheck(QTreeWidgetItem* node, Qt::CheckState state);

signals:
    // A node's check box was clicked and the states were propagated.
    void nodeChecked(QTreeWidgetItem* node);

protected:
    virtual void FillNode(QTreeWidgetItem*) {}

private:
    void Propagate(QTreeWidgetItem* node);
    bool m_updating = false;
};

}  // namespace kav::ui
