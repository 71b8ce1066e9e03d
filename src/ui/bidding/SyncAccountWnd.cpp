/*
 * Lets the user download the whole account or only ticked plans, and holds the functions that open
 * this choice window and the progress window. Choosing the plan option reloads the plan list
 * through the sync core behind a busy box, then grows the window and fills a tri-state tree; if
 * the reload fails, the stored plans are offered with the error. The search button opens a window
 * over the tree whose ticks come back through TickPlans. OK hands the mode and ticked ids to the
 * callback, which OpenSyncChoice uses to open the progress window after this window has closed,
 * and m_reloading refuses OK while a reload runs.
 */
#include "ui/bidding/SyncAccountWnd.h"

#include "ui/bidding/SyncProgressWnd.h"
#include "ui/bidding/SyncSearchWnd.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidgetItem>
#include <atomic>

#include "app/AccountQueries.h"
#include "app/MainEngine.h"
#include "sync/SyncAccountCore.h"
#include "ui/main/MainWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui_syncacc_wnd.h"

namespace kav::ui {

namespace {

// Stored on the account root in kSyncTagRole; the root gets no plan id, so TickedPlanIds skips it
// even when it is checked.
constexpr int kRootTag = 10202;

// Every use of the sync task in this file goes through the engine's CSyncAccountCore.
CSyncAccountCore& SyncCore() { return CMainEngine::Instance().Task<CSyncAccountCore>(); }

QString U(const std::string& s) { return QString::fromStdString(s); }

// Pixels at 96 DPI on this screen.
int Scaled(const QWidget* w, int px96) { return px96 * w->logicalDpiY() / 96; }

}  // namespace

// Each node gets the plan's text as its label and its id in kSyncPlanIdRole, which TickPlans and
// TickedPlanIds match on; the search window fills its tree the same way.
void FillSyncPlanNodes(CTriStateTree* tree, QTreeWidgetItem* root, const std::vector<kav::SyncPlanChoice>& plans) {
    for (const auto& p : plans) {
        QTreeWidgetItem* node = tree->AddNode(U(p.text), root);
        node->setData(0, kSyncPlanIdRole, U(p.id));
    }
}

// ---------------------------------------------------------------------------------------------
// choice window

CSyncAccountWnd::CSyncAccountWnd(QWidget* owner, OkCallback ok)
    : CWindowBase("CSyncAccWnd", owner), m_ui(std::make_unique<Ui::CSyncAccountWnd>()), m_ok(std::move(ok)) {
    m_ui->setupUi(this);
    InitBase();
    SetCaption(kSyncChoiceCaption);
    // The window opens in account layout, the same as SelectAccountMode leaves it.
    m_ui->hlayout_syncplan->hide();
    m_ui->control_syncsep->show();
    // With no default or auto-default buttons, Enter is handled only by keyPressEvent and the
    // search box's returnPressed, not by whichever push button has focus.
    for (QPushButton* b : {m_ui->btn_sync_ok, m_ui->btn_sync_cancel, m_ui->btn_syncplan_search}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Toggled also fires with false for the option being unchecked; only the newly checked one
    // acts.
    connect(m_ui->opt_plan, &QRadioButton::toggled, this, [this](bool on) {
        if (on) SelectPlanMode();
    });
    connect(m_ui->opt_account, &QRadioButton::toggled, this, [this](bool on) {
        if (on) SelectAccountMode();
    });
    connect(m_ui->btn_syncplan_search, &QPushButton::clicked, this, &CSyncAccountWnd::Search);
    connect(m_ui->edit_syncplan_search, &QLineEdit::returnPressed, this, &CSyncAccountWnd::Search);
    connect(m_ui->btn_sync_ok, &QPushButton::clicked, this, &CSyncAccountWnd::OnOk);
    // Cancel closes with 2; OK closes with 1 only when the callback agrees.
    connect(m_ui->btn_sync_cancel, &QPushButton::clicked, this, [this] { done(2); });
    // The account layout's size at 96 DPI; plan mode raises the height to 400.
    resize(Scaled(this, 435), Scaled(this, 225));
    m_ui->btn_sync_ok->setFocus();
}

CSyncAccountWnd::~CSyncAccountWnd() = default;

// The width stays; only the height follows the mode.
void CSyncAccountWnd::SetHeight96(int height96) { resize(width(), Scaled(this, height96)); }

void CSyncAccountWnd::SelectAccountMode() {
    SetHeight96(225);
    m_ui->hlayout_syncplan->hide();
    m_ui->control_syncsep->show();
}

void CSyncAccountWnd::SelectPlanMode() {
    // Every choice of the option reloads the plans; the box stays until the reload has ended.
    m_reloading = true;
    const std::optional<bool> ok =
        CBusyBox::Run(this, "正在获取最新推广计划信息，请稍等....", [] { return SyncCore().RefreshPlans(); });
    // Cleared before the outcome is shown, so OK is accepted again from here.
    m_reloading = false;
    // With no result from the busy box the window stays as it is and m_plansReloaded is not set.
    if (!ok) return;
    m_plansReloaded = true;
    AfterReload(*ok, U(SyncCore().GetLastError()));
}

void CSyncAccountWnd::AfterReload(bool ok, const QString& error) {
    // If the account option was chosen meanwhile, the plan area stays hidden.
    if (!m_ui->opt_plan->isChecked()) return;
    std::vector<kav::SyncPlanChoice> plans;
    if (ok) {
        plans = kav::SyncPlanChoices(SyncCore().RefreshedPlanRows());
        m_ui->label_describe->setText("请选择要同步的账户或计划");
        m_ui->label_describe->setStyleSheet(QString());
    } else {
        // The plans still stored are offered; the failure is said, not hidden.
        try {
            // If reading the stored plans throws, the tree is left empty.
            plans = kav::StoredSyncPlanChoices(CMainEngine::Instance().AccountDbPath());
        } catch (const CppSQLite3Exception&) {
            plans.clear();
        }
        m_ui->label_describe->setText("获取最新推广计划失败-" + error);
        m_ui->label_describe->setStyleSheet("color:#DC4B38;");
    }
    // Plan layout: 400 instead of 225, with the tree shown and the separator hidden.
    SetHeight96(400);
    m_ui->hlayout_syncplan->show();
    m_ui->control_syncsep->hide();
    LoadTree(plans);
}

void CSyncAccountWnd::LoadTree(const std::vector<kav::SyncPlanChoice>& plans) {
    // Kept for the search window, which filters this list through Plans().
    m_plans = plans;
    CTriStateTree* tree = m_ui->tree_syncplan;
    tree->clear();
    // Without plans the tree stays empty, with no account root either.
    if (plans.empty()) return;
    QTreeWidgetItem* root = tree->AddNode(U(CMainEngine::Instance().AccountName()));
    root->setData(0, kSyncTagRole, kRootTag);
    QFont f = root->font(0);
    f.setBold(true);
    root->setFont(0, f);
    FillSyncPlanNodes(tree, root, plans);
    root->setExpanded(true);
}

void CSyncAccountWnd::Search() {
    const QString text = m_ui->edit_syncplan_search->text();
    // Whitespace-only text, or text equal to the hint, only refocuses the box.
    if (text.trimmed().isEmpty() || text == kSyncSearchHint) {
        m_ui->edit_syncplan_search->setFocus();
        return;
    }
    // Child of this window and deleted when it closes; its ticks arrive through closedWithTicks at
    // that point.
    auto* found = new CSyncSearchWnd(this, text);
    found->setAttribute(Qt::WA_DeleteOnClose);
    connect(found, &CSyncSearchWnd::closedWithTicks, this, &CSyncAccountWnd::TickPlans);
    m_ui->btn_syncplan_search->setFocus();
    const QWidget* tree = m_ui->tree_syncplan;
    // Laid exactly over the tree: the tree's top-left corner in screen coordinates and the tree's
    // size.
    found->setGeometry(QRect(tree->mapToGlobal(QPoint(0, 0)), tree->size()));
    found->show();
    found->activateWindow();
}

void CSyncAccountWnd::TickPlans(const QStringList& ids) {
    CTriStateTree* tree = m_ui->tree_syncplan;
    // For each id, every node carrying it is ticked, made current and expanded with its parent;
    // ids not in the tree are ignored.
    for (const QString& id : ids) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if ((*it)->data(0, kSyncPlanIdRole).toString() != id) continue;
            tree->SetCheck(*it, Qt::Checked);
            tree->setCurrentItem(*it);
            (*it)->setExpanded(true);
            if ((*it)->parent()) (*it)->parent()->setExpanded(true);
        }
    }
}

