// Trees with three-state check boxes and lists whose items come from an item template.
#pragma once

#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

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

class CWidgetList : public QScrollArea {
    Q_OBJECT
public:
    explicit CWidgetList(QWidget* parent = nullptr);
    int Count() const;
    QWidget* ItemAt(int index) const;
    // Appends one item.
    bool AddItem();
    // Inserts N items at positions 0..N-1; false (and nothing more inserted) when one fails.
    bool AddItems(int n);
    void Clear();

protected:
    // The item template; null when it cannot be made.
    virtual QWidget* CreateItem() = 0;
    // Fills the item at INDEX; false fails the insertion.
    virtual bool FillItem(QWidget* item, int index) = 0;

private:
    bool Insert(int index);
    QWidget* m_box = nullptr;
    QVBoxLayout* m_layout = nullptr;
};

}  // namespace kav::ui
