/*
 * Loads the keyword tags into a single root node with one child per tag, using the tag text as its
 * id. Ticks are kept across reloads by saving the checked tag texts before rebuilding and ticking
 * matching tags afterwards.
 */
#include "ui/records/WordTagTree.h"

#include <set>

#include "app/MainEngine.h"
#include "records/WordTags.h"

namespace kav::ui {

CWordTagTree::CWordTagTree(QWidget* parent) : CTriStateTree(parent) { setObjectName("tree_wordtag_smart"); }

// Returns false only when SQLite throws, and the tree is then untouched. An empty tag list still
// builds the root.
bool CWordTagTree::Load(const std::string& dbPath) {
    std::vector<std::string> tags;
    try {
        tags = kav::ListWordTags(dbPath);
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    // Read before clear(), because clear() destroys the items that hold the ticks. A tag that
    // disappeared is not found and is dropped.
    const std::vector<std::string> on = CheckedTags();
    clear();
    QTreeWidgetItem* root = AddNode(QString::fromUtf8(kav::kTagTreeRoot));
    root->setData(0, kNodeKindRole, 2);
    for (const auto& t : tags) {
        QTreeWidgetItem* n = AddNode(QString::fromStdString(t), root);
        // Tag nodes are kind 3; the root is kind 2.
        n->setData(0, kNodeKindRole, 3);
        n->setData(0, kNodeIdRole, QString::fromStdString(t));
    }
    root->setExpanded(true);
    for (const auto& t : on)
        if (QTreeWidgetItem* n = FindTag(t)) SetCheck(n, Qt::Checked);
    return true;
}

// Only direct children of the root are read. With no root, the result is empty.
std::vector<std::string> CWordTagTree::CheckedTags() const {
    std::vector<std::string> tags;
    QTreeWidgetItem* root = Root();
    if (!root) return tags;
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->checkState(0) == Qt::Checked) tags.push_back(NodeId(root->child(i)));
    return tags;
}

// Matches the tag's stored id text exactly and returns the first match, or nullptr when there is
// no root or no match.
QTreeWidgetItem* CWordTagTree::FindTag(const std::string& tag) const {
    QTreeWidgetItem* root = Root();
    if (!root) return nullptr;
    for (int i = 0; i < root->childCount(); ++i)
        if (NodeId(root->child(i)) == tag) return root->child(i);
    return nullptr;
}

}  // namespace kav::ui
