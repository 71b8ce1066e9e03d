// A scrolling list whose items are made from an item template, one after the other.
#pragma once

#include <QScrollArea>
#include <QVBoxLayout>

namespace kav::ui {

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
