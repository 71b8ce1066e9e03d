#include "ui/records/LeftPanel.h"

#include <QButtonGroup>
#include <QMenu>
#include <QVBoxLayout>

#include "app/MainEngine.h"
#include "records/AccountTree.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/bidding/SyncWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/records/LeftTrees.h"
#include "ui/records/WordTagWnd.h"

namespace kav::ui {

CLeftPanel::CLeftPanel(CSmartPricingPage* page, QWidget* parent) : QWidget(parent), m_page(page) {
    setObjectName("left_acctree");
    setMinimumWidth(200);
    setMaximumWidth(260);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 4, 0);
    root->setSpacing(4);

    auto* opts = new QHBoxLayout;
    opts->setSpacing(0);
    auto makeOpt = [this](const char* name, const QString& text) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setMinimumHeight(28);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return b;
    };
    m_optAccount = makeOpt("opt_left_account", QStringLiteral("推广账户"));
    m_optTags = makeOpt("opt_left_wordtag", QStringLiteral("关键词分组"));
    m_optAccount->setChecked(true);
    opts->addWidget(m_optAccount);
    opts->addWidget(m_optTags);
    root->addLayout(opts);

    m_tabs = new QStackedWidget(this);
    m_tabs->setObjectName("tab_left");
    auto* accountPage = new QWidget(m_tabs);
    auto* al = new QVBoxLayout(accountPage);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(4);
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(2);
    m_searchEdit = new QLineEdit(accountPage);
    m_searchEdit->setObjectName("edit_left_search");
    m_searchEdit->setPlaceholderText(QString::fromUtf8(kav::kLeftSearchHint));
    m_searchEdit->setMinimumHeight(26);
    auto* searchBtn = new QPushButton(QStringLiteral("搜索"), accountPage);
    searchBtn->setObjectName("btn_left_search");
    searchBtn->setMinimumHeight(26);
    searchBtn->setMaximumWidth(48);
    searchRow->addWidget(m_searchEdit, 1);
    searchRow->addWidget(searchBtn);
    al->addLayout(searchRow);
    m_accountTree = new CAccountTree(accountPage);
    al->addWidget(m_accountTree, 1);
    m_tabs->addWidget(accountPage);
    m_tagTree = new CWordTagTree(m_tabs);
    m_tagTree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tabs->addWidget(m_tagTree);
    root->addWidget(m_tabs, 1);

    auto* sync = new QPushButton(QStringLiteral("同步账户"), this);
    sync->setObjectName("btn_sync_account");
    sync->setMinimumHeight(30);
    root->addWidget(sync);

    connect(m_optAccount, &QToolButton::clicked, this, [this] { ShowTree(0); });
    connect(m_optTags, &QToolButton::clicked, this, [this] { ShowTree(1); });
    connect(searchBtn, &QPushButton::clicked, this, [this] { StartSearch(); });
    connect(m_searchEdit, &QLineEdit::returnPressed, this, [this] { StartSearch(); });
    connect(m_accountTree, &CDuiCustomTree::nodeChecked, this, [this] { ApplyAccountTree(); });
    connect(m_tagTree, &CDuiCustomTree::nodeChecked, this, [this] { ApplyTagTree(); });
    connect(m_tagTree, &QWidget::customContextMenuRequested, this, &CLeftPanel::TagMenu);
    connect(sync, &QPushButton::clicked, this, [this] { OpenSyncChoice(window()); });
    connect(&CUiEvents::Instance(), &CUiEvents::accountDataChanged, this, [this] {
        Reload();
        ApplyShownTree();
    });
    connect(&CUiEvents::Instance(), &CUiEvents::wordTagsChanged, this, [this] {
        auto& engine = CMainEngine::Instance();
        if (!engine.IsAccountStarted()) return;
        m_tagTree->Load(engine.AccountDbPath());
        // A tag that is gone (renamed, deleted) no longer narrows the list.
        if (m_page && m_page->Logic().Filter().tags != m_tagTree->CheckedTags()) ApplyTagTree();
    });
}

void CLeftPanel::AccountStarted() {
    // A new account's plans and tags: nothing of the last account stays ticked.
    m_accountTree->clear();
    m_tagTree->clear();
    Reload();
}

void CLeftPanel::Reload() {
    auto& engine = CMainEngine::Instance();
    if (!engine.IsAccountStarted()) return;
    m_accountTree->Load(engine.AccountDbPath());
    m_tagTree->Load(engine.AccountDbPath());
}

void CLeftPanel::ShowTree(int index) {
    m_tabs->setCurrentIndex(index);
    (index == 0 ? m_optAccount : m_optTags)->setChecked(true);
}

void CLeftPanel::ApplyShownTree() {
    if (!CMainEngine::Instance().IsAccountStarted()) return;
    if (m_tabs->currentIndex() == 0)
        ApplyAccountTree();
    else
        ApplyTagTree();
}

void CLeftPanel::ApplyAccountTree() {
    if (!m_page) return;
    kav::KeywordFilter f = m_page->Logic().Filter();
    m_accountTree->CheckedIds(&f.planIds, &f.groupIds);
    m_page->Logic().SetFilter(f);
    m_page->ReloadList();
}

void CLeftPanel::ApplyTagTree() {
    if (!m_page) return;
    kav::KeywordFilter f = m_page->Logic().Filter();
    f.tags = m_tagTree->CheckedTags();
    m_page->Logic().SetFilter(f);
    m_page->ReloadList();
}

CLeftSearchWnd* CLeftPanel::StartSearch() {
    const QString text = m_searchEdit->text();
    if (!kav::LeftSearchApplies(text.toStdString()) || !CMainEngine::Instance().IsAccountStarted()) return nullptr;
    if (m_search) m_search->close();
    m_search = new CLeftSearchWnd(window(), m_page, text);
    // Next to the panel, at the height of the search box.
    const QPoint at = mapToGlobal(QPoint(width() + 4, m_searchEdit->y()));
    m_search->move(at);
    m_search->show();
    return m_search;
}

void CLeftPanel::TagMenu(const QPoint& pos) {
    QTreeWidgetItem* item = m_tagTree->itemAt(pos);
    if (!item || item->data(0, kNodeKindRole).toInt() != 3) return;
    const QString tag = item->data(0, kNodeIdRole).toString();
    QMenu menu(this);
    QAction* rename = menu.addAction(QStringLiteral("重命名分组"));
    rename->setObjectName("tag_rename");
    QAction* remove = menu.addAction(QStringLiteral("删除分组"));
    remove->setObjectName("tag_delete");
    QAction* chosen = menu.exec(m_tagTree->viewport()->mapToGlobal(pos));
    if (chosen == rename) RenameWordTag(window(), tag);
    if (chosen == remove) DeleteWordTag(window(), tag);
}

}  // namespace kav::ui
