/*
 * Filters the choice window's plan list by the search text, shows the matches under one counting
 * root, and hands the ticked ids back when it closes. The search runs 100 ms after construction.
 * Losing activation after having been active closes the window, and done emits closedWithTicks
 * once, before the base class closes it.
 */
#include "ui/bidding/SyncSearchWnd.h"

#include <QTimer>
#include <QTreeWidgetItem>

#include "sync/SyncChoice.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/toolkit/TriStateTree.h"
#include "ui_syncacc_search_wnd.h"

namespace kav::ui {

namespace {

// The search root carries this tag and no plan id, so TickedIds skips it.
constexpr int kSearchRootTag = 10204;

}  // namespace

CSyncSearchWnd::CSyncSearchWnd(CSyncAccountWnd* owner, const QString& text)
    : CWindowBase("CSyncAccSearchWnd", owner),
      m_ui(std::make_unique<Ui::CSyncSearchWnd>()),
      m_owner(owner),
      m_text(text) {
    m_ui->setupUi(this);
    InitBase();
    SetCaption(kSyncSearchCaption);
    QTimer::singleShot(100, this, &CSyncSearchWnd::RunSearch);
}

CSyncSearchWnd::~CSyncSearchWnd() = default;

void CSyncSearchWnd::RunSearch() {
    CTriStateTree* tree = m_ui->syncacc_tree_search;
    tree->clear();
    // The owner is a guarded pointer: once the choice window is gone, the tree stays empty.
    if (m_text.isEmpty() || !m_owner) return;
    const auto plans = kav::FilterSyncPlans(m_owner->Plans(), m_text.toStdString());
    if (plans.empty()) return;
    QTreeWidgetItem* root = tree->AddNode("推广计划");
    root->setData(0, kSyncTagRole, kSearchRootTag);
    FillSyncPlanNodes(tree, root, plans);
    // Three matches give "推广计划（共3条）".
    root->setText(0, QStringLiteral("推广计划（共%1条）").arg(root->childCount()));
    root->setExpanded(true);
}

QStringList CSyncSearchWnd::TickedIds() const {
    QStringList ids;
    for (QTreeWidgetItemIterator it(m_ui->syncacc_tree_search); *it; ++it) {
        const QString id = (*it)->data(0, kSyncPlanIdRole).toString();
        if ((*it)->checkState(0) == Qt::Checked && !id.isEmpty()) ids << id;
    }
    return ids;
}

void CSyncSearchWnd::changeEvent(QEvent* e) {
    CWindowBase::changeEvent(e);
    if (e->type() != QEvent::ActivationChange) return;
    // Only a window that has been active once closes on deactivation, so the activation change
    // before it first gains focus is ignored.
    if (isActiveWindow()) {
        m_wasActive = true;
    } else if (m_wasActive && isVisible()) {
        // Closed on the next event-loop turn, not inside the event handler.
        QTimer::singleShot(0, this, [this] { done(2); });
    }
}

void CSyncSearchWnd::done(int r) {
    // The ticks are emitted once, read before the base class closes the window, even if done runs
    // again.
    if (!m_closing) {
        m_closing = true;
        emit closedWithTicks(TickedIds());
    }
    CWindowBase::done(r);
}

}  // namespace kav::ui