QStringList CSyncAccountWnd::TickedPlanIds() const {
    QStringList ids;
    for (QTreeWidgetItemIterator it(m_ui->tree_syncplan); *it; ++it) {
        const QString id = (*it)->data(0, kSyncPlanIdRole).toString();
        // Only fully checked nodes with a plan id count, so the root never does.
        if ((*it)->checkState(0) == Qt::Checked && !id.isEmpty()) ids << id;
    }
    return ids;
}

void CSyncAccountWnd::OnOk() {
    // Without a callback nothing could start the download.
    if (!m_ok) {
        CMessageBox::Show(this, "软件内部错误，请联系我们！");
        return;
    }
    const bool planMode = m_ui->opt_plan->isChecked();
    if (!planMode && !m_ui->opt_account->isChecked()) {
        CMessageBox::Show(this, "请选择更新全账户还是更新已下载的推广计划");
        return;
    }
    // A download cannot start while the plan list is still being fetched (both need the account's
    // download lock).
    if (m_reloading) {
        CMessageBox::Show(this, "正在获取最新推广计划信息，请稍等....");
        return;
    }
    // Account mode passes an empty id list.
    const QStringList ids = planMode ? TickedPlanIds() : QStringList();
    // A false answer, such as plan mode with nothing ticked, keeps the window open.
    if (m_ok(planMode, ids)) done(1);
}

