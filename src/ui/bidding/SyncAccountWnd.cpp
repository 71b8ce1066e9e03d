#include "ui/bidding/SyncAccountWnd.h"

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
#include "ui/toolkit/TaskEventBridge.h"
#include "ui_syncacc_progress_wnd.h"
#include "ui_syncacc_search_wnd.h"
#include "ui_syncacc_wnd.h"

namespace kav::ui {

namespace {

constexpr int kRootTag = 10202;
constexpr int kSearchRootTag = 10204;
constexpr int kIdRole = Qt::UserRole;
constexpr int kTagRole = Qt::UserRole + 1;
constexpr const char* kSuccessColor = "#3CFF00";
constexpr const char* kFailureColor = "#AC091C";

CSyncAccountCore& SyncCore() { return CMainEngine::Instance().Task<CSyncAccountCore>(); }

QString U(const std::string& s) { return QString::fromStdString(s); }

// Pixels at 96 DPI on this screen.
int Scaled(const QWidget* w, int px96) { return px96 * w->logicalDpiY() / 96; }

void FillPlanNodes(CTriStateTree* tree, QTreeWidgetItem* root, const std::vector<kav::SyncPlanChoice>& plans) {
    for (const auto& p : plans) {
        QTreeWidgetItem* node = tree->AddNode(U(p.text), root);
        node->setData(0, kIdRole, U(p.id));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// choice window

CSyncAccountWnd::CSyncAccountWnd(QWidget* owner, OkCallback ok)
    : CWindowBase("CSyncAccWnd", owner), m_ui(std::make_unique<Ui::CSyncAccountWnd>()), m_ok(std::move(ok)) {
    m_ui->setupUi(this);
    InitBase();
    SetCaption(kSyncChoiceCaption);
    m_ui->hlayout_syncplan->hide();
    m_ui->control_syncsep->show();
    for (QPushButton* b : {m_ui->btn_sync_ok, m_ui->btn_sync_cancel, m_ui->btn_syncplan_search}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(m_ui->opt_plan, &QRadioButton::toggled, this, [this](bool on) {
        if (on) SelectPlanMode();
    });
    connect(m_ui->opt_account, &QRadioButton::toggled, this, [this](bool on) {
        if (on) SelectAccountMode();
    });
    connect(m_ui->btn_syncplan_search, &QPushButton::clicked, this, &CSyncAccountWnd::Search);
    connect(m_ui->edit_syncplan_search, &QLineEdit::returnPressed, this, &CSyncAccountWnd::Search);
    connect(m_ui->btn_sync_ok, &QPushButton::clicked, this, &CSyncAccountWnd::OnOk);
    connect(m_ui->btn_sync_cancel, &QPushButton::clicked, this, [this] { done(2); });
    resize(Scaled(this, 435), Scaled(this, 225));
    m_ui->btn_sync_ok->setFocus();
}

CSyncAccountWnd::~CSyncAccountWnd() = default;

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
    m_reloading = false;
    if (!ok) return;
    m_plansReloaded = true;
    AfterReload(*ok, U(SyncCore().GetLastError()));
}

void CSyncAccountWnd::AfterReload(bool ok, const QString& error) {
    if (!m_ui->opt_plan->isChecked()) return;
    std::vector<kav::SyncPlanChoice> plans;
    if (ok) {
        plans = kav::SyncPlanChoices(SyncCore().RefreshedPlanRows());
        m_ui->label_describe->setText("请选择要同步的账户或计划");
        m_ui->label_describe->setStyleSheet(QString());
    } else {
        // The plans still stored are offered; the failure is said, not hidden.
        try {
            plans = kav::StoredSyncPlanChoices(CMainEngine::Instance().AccountDbPath());
        } catch (const CppSQLite3Exception&) {
            plans.clear();
        }
        m_ui->label_describe->setText("获取最新推广计划失败-" + error);
        m_ui->label_describe->setStyleSheet("color:#DC4B38;");
    }
    SetHeight96(400);
    m_ui->hlayout_syncplan->show();
    m_ui->control_syncsep->hide();
    LoadTree(plans);
}

void CSyncAccountWnd::LoadTree(const std::vector<kav::SyncPlanChoice>& plans) {
    m_plans = plans;
    CTriStateTree* tree = m_ui->tree_syncplan;
    tree->clear();
    if (plans.empty()) return;
    QTreeWidgetItem* root = tree->AddNode(U(CMainEngine::Instance().AccountName()));
    root->setData(0, kTagRole, kRootTag);
    QFont f = root->font(0);
    f.setBold(true);
    root->setFont(0, f);
    FillPlanNodes(tree, root, plans);
    root->setExpanded(true);
}

void CSyncAccountWnd::Search() {
    const QString text = m_ui->edit_syncplan_search->text();
    if (text.trimmed().isEmpty() || text == kSyncSearchHint) {
        m_ui->edit_syncplan_search->setFocus();
        return;
    }
    auto* found = new CSyncSearchWnd(this, text);
    found->setAttribute(Qt::WA_DeleteOnClose);
    connect(found, &CSyncSearchWnd::closedWithTicks, this, &CSyncAccountWnd::TickPlans);
    m_ui->btn_syncplan_search->setFocus();
    const QWidget* tree = m_ui->tree_syncplan;
    found->setGeometry(QRect(tree->mapToGlobal(QPoint(0, 0)), tree->size()));
    found->show();
    found->activateWindow();
}

void CSyncAccountWnd::TickPlans(const QStringList& ids) {
    CTriStateTree* tree = m_ui->tree_syncplan;
    for (const QString& id : ids) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if ((*it)->data(0, kIdRole).toString() != id) continue;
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
        const QString id = (*it)->data(0, kIdRole).toString();
        if ((*it)->checkState(0) == Qt::Checked && !id.isEmpty()) ids << id;
    }
    return ids;
}

void CSyncAccountWnd::OnOk() {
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
    const QStringList ids = planMode ? TickedPlanIds() : QStringList();
    if (m_ok(planMode, ids)) done(1);
}

void CSyncAccountWnd::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Enter in the search box searches (its own signal); anywhere else it is OK.
        if (focusWidget() != m_ui->edit_syncplan_search && !e->isAutoRepeat()) OnOk();
        e->accept();
        return;
    }
    CWindowBase::keyPressEvent(e);
}

// ---------------------------------------------------------------------------------------------
// search window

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
    if (m_text.isEmpty() || !m_owner) return;
    const auto plans = kav::FilterSyncPlans(m_owner->Plans(), m_text.toStdString());
    if (plans.empty()) return;
    QTreeWidgetItem* root = tree->AddNode("推广计划");
    root->setData(0, kTagRole, kSearchRootTag);
    FillPlanNodes(tree, root, plans);
    root->setText(0, QStringLiteral("推广计划（共%1条）").arg(root->childCount()));
    root->setExpanded(true);
}

