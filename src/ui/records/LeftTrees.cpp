/*
 * Builds the left panel's check-box trees and the "查找结果" window. Each loader reads the account
 * database through the records layer and gives up if SQLite throws, leaving the tree untouched. It
 * saves the ticked ids, rebuilds the nodes, then ticks them again by id. Every node carries its
 * kind and id in item data, so the CheckedIds methods can turn ticks back into plan and group id
 * lists. The search window fills a CSearchTree once and writes its ticks into the smart pricing
 * page's filter whenever a node is checked.
 */
#include "ui/records/LeftTrees.h"

#include "app/MainEngine.h"
#include "records/WordTags.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui_left_search_wnd.h"

namespace kav::ui {

namespace {

// Both the shown text and the tooltip come from the node's text, so a long name cut off by the
// column width can still be read by hovering.
QTreeWidgetItem* AddIdNode(CTriStateTree* tree, const kav::AccountTreeNode& n, int kind, QTreeWidgetItem* parent) {
    QTreeWidgetItem* item = tree->AddNode(QString::fromStdString(n.text), parent);
    item->setData(0, kNodeKindRole, kind);
    item->setData(0, kNodeIdRole, QString::fromStdString(n.id));
    item->setToolTip(0, QString::fromStdString(n.text));
    return item;
}

// Gives an empty string for nodes with no id, such as branch and root nodes.
std::string NodeId(const QTreeWidgetItem* item) { return item->data(0, kNodeIdRole).toString().toStdString(); }

}  // namespace

CAccountTree::CAccountTree(QWidget* parent) : CTriStateTree(parent) { setObjectName("tree_account_smart"); }

// Returns false only when SQLite throws; the existing nodes and ticks then stay as they were.
bool CAccountTree::Load(const std::string& dbPath) {
    std::vector<kav::AccountTreePlan> plans;
    try {
        plans = kav::LoadAccountTree(dbPath);
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    // Ticks are saved by id before clear() destroys the items, so they survive reordering or new
    // nodes. An id that no longer exists finds no node and is dropped.
    std::set<std::string> plansOn, groupsOn;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* p = topLevelItem(i);
        if (p->checkState(0) == Qt::Checked) plansOn.insert(NodeId(p));
        for (int j = 0; j < p->childCount(); ++j)
            if (p->child(j)->checkState(0) == Qt::Checked) groupsOn.insert(NodeId(p->child(j)));
    }
    // Plans with no groups still get a node with no children.
    clear();
    for (const auto& p : plans) {
        QTreeWidgetItem* planNode = AddIdNode(this, p.plan, 0, nullptr);
        for (const auto& g : p.groups) AddIdNode(this, g, 1, planNode);
    }
    // Ticks come back as they were; a plan's state follows from its groups.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* p = topLevelItem(i);
        // A plan ticked whole is ticked again as a whole, and its saved group ticks are not looked
        // at.
        if (plansOn.count(NodeId(p))) {
            SetCheck(p, Qt::Checked);
            continue;
        }
        for (int j = 0; j < p->childCount(); ++j)
            if (groupsOn.count(NodeId(p->child(j)))) SetCheck(p->child(j), Qt::Checked);
    }
    return true;
}

// A plan in the Checked state gives only its own id. A PartiallyChecked plan gives the ids of its
// ticked groups. An unchecked plan gives nothing. Both vectors are cleared first, so an empty tree
// gives two empty lists.
void CAccountTree::CheckedIds(std::vector<std::string>* plans, std::vector<std::string>* groups) const {
    plans->clear();
    groups->clear();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* p = topLevelItem(i);
        if (p->checkState(0) == Qt::Checked) {
            plans->push_back(NodeId(p));
        } else if (p->checkState(0) == Qt::PartiallyChecked) {
            for (int j = 0; j < p->childCount(); ++j)
                if (p->child(j)->checkState(0) == Qt::Checked) groups->push_back(NodeId(p->child(j)));
        }
    }
}

// Kind 0 looks only at top-level plans, and kind 1 only at their groups. Any other kind, or an
// unknown id, gives nullptr. The first match wins.
QTreeWidgetItem* CAccountTree::FindNode(int kind, const std::string& id) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* p = topLevelItem(i);
        if (kind == 0 && NodeId(p) == id) return p;
        if (kind == 1)
            for (int j = 0; j < p->childCount(); ++j)
                if (NodeId(p->child(j)) == id) return p->child(j);
    }
    return nullptr;
}

CWordTagTree::CWordTagTree(QWidget* parent) : CTriStateTree(parent) { setObjectName("tree_wordtag_smart"); }

