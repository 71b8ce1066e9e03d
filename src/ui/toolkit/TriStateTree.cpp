/*
 * Keeps check states consistent in a tree: a change to one check box pushes that state to all
 * descendants and recomputes each ancestor from its children. Each node keeps in UserRole+7 the
 * last state the tree set. m_updating is raised while the tree changes states itself, so the
 * itemChanged handler reacts only to changes from outside.
 */
#include "ui/toolkit/TriStateTree.h"

#include <functional>

namespace kav::ui {

CTriStateTree::CTriStateTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    // Only a change of a check box starts the propagation, never a selection change.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (m_updating || column != 0) return;
        // itemChanged also fires for text and other data; comparing with the stored state tells a
        // real check change apart.
        const int last = item->data(0, Qt::UserRole + 7).toInt();
        if (last == item->checkState(0)) return;
        Propagate(item);
        emit nodeChecked(item);
    });
}

QTreeWidgetItem* CTriStateTree::AddNode(const QString& text, QTreeWidgetItem* parent) {
    // Raised so that setting the initial state is not handled as a click.
    m_updating = true;
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    node->setText(0, text);
    node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
    node->setCheckState(0, Qt::Unchecked);
    node->setData(0, Qt::UserRole + 7, int(Qt::Unchecked));
    m_updating = false;
    // FillNode runs with m_updating lowered, so any check change it makes propagates as a click
    // would.
    FillNode(node);
    return node;
}

void CTriStateTree::SetCheck(QTreeWidgetItem* node, Qt::CheckState state) {
    m_updating = true;
    if (!node) {
        // With no node, every item gets the same state, so no ancestor needs recomputing;
        // nodeChecked is not emitted.
        std::function<void(QTreeWidgetItem*)> all = [&](QTreeWidgetItem* n) {
            n->setCheckState(0, state);
            n->setData(0, Qt::UserRole + 7, int(state));
            for (int i = 0; i < n->childCount(); ++i) all(n->child(i));
        };
        for (int i = 0; i < topLevelItemCount(); ++i) all(topLevelItem(i));
        m_updating = false;
        return;
    }
    // Set while m_updating is raised so the handler stays quiet; Propagate then does the work, and
    // nodeChecked is not emitted for this call.
    node->setCheckState(0, state);
    m_updating = false;
    Propagate(node);
}

void CTriStateTree::Propagate(QTreeWidgetItem* node) {
    m_updating = true;
    // A partially checked state on the changed node is taken as Checked, so descendants always get
    // a definite state.
    const Qt::CheckState state = node->checkState(0) == Qt::PartiallyChecked ? Qt::Checked : node->checkState(0);
    node->setCheckState(0, state);
    node->setData(0, Qt::UserRole + 7, int(state));
    std::function<void(QTreeWidgetItem*)> down = [&](QTreeWidgetItem* n) {
        for (int i = 0; i < n->childCount(); ++i) {
            QTreeWidgetItem* c = n->child(i);
            c->setCheckState(0, state);
            c->setData(0, Qt::UserRole + 7, int(state));
            down(c);
        }
    };
    down(node);
    for (QTreeWidgetItem* p = node->parent(); p; p = p->parent()) {
        int on = 0, partly = 0;
        for (int i = 0; i < p->childCount(); ++i) {
            const Qt::CheckState s = p->child(i)->checkState(0);
            if (s == Qt::Checked)
                ++on;
            else if (s == Qt::PartiallyChecked)
                ++partly;
        }
        // Example: three children, two Checked and one Unchecked, give PartiallyChecked; all three
        // Checked give Checked; none checked and none partial give Unchecked. Each level uses the
        // level below it as just set.
        const Qt::CheckState ps = partly > 0              ? Qt::PartiallyChecked
                                  : on == p->childCount() ? Qt::Checked
                                  : on > 0                ? Qt::PartiallyChecked
                                                          : Qt::Unchecked;
        p->setCheckState(0, ps);
        p->setData(0, Qt::UserRole + 7, int(ps));
    }
    m_updating = false;
}

}  // namespace kav::ui