QStringList CSyncSearchWnd::TickedIds() const {
    QStringList ids;
    for (QTreeWidgetItemIterator it(m_ui->syncacc_tree_search); *it; ++it) {
        const QString id = (*it)->data(0, kIdRole).toString();
        if ((*it)->checkState(0) == Qt::Checked && !id.isEmpty()) ids << id;
    }
    return ids;
}

void CSyncSearchWnd::changeEvent(QEvent* e) {
    CWindowBase::changeEvent(e);
    if (e->type() != QEvent::ActivationChange) return;
    if (isActiveWindow()) {
        m_wasActive = true;
    } else if (m_wasActive && isVisible()) {
        QTimer::singleShot(0, this, [this] { done(2); });
    }
}

void CSyncSearchWnd::done(int r) {
    if (!m_closing) {
        m_closing = true;
        emit closedWithTicks(TickedIds());
    }
    CWindowBase::done(r);
}

// ---------------------------------------------------------------------------------------------
// progress window

CSyncProgressWnd::CSyncProgressWnd(QWidget* owner, int mode, const QStringList& planIds)
    : CWindowBase("CSyncAccProgressWnd", owner),
      m_ui(std::make_unique<Ui::CSyncProgressWnd>()),
      m_mode(mode),
      m_planIds(planIds) {
    m_ui->setupUi(this);
    InitBase();
    SetCaption(QStringLiteral("同步360推广账户数据 - %1").arg(U(CMainEngine::Instance().AccountName())));
    m_ui->progress_syncacc->setRange(0, 100);
    ShowPercent(0);
    // The download's reports: its counts in batches, its end at once.
    m_bridge = new CTaskEventBridge(this);
    connect(m_bridge, &CTaskEventBridge::progress, this, &CSyncProgressWnd::ShowProgress);
    connect(m_bridge, &CTaskEventBridge::finished, this,
            [this](const kav::TaskFinished& f) { OnFinished(f.engineState, U(f.message)); });
    m_clock.setObjectName("elapsedClock");
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &CSyncProgressWnd::Tick);
}

CSyncProgressWnd::~CSyncProgressWnd() { m_bridge->Detach(); }

void CSyncProgressWnd::ApplySkin() {
    CWindowBase::ApplySkin();
    if (m_ui && !m_statusColor.isEmpty())
        m_ui->label_status->setStyleSheet(QStringLiteral("#label_status{color:%1;}").arg(m_statusColor));
}

