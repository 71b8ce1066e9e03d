/*
 * Builds the left panel from its form and wires it up. The tab buttons switch trees, the search
 * box opens a CLeftSearchWnd next to the panel, and ticking in either tree rebuilds the page's
 * keyword filter and reloads its list. A right-click on a tag node offers rename and delete.
 * CUiEvents keep it current: account data changes reload both trees and apply the shown one, and
 * tag changes reload the tag tree. Every load requires a started account.
 */
#include "ui/records/LeftPanel.h"

#include <QMenu>

#include "app/MainEngine.h"
#include "records/AccountTree.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/records/AccountTree.h"
#include "ui/records/LeftSearchWnd.h"
#include "ui/records/TreeNodes.h"
#include "ui/records/WordTagTree.h"
#include "ui/records/WordTagWnd.h"
#include "ui_left_acctree.h"

namespace kav::ui {

CLeftPanel::CLeftPanel(CSmartPricingPage* page, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::CLeftPanel>()), m_page(page) {
    m_ui->setupUi(this);
    m_ui->edit_left_search->setPlaceholderText(QString::fromUtf8(kav::kLeftSearchHint));

    connect(m_ui->opt_left_account, &QToolButton::clicked, this, [this] { ShowTree(0); });
    connect(m_ui->opt_left_wordtag, &QToolButton::clicked, this, [this] { ShowTree(1); });
    connect(m_ui->btn_left_search, &QPushButton::clicked, this, [this] { StartSearch(); });
    connect(m_ui->edit_left_search, &QLineEdit::returnPressed, this, [this] { StartSearch(); });
    // Both trees lead to the same rebuild, so either tick leaves plan, group and tag parts
    // consistent.
    connect(m_ui->tree_account_smart, &CTriStateTree::nodeChecked, this, [this] { ApplyAccountTree(); });
    connect(m_ui->tree_wordtag_smart, &CTriStateTree::nodeChecked, this, [this] { ApplyTagTree(); });
    connect(m_ui->tree_wordtag_smart, &QWidget::customContextMenuRequested, this, &CLeftPanel::TagMenu);
    // The sync choice opens over the panel's top-level window, not over the panel itself.
    connect(m_ui->btn_sync_account, &QPushButton::clicked, this, [this] { OpenSyncChoice(window()); });
    connect(&CUiEvents::Instance(), &CUiEvents::accountDataChanged, this, [this] {
        Reload();
        ApplyShownTree();
    });
    connect(&CUiEvents::Instance(), &CUiEvents::wordTagsChanged, this, [this] {
        auto& engine = CMainEngine::Instance();
        if (!engine.IsAccountStarted()) return;
        TagTree()->Load(engine.AccountDbPath());
        // A tag that is gone (renamed, deleted) no longer narrows the list.
        if (m_page && m_page->Logic().Filter().tags != TagTree()->CheckedTags()) ApplyTagTree();
    });
}

CLeftPanel::~CLeftPanel() = default;

CAccountTree* CLeftPanel::AccountTree() const { return m_ui->tree_account_smart; }

CWordTagTree* CLeftPanel::TagTree() const { return m_ui->tree_wordtag_smart; }

void CLeftPanel::AccountStarted() {
    // A new account's plans and tags: nothing of the last account stays ticked or searched.
    if (m_search) m_search->close();
    m_ui->edit_left_search->clear();
    // Cleared before Reload, which returns early without an account and would then leave the trees
    // empty rather than stale.
    AccountTree()->clear();
    TagTree()->clear();
    Reload();
}

void CLeftPanel::Reload() {
    auto& engine = CMainEngine::Instance();
    if (!engine.IsAccountStarted()) return;
    AccountTree()->Load(engine.AccountDbPath());
    TagTree()->Load(engine.AccountDbPath());
}

void CLeftPanel::ShowTree(int index) {
    m_ui->tab_left->setCurrentIndex(index);
    (index == 0 ? m_ui->opt_left_account : m_ui->opt_left_wordtag)->setChecked(true);
}

void CLeftPanel::ApplyShownTree() {
    if (!CMainEngine::Instance().IsAccountStarted()) return;
    if (m_ui->tab_left->currentIndex() == 0)
        ApplyAccountTree();
    else
        ApplyTagTree();
}

// Both trees' parts of the filter come from the trees as they are now, whichever was ticked: a
// part kept from before (another account's tags) would narrow the list to nothing.
void CLeftPanel::ApplyAccountTree() {
    if (!m_page) return;
    // The page's filter is copied so its other fields survive. Plan and group ids are emptied
    // first so that earlier ticks do not remain.
    kav::KeywordFilter f = m_page->Logic().Filter();
    f.planIds.clear();
    f.groupIds.clear();
    AccountTree()->CheckedIds(&f.planIds, &f.groupIds);
    f.tags = TagTree()->CheckedTags();
    m_page->Logic().SetFilter(f);
    // The filter is set before the reload, which reads it.
    m_page->ReloadList();
}

void CLeftPanel::ApplyTagTree() { ApplyAccountTree(); }

CLeftSearchWnd* CLeftPanel::StartSearch() {
    const QString text = m_ui->edit_left_search->text();
    // No window opens for text that LeftSearchApplies rejects or without a started account;
    // callers receive nullptr.
    if (!kav::LeftSearchApplies(text.toStdString()) || !CMainEngine::Instance().IsAccountStarted()) return nullptr;
    // One search window at a time: the previous one is closed before the new one opens.
    if (m_search) m_search->close();
    m_search = new CLeftSearchWnd(window(), m_page, text);
    // Next to the panel, at the height of the search box.
    const QPoint at = mapToGlobal(QPoint(width() + 4, m_ui->edit_left_search->y()));
    m_search->move(at);
    m_search->show();
    return m_search;
}

void CLeftPanel::TagMenu(const QPoint& pos) {
    QTreeWidgetItem* item = TagTree()->itemAt(pos);
    // Only nodes of kind 3 get the menu; their id role holds the tag passed to rename or delete.
    if (!item || item->data(0, kNodeKindRole).toInt() != 3) return;
    const QString tag = item->data(0, kNodeIdRole).toString();
    QMenu menu(this);
    QAction* rename = menu.addAction(QStringLiteral("重命名分组"));
    rename->setObjectName("tag_rename");
    QAction* remove = menu.addAction(QStringLiteral("删除分组"));
    remove->setObjectName("tag_delete");
    // exec blocks until a choice is made; a dismissed menu returns null, which matches neither
    // action.
    QAction* chosen = menu.exec(TagTree()->viewport()->mapToGlobal(pos));
    if (chosen == rename) RenameWordTag(window(), tag);
    if (chosen == remove) DeleteWordTag(window(), tag);
}

}  // namespace kav::ui