void CSyncAccountWnd::keyPressEvent(QKeyEvent* e) {
    // Both the main Return key and the keypad Enter key.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter in the search box searches (its own signal); anywhere else it is OK.
        if (focusWidget() != m_ui->edit_syncplan_search && !e->isAutoRepeat()) OnOk();
        // Accepted so the base window does not act on it as well.
        e->accept();
        return;
    }
    CWindowBase::keyPressEvent(e);
}

// ---------------------------------------------------------------------------------------------

CSyncProgressWnd* OpenSyncProgress(QWidget* owner, int mode, const QStringList& planIds) {
    // Deletes itself when closed, so the returned pointer is valid only until then; Start runs
    // right after the window-modal open and shows any refusal in the window itself.
    auto* wnd = new CSyncProgressWnd(owner, mode, planIds);
    wnd->setAttribute(Qt::WA_DeleteOnClose);
    wnd->CenterOver(owner);
    wnd->open();
    wnd->Start();
    return wnd;
}

// Mode 0 with no ids: the whole account.
void OpenFirstSyncProgress(QWidget* owner) { OpenSyncProgress(owner, 0, {}); }

// False with no account started or when the database read throws; true only when the last download
// time reads 0.
bool AccountNeverDownloaded() {
    CMainEngine& engine = CMainEngine::Instance();
    if (!engine.IsAccountStarted()) return false;
    try {
        return kav::LastDownloadTime(engine.AccountDbPath()) == 0;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

void OpenSyncChoice(QWidget* owner) {
    CMainEngine& engine = CMainEngine::Instance();
    if (!engine.IsAccountStarted()) {
        CMessageBox::Show(owner, CMainEngine::kNotStartedText);
        // When the owner's top window is the main window, it is also sent to the home page.
        if (auto* wnd = qobject_cast<CMainWnd*>(owner ? owner->window() : nullptr)) wnd->SelectPage(CMainWnd::PageHome);
        return;
    }
    // Any non-empty refusal from the engine stops here, before the choice window opens.
    if (const std::string refusal = engine.CheckSyncStructure(); !refusal.empty()) {
        CMessageBox::Show(owner, U(refusal));
        return;
    }
    // A guarded pointer, so the deferred open is skipped if the owner is gone by then.
    QPointer<QWidget> home(owner);
    auto* wnd = new CSyncAccountWnd(owner, [home](bool planMode, const QStringList& ids) {
        // Shown over the active modal widget, the choice window, and false keeps that window open.
        if (planMode && ids.isEmpty()) {
            CMessageBox::Show(QApplication::activeModalWidget(), kSyncNoPlanChosen);
            return false;
        }
        // Opened once the choice window has closed.
        QTimer::singleShot(0, qApp, [home, planMode, ids] {
            if (home) OpenSyncProgress(home, planMode ? 1 : 0, ids);
        });
        return true;
    });
    wnd->setAttribute(Qt::WA_DeleteOnClose);
    wnd->CenterOver(owner);
    // Shorter and higher than centred, as the window grows downwards in plan mode.
    wnd->move(wnd->x(), wnd->y() - Scaled(wnd, 90));
    wnd->open();
}

}  // namespace kav::ui
