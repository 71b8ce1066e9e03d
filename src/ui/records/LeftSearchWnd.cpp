/*
 * Searches the started account's plans and groups once for the given text, shows the hits as a
 * tree, and narrows the smart pricing page's list whenever a node is ticked.
 */
#include "ui/records/LeftSearchWnd.h"

#include "ui/bidding/SmartPricingPage.h"
#include "ui/records/SearchTree.h"
#include "ui_left_search_wnd.h"

namespace kav::ui {

CLeftSearchWnd::CLeftSearchWnd(QWidget* owner, CSmartPricingPage* page, const QString& text)
    : CWindowBase("CLeftSearchWnd", owner), m_ui(std::make_unique<Ui::CLeftSearchWnd>()), m_page(page) {
    // Deleted when closed, which clears the QPointer the left panel keeps to it.
    setAttribute(Qt::WA_DeleteOnClose);
    m_ui->setupUi(this);
    InitBase();
    SetCaption(QStringLiteral("查找结果"));
    auto& engine = CMainEngine::Instance();
    if (engine.IsAccountStarted()) {
        try {
            m_result = kav::SearchPlansAndGroups(engine.AccountDbPath(), text.toStdString());
        } catch (const CppSQLite3Exception&) {
            // A database error leaves an empty result, so the tree shows no hits.
            m_result = {};
        }
    }
    m_ui->tree_search->Fill(m_result);
    connect(m_ui->tree_search, &CTriStateTree::nodeChecked, this, [this] { Apply(); });
}

CLeftSearchWnd::~CLeftSearchWnd() = default;

CSearchTree* CLeftSearchWnd::Tree() const { return m_ui->tree_search; }

void CLeftSearchWnd::Apply() {
    if (!m_page) return;
    // The rest of the page's filter, tags included, is kept; only the plan and group ids come from
    // this tree.
    kav::KeywordFilter f = m_page->Logic().Filter();
    m_ui->tree_search->CheckedIds(&f.planIds, &f.groupIds);
    m_page->Logic().SetFilter(f);
    m_page->ReloadList();
}

}  // namespace kav::ui
