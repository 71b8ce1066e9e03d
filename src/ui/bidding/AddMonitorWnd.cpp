/*
 * Shows a keyword list that is filled from the account database by a tri-state plan and group tree
 * and a name search, and adds the ticked keywords to monitoring. The constructor builds the
 * one-column list model over m_words and wires the tree, the search button, Return in the search
 * box and the exact-match box to Reload. LoadTree fills the tree once, storing each node's id and
 * kind in item data roles. Reload turns the ticked nodes into a filter and reloads m_words. OnOk
 * sends the ticked ids to AddMonitorWords and then broadcasts keywordsChanged so every keyword
 * list reloads.
 */
#include "ui/bidding/AddMonitorWnd.h"

#include <QHeaderView>
#include <QTreeWidgetItem>

#include "app/MainEngine.h"
#include "bidding/MonitorEngine.h"
#include "records/AccountTree.h"
#include "ui/main/UiEvents.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/KeywordListModel.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/TriStateTree.h"
#include "ui_monitor_addword_wnd.h"

namespace kav::ui {

namespace {

// Each tree node stores its plan or group id as a string under this role, and Reload reads it
// back.
constexpr int kIdRole = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1;  // 0 plan, 1 group

QString U(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

CAddMonitorWnd::CAddMonitorWnd(QWidget* owner)
    : CWindowBase("CMonitorAddWordWnd", owner), m_ui(std::make_unique<Ui::CAddMonitorWnd>()) {
    m_ui->setupUi(this);
    InitBase();
    SetCaption(kAddMonitorCaption);
    // Finds the view index of the Name column; if no column is Name, m_nameColumn keeps its
    // default 0.
    const auto& columns = m_words.Columns();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        if (columns[i].field == kav::KeywordField::Name) m_nameColumn = i;
    auto* list = m_ui->list_monitor_addword;
    // The model shows only the name column, so view column 0 is the name, which is why the caption
    // and sortability below use column 0.
    m_model = new CKeywordListModel(m_words, {m_nameColumn}, list);  // the list owns its model
    list->setModel(m_model);
    if (auto* header = qobject_cast<CKeywordListHeader*>(list->horizontalHeader())) header->SetCheckBoxShown(false);
    list->SetSortable(0, true);
    list->horizontalHeader()->setStretchLastSection(true);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(24);
    m_model->setHeaderData(0, Qt::Horizontal, "关键词");
    connect(list, &CKeywordListView::checksChanged, this, &CAddMonitorWnd::UpdateCounter);
    // The sort is ignored while no tree node is ticked, because Reload has then emptied the model
    // with ShowNone. The model is reset only when HeaderClick reports a re-sort.
    connect(list, &CKeywordListView::sortRequested, this, [this](int, int direction) {
        if (!m_words.Filter().Chosen()) return;
        if (m_words.HeaderClick(CMainEngine::Instance().AccountDbPath(), m_nameColumn, direction == SortDescending))
            m_model->Reset();
        UpdateCounter();
    });
    // The signal's arguments are dropped; any tick change rebuilds the filter from the whole tree.
    connect(m_ui->tree_monitor_account, &CTriStateTree::nodeChecked, this, [this] { Reload(); });
    connect(m_ui->btn_search_wordone, &QPushButton::clicked, this, &CAddMonitorWnd::Reload);
    connect(m_ui->edit_search_wordone, &QLineEdit::returnPressed, this, &CAddMonitorWnd::Reload);
    connect(m_ui->opt_jingque, &QCheckBox::toggled, this, &CAddMonitorWnd::Reload);
    connect(m_ui->btn_ok, &QPushButton::clicked, this, &CAddMonitorWnd::OnOk);
    // Cancel closes with result 2.
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { done(2); });
    // With auto-default off, Return in the search box reloads the list and does not also press OK
    // or Cancel.
    for (QPushButton* b : {m_ui->btn_ok, m_ui->btn_cancel, m_ui->btn_search_wordone}) b->setAutoDefault(false);
    // The tree starts with nothing ticked, so the list starts empty and the counter reads 0/0.
    LoadTree();
    UpdateCounter();
}

CAddMonitorWnd::~CAddMonitorWnd() = default;

CTriStateTree* CAddMonitorWnd::Tree() const { return m_ui->tree_monitor_account; }
CKeywordListView* CAddMonitorWnd::List() const { return m_ui->list_monitor_addword; }

void CAddMonitorWnd::LoadTree() {
    CTriStateTree* tree = m_ui->tree_monitor_account;
    tree->clear();
    std::vector<kav::AccountTreePlan> plans;
    try {
        plans = kav::LoadAccountTree(CMainEngine::Instance().AccountDbPath());
    } catch (const CppSQLite3Exception&) {
        // No database exception leaves this method, and the window then opens with an empty tree.
        return;  // an unreadable database leaves the tree empty
    }
    for (const auto& p : plans) {
        QTreeWidgetItem* plan = tree->AddNode(U(p.plan.text));
        plan->setData(0, kIdRole, U(p.plan.id));
        plan->setData(0, kKindRole, 0);
        for (const auto& g : p.groups) {
            QTreeWidgetItem* group = tree->AddNode(U(g.text), plan);
            group->setData(0, kIdRole, U(g.id));
            group->setData(0, kKindRole, 1);
        }
    }
}

// Example: plan A is fully ticked with groups a1 and a2, and plan B has only b2 ticked. This gives
// planIds {A} and groupIds {b2}. The continue skips A's children, so no group is sent beside its
// own plan.
void CAddMonitorWnd::Reload() {
    // A wholly ticked plan stands for its groups; partly ticked plans give their ticked groups.
    kav::KeywordFilter f;
    CTriStateTree* tree = m_ui->tree_monitor_account;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* plan = tree->topLevelItem(i);
        if (plan->checkState(0) == Qt::Checked) {
            f.planIds.push_back(plan->data(0, kIdRole).toString().toStdString());
            continue;
        }
        for (int j = 0; j < plan->childCount(); ++j)
            if (plan->child(j)->checkState(0) == Qt::Checked)
                f.groupIds.push_back(plan->child(j)->data(0, kIdRole).toString().toStdString());
    }
    // The name is trimmed, so a search box holding only spaces filters by an empty name.
    f.name = m_ui->edit_search_wordone->text().trimmed().toStdString();
    f.exact = m_ui->opt_jingque->isChecked();
    m_words.SetFilter(f);
    if (!f.Chosen()) {
        // Nothing ticked lists nothing (the page logic would keep its last rows).
        m_model->ShowNone();
    } else {
        std::string error;
        // A failed load with an empty error shows no box. The model is reset either way and shows
        // whatever rows m_words now holds.
        if (!m_words.Load(CMainEngine::Instance().AccountDbPath(), "", "", &error) && !error.empty())
            CMessageBox::Show(this, U(error));
        m_model->Reset();
    }
    UpdateCounter();
}

void CAddMonitorWnd::UpdateCounter() {
    const auto* list = m_ui->list_monitor_addword;
    // Shows ticked over listed rows, e.g. "3/120" for 3 ticked among 120.
    m_ui->label_xtp_rowcount->setText(QStringLiteral("%1/%2").arg(list->CheckedCount()).arg(list->RowCount()));
}

std::vector<std::string> CAddMonitorWnd::CheckedIds() const { return m_model->CheckedIds(); }

// With nothing ticked, a message is shown and the window stays open.
void CAddMonitorWnd::OnOk() {
    const std::vector<std::string> ids = CheckedIds();
    if (ids.empty()) {
        CMessageBox::Show(this, kAddMonitorNothing);
        return;
    }
    CMainEngine& engine = CMainEngine::Instance();
    const std::string db = engine.AccountDbPath();
    // Keywords added during a monitoring run join it.
    const bool markForRun = engine.IsTaskRunning(TaskKind::Monitoring);
    // The lambda captures copies of the path, the ids and the run flag, so the work touches no
    // window member.
    const std::optional<kav::MonitorAddResult> result =
        CBusyBox::Run(this, "正在添加监控词，请稍等....",
                      [db, ids, markForRun] { return kav::AddMonitorWords(db, ids, markForRun); });
    // When the busy box returns no result, nothing is shown and the window stays open.
    if (!result) return;
    // The message is kept before it is shown, so LastMessage returns it after the dialog closes.
    m_lastMessage = U(result->message);
    CMessageBox::Show(this, m_lastMessage);
    // On a failed addition the window stays open, with the ticks kept for another try.
    if (!result->ok) return;
    // Both keyword lists load again: the added keywords move from one to the other.
    emit CUiEvents::Instance().keywordsChanged();
    done(BoxOk);
}

}  // namespace kav::ui