QString CSyncProgressWnd::StatusText() const { return m_ui->label_status->text(); }
QString CSyncProgressWnd::TipText() const { return m_ui->label_tiptext->text(); }

bool CSyncProgressWnd::Start() {
    if (m_started) return true;
    m_started = true;
    CSyncAccountCore& core = SyncCore();
    m_bridge->Attach(core.Events());
    std::vector<std::string> ids;
    if (m_mode == 1)
        for (const QString& id : m_planIds) ids.push_back(id.toStdString());
    if ((m_mode == 1 && ids.empty()) || !core.StartAsync(ids)) {
        m_bridge->Detach();
        const std::string refusal = CMainEngine::Instance().CheckSyncStructure();
        OnFinished(SYNC_FAILED, U(refusal.empty() ? std::string("没有要同步的推广计划") : refusal));
        return false;
    }
    m_clock.start();
    return true;
}

void CSyncProgressWnd::ShowProgress() {
    if (m_ended) return;
    CSyncAccountCore& core = SyncCore();
    if (core.GetSyncState() != SYNC_RUNNING) return;  // the end comes with the finished report
    const SyncProgress p = core.GetSyncProgress();
    const std::string text = SyncStatusText(p, m_flags);
    if (!text.empty() && U(text) != m_ui->label_tiptext->text()) m_ui->label_tiptext->setText(U(text));
    ShowPercent(SyncPercent(p, SYNC_RUNNING));
}

void CSyncProgressWnd::Tick() {
    ++m_elapsed;
    m_ui->label_time->setText(U(SyncElapsedText(m_elapsed)));
}

void CSyncProgressWnd::ShowPercent(int percent) {
    // Unchanged figures are not laid out and painted again.
    if (percent == m_percent && !m_ui->label_percent->text().isEmpty()) return;
    m_percent = percent;
    FontTable fonts = SkinManager::Instance().Fonts();
    fonts[42] = FontSpec{42, true};
    fonts[8] = FontSpec{14, false};
    const QString markup = QString::asprintf("<c #FFFFFF><f 42>%d</f><f 8> %%</f></c>", percent);
    m_ui->label_percent->setText(MarkupToHtml(markup, fonts));
    m_ui->progress_syncacc->setValue(percent);
}

void CSyncProgressWnd::OnFinished(int engineState, const QString& message) {
    if (m_ended) return;
    m_ended = true;
    m_clock.stop();
    m_bridge->Detach();
    if (engineState == SYNC_DONE) {
        m_succeeded = true;
        // The last counts (the final stage's "done" text) before the end.
        const std::string text = SyncStatusText(SyncCore().GetSyncProgress(), m_flags);
        if (!text.empty()) m_ui->label_tiptext->setText(U(text));
        m_ui->label_status->setText("推广账户数据同步完成");
        m_statusColor = kSuccessColor;
        ApplySkin();
        ShowPercent(100);
        emit CUiEvents::Instance().accountDataChanged();
        emit downloadEnded(true);
        QTimer::singleShot(0, this, &CSyncProgressWnd::ShowDoneBox);
        return;
    }
    m_ui->label_status->setText("失败-" + message);
    m_statusColor = kFailureColor;
    ApplySkin();
    ShowPercent(0);
    emit downloadEnded(false);
}

void CSyncProgressWnd::ShowDoneBox() {
    // The download is over whatever the answer: OK is the only choice, and the window closes.
    CMessageBox box(this, kSyncDoneText, kSyncDoneCaption, m_doneBoxSeconds, CMessageBox::OkOnly);
    box.CenterOver(this);
    box.exec();
    done(1);
}

// ---------------------------------------------------------------------------------------------

CSyncProgressWnd* OpenSyncProgress(QWidget* owner, int mode, const QStringList& planIds) {
    auto* wnd = new CSyncProgressWnd(owner, mode, planIds);
    wnd->setAttribute(Qt::WA_DeleteOnClose);
    wnd->CenterOver(owner);
    wnd->open();
    wnd->Start();
    return wnd;
}

void OpenFirstSyncProgress(QWidget* owner) { OpenSyncProgress(owner, 0, {}); }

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
        if (auto* wnd = qobject_cast<CMainWnd*>(owner ? owner->window() : nullptr)) wnd->SelectPage(CMainWnd::PageHome);
        return;
    }
    if (const std::string refusal = engine.CheckSyncStructure(); !refusal.empty()) {
        CMessageBox::Show(owner, U(refusal));
        return;
    }
    QPointer<QWidget> home(owner);
    auto* wnd = new CSyncAccountWnd(owner, [home](bool planMode, const QStringList& ids) {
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
