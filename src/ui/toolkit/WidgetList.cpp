/*
 * Holds the items in a vertical layout that ends with one stretch, so layout index equals item
 * index and Count is the layout count minus that stretch. Insert asks the subclass for an item,
 * puts it in place and lets FillItem fill it; an item that fails to fill is removed and deleted.
 */
#include "ui/toolkit/WidgetList.h"

namespace kav::ui {

CWidgetList::CWidgetList(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    m_box = new QWidget;
    m_box->setObjectName("listBox");
    m_layout = new QVBoxLayout(m_box);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->addStretch(1);
    setWidget(m_box);
    // The list shows the background of its skin, not the scroll area's default fill.
    m_box->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

int CWidgetList::Count() const { return m_layout->count() - 1; }

QWidget* CWidgetList::ItemAt(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return m_layout->itemAt(index)->widget();
}

bool CWidgetList::Insert(int index) {
    QWidget* item = CreateItem();
    if (!item) return false;
    // The item is inserted before FillItem so it already sits at INDEX when it is filled.
    m_layout->insertWidget(index, item);
    if (!FillItem(item, index)) {
        m_layout->removeWidget(item);
        delete item;
        return false;
    }
    return true;
}

bool CWidgetList::AddItem() { return Insert(Count()); }

bool CWidgetList::AddItems(int n) {
    // Item i goes to position i, so the new items come before any existing ones.
    for (int i = 0; i < n; ++i)
        if (!Insert(i)) return false;
    // False for an n of zero or less.
    return n >= 1;
}

void CWidgetList::Clear() {
    // Always removes position 0, until only the stretch remains.
    while (Count() > 0) {
        QWidget* w = ItemAt(0);
        m_layout->removeWidget(w);
        delete w;
    }
}

}  // namespace kav::ui