// Returns false only when SQLite throws, and the tree is then untouched. Tags are matched by their
// text, so a renamed tag loses its tick.
bool CWordTagTree::Load(const std::string& dbPath) {
    std::vector<std::string> tags;
    try {
        tags = kav::ListWordTags(dbPath);
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    // Read before clear(), because clear() destroys the items that hold the ticks.
    const std::vector<std::string> on = CheckedTags();
    clear();
    QTreeWidgetItem* root = AddNode(QString::fromUtf8(kav::kTagTreeRoot));
    root->setData(0, kNodeKindRole, 2);
    for (const auto& t : tags) {
        QTreeWidgetItem* n = AddNode(QString::fromStdString(t), root);
        // Tag nodes get kind 3 and use their own text as the id that CheckedTags and FindTag read.
        n->setData(0, kNodeKindRole, 3);
        n->setData(0, kNodeIdRole, QString::fromStdString(t));
    }
    root->setExpanded(true);
    for (const auto& t : on)
        if (QTreeWidgetItem* n = FindTag(t)) SetCheck(n, Qt::Checked);
    return true;
}

std::vector<std::string> CWordTagTree::CheckedTags() const {
    std::vector<std::string> tags;
    QTreeWidgetItem* root = Root();
    if (!root) return tags;
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->checkState(0) == Qt::Checked) tags.push_back(NodeId(root->child(i)));
    return tags;
}

QTreeWidgetItem* CWordTagTree::FindTag(const std::string& tag) const {
    QTreeWidgetItem* root = Root();
    if (!root) return nullptr;
    for (int i = 0; i < root->childCount(); ++i)
        if (NodeId(root->child(i)) == tag) return root->child(i);
    return nullptr;
}

CSearchTree::CSearchTree(QWidget* parent) : CTriStateTree(parent) { setObjectName("tree_search"); }

// Always builds the two branches, plans first and groups second, even when one or both are empty.
// The branch captions come from the result.
void CSearchTree::Fill(const kav::LeftSearchResult& r) {
    clear();
    QTreeWidgetItem* plans = AddNode(QString::fromStdString(r.PlanBranchText()));
    plans->setData(0, kNodeKindRole, 2);
    for (const auto& p : r.plans) AddIdNode(this, p, 0, plans);
    QTreeWidgetItem* groups = AddNode(QString::fromStdString(r.GroupBranchText()));
    groups->setData(0, kNodeKindRole, 2);
    for (const auto& g : r.groups) AddIdNode(this, g, 1, groups);
    expandAll();
}

// Looks only at the children of each branch, never at the branches themselves. A node of kind 0
// goes to plans and any other kind goes to groups.
void CSearchTree::CheckedIds(std::vector<std::string>* plans, std::vector<std::string>* groups) const {
    plans->clear();
    groups->clear();
    for (int b = 0; b < topLevelItemCount(); ++b) {
        QTreeWidgetItem* branch = topLevelItem(b);
        for (int i = 0; i < branch->childCount(); ++i) {
            QTreeWidgetItem* n = branch->child(i);
            if (n->checkState(0) != Qt::Checked) continue;
            (n->data(0, kNodeKindRole).toInt() == 0 ? plans : groups)->push_back(NodeId(n));
        }
    }
}

CLeftSearchWnd::CLeftSearchWnd(QWidget* owner, CSmartPricingPage* page, const QString& text)
    : CWindowBase("CLeftSearchWnd", owner), m_ui(std::make_unique<Ui::CLeftSearchWnd>()), m_page(page) {
    // The window deletes itself when closed, so m_ui and m_result do not outlive it.
    setAttribute(Qt::WA_DeleteOnClose);
    m_ui->setupUi(this);
    InitBase();
    SetCaption(QStringLiteral("查找结果"));
    auto& engine = CMainEngine::Instance();
    // With no started account, or when the search throws, m_result is empty and the tree shows
    // only its two empty branches.
    if (engine.IsAccountStarted()) {
        try {
            m_result = kav::SearchPlansAndGroups(engine.AccountDbPath(), text.toStdString());
        } catch (const CppSQLite3Exception&) {
            m_result = {};
        }
    }
    m_ui->tree_search->Fill(m_result);
    // Every check change applies the filter again, so the page's list follows each tick.
    connect(m_ui->tree_search, &CTriStateTree::nodeChecked, this, [this] { Apply(); });
}

CLeftSearchWnd::~CLeftSearchWnd() = default;

CSearchTree* CLeftSearchWnd::Tree() const { return m_ui->tree_search; }

// Copies the page's current filter and replaces only its plan and group ids, so the search fields
// stay as they were. Unticking everything leaves both id lists empty.
void CLeftSearchWnd::Apply() {
    if (!m_page) return;
    kav::KeywordFilter f = m_page->Logic().Filter();
    m_ui->tree_search->CheckedIds(&f.planIds, &f.groupIds);
    m_page->Logic().SetFilter(f);
    m_page->ReloadList();
}

}  // namespace kav::ui
