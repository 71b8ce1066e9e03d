/*
 * Builds and runs the main window. The constructor places the home page and the other pages into
 * their tab hosts. Start wires the tabs, menus, client instance, notices and tray icon, then shows
 * the window. The tab index is shared by the button group ids, tab_main, PageAt and the Page enum,
 * so all four must keep one order. After an account starts, its set-up is a list of steps that
 * runs either at once or one per event-loop turn; m_setUpGeneration cancels an older stepped run.
 * Closing follows one rule: hide to the tray, quit, or confirm first. ExitNow is the single exit
 * path, and it marks m_exiting so closeEvent lets the close through.
 */
#include "ui/main/MainWnd.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/InstallLayout.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "sync/AccountRefreshLoop.h"
#include "ui/bidding/MonitorPage.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/AddAccountWnd.h"
#include "ui/main/BackgroundPage.h"
#include "ui/main/ClientInstance.h"
#include "ui/main/HomePage.h"
#include "ui/main/ToolsPage.h"
#include "ui/records/LeftPanel.h"
#include "ui/records/PriceRecordPage.h"
#include "ui/report/AccountInfoPage.h"
#include "ui/report/NoticeCenter.h"
#include "ui/setting/AboutWnd.h"
#include "ui/setting/SettingWnd.h"
#include "ui/setting/WeChatWnd.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/update/VersionCheck.h"
#include "ui_main_wnd.h"
#include "update/UpdateTexts.h"

namespace kav::ui {

namespace {
// The version button when a later check found a newer version.
constexpr unsigned kColorUpdateAvailable = 0xFF1E7B34;
}  // namespace

// The home page goes into its tab host before CreatePages builds the other pages.
CMainWnd::CMainWnd(const QString& sandboxUrl)
    : CWindowBase("CMainWnd"), m_ui(std::make_unique<Ui::CMainWnd>()), m_sandboxUrl(sandboxUrl) {
    m_ui->setupUi(this);
    setWindowIcon(QIcon(":/skin/img/kavbid.png"));
    setMinimumSize(900, 260);
    resize(1220, 750);
    m_home = new CHomePage(m_ui->page_homepage);
    m_ui->page_homepage->layout()->addWidget(m_home);
    CreatePages();
    InitBase(true);
    SetCaption(DisplayTitle());
    m_ui->label_sandbox->setVisible(!m_sandboxUrl.isEmpty());
    m_ui->label_sandbox->setToolTip(m_sandboxUrl);
    m_savedSkin = kav::AppConfig::Instance().skin();
}

// Hides the notification-area icon as the window goes.
CMainWnd::~CMainWnd() {
    if (m_tray) m_tray->hide();
}

QString CMainWnd::DisplayTitle() const {
    QString t = QString::fromUtf8(kav::kDisplayTitle);
    if (!m_sandboxUrl.isEmpty()) t += " [沙盒]";
    return t;
}

void CMainWnd::Start(bool maximize) {
    // Tabs in the order of tab_main.
    auto* tabs = new QButtonGroup(this);
    const QList<QToolButton*> opts = {m_ui->opt_homepage, m_ui->opt_accountinfo, m_ui->opt_smartpricing,
                                      m_ui->opt_monitor,  m_ui->opt_pricerecord, m_ui->opt_background,
                                      m_ui->opt_tools};
    // Each button's id is its index in OPTS, which is the tab_main index, so idClicked passes the
    // page index straight to SelectPage.
    for (int i = 0; i < opts.size(); ++i) tabs->addButton(opts[i], i);
    connect(tabs, &QButtonGroup::idClicked, this, &CMainWnd::SelectPage);
    SelectPage(PageHome);
    m_ui->btn_statusbar_version->setText(QStringLiteral("版本：%1").arg(kav::kVersionText));
    RefreshStatusTip();
    connect(m_ui->btn_statusbar_version, &QPushButton::clicked, this, &CMainWnd::OnVersionButton);
    connect(m_ui->btn_statusbar_weixin, &QPushButton::clicked, this, [this] {
        CWeChatWnd w(this);
        w.CenterOver(this);
        w.exec();
    });
    connect(m_ui->menubtn, &QPushButton::clicked, this,
            [this] { MainMenu(true)->popup(m_ui->menubtn->mapToGlobal(QPoint(0, m_ui->menubtn->height()))); });
    connect(m_ui->skinbtn, &QPushButton::clicked, this,
            [this] { SkinMenu()->popup(m_ui->skinbtn->mapToGlobal(QPoint(0, m_ui->skinbtn->height()))); });
    connect(m_ui->btn_mian_setting, &QPushButton::clicked, this, &CMainWnd::OpenSettings);
    connect(m_ui->btn_mian_help, &QPushButton::clicked, this, &CMainWnd::OpenHelp);
    connect(m_ui->maxbtn, &QPushButton::clicked, this, [this] { showMaximized(); });
    connect(m_ui->restorebtn, &QPushButton::clicked, this, [this] { showNormal(); });

    // The pages already exist from the constructor, so each gets the current skin once here.
    for (CPageBase* page : Pages()) page->ApplyPageSkin(SkinManager::Instance().Current());

    // The page logic objects.
    m_instance = new CClientInstance(this);
    m_logic = new CAccountLogic(this, m_instance);
    connect(m_instance, &CClientInstance::showRequested, this, &CMainWnd::ShowAndRaise);
    // The updater's request is the end of the session: engines stop, the queue is written.
    connect(m_instance, &CClientInstance::quitForUpdateRequested, this, [this] {
        qInfo("kavbid: the updater asks to quit: quitting");
        ExitNow();
    });
    connect(m_home, &CHomePage::startClicked, m_logic, &CAccountLogic::OnStartButton);
    connect(m_home, &CHomePage::addClicked, this, &CMainWnd::AddAccount);
    // Starts with no account marked as started.
    m_home->Reload();
    // The notice channel starts once the window is up; its queue is shown every few seconds.
    m_notices = new CNoticeCenter(this);
    connect(m_notices, &CNoticeCenter::noticeArrived, m_home, &CHomePage::AddNotice);
    // A 1 ms single shot starts the notice channel from the event loop after Start has returned.
    QTimer::singleShot(1, m_notices, &CNoticeCenter::Start);

    // Without a notification area m_tray stays null. OnCloseButton then takes its quit path.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(windowIcon(), this);
        m_tray->setToolTip(DisplayTitle());
        connect(m_tray, &QSystemTrayIcon::activated, this, &CMainWnd::OnTrayActivated);
        m_tray->show();
    }
    show();
    // OnTrayActivated ignores icon events until this is set.
    m_shownOnce = true;
    UpdateMaxButtons();
    if (maximize) QTimer::singleShot(500, this, [this] { showMaximized(); });
}

void CMainWnd::StartVersionCheck() {
    // Only the first call creates the check; any later call does nothing.
    if (m_check) return;
    m_check = new CVersionCheck(this);
    QPushButton* button = m_ui->btn_statusbar_version;
    // An ARGB of 0 clears the style sheet. Otherwise the alpha byte is masked off and the colour
    // is padded to six hex digits, so 0xFF123456 gives "color: #123456;".
    auto showVersion = [button](const QString& text, unsigned argb, const QString& tip) {
        button->setEnabled(true);
        button->setText(text);
        button->setToolTip(tip);
        button->setStyleSheet(argb ? QStringLiteral("color: #%1;").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0'))
                                   : QString());
    };
    // The account list stays disabled until accountsUsable enables it again.
    connect(m_check, &CVersionCheck::checking, this, [this, button] {
        m_home->setEnabled(false);
        button->setEnabled(false);
        button->setText(QString::fromUtf8(kav::update::kTextChecking));
        button->setStyleSheet(
            QStringLiteral("color: #%1;").arg(kav::update::kColorChecking & 0xFFFFFFu, 6, 16, QLatin1Char('0')));
    });
    const QString versionText = QStringLiteral("版本：%1").arg(kav::kVersionText);
    connect(m_check, &CVersionCheck::current, this,
            [showVersion, versionText] { showVersion(versionText, 0, QString()); });
    connect(m_check, &CVersionCheck::notChecked, this, [this, showVersion, versionText] {
        const std::string why = m_check->Result().error;
        // When the check gave no error text, the no-update-server text is used as the tip instead.
        showVersion(versionText, 0, QString::fromUtf8(why.empty() ? kav::update::kTextNoUpdateServer : why.c_str()));
    });
    connect(m_check, &CVersionCheck::failed, this, [showVersion](const QString& error) {
        showVersion(QString::fromUtf8(kav::update::kTextCheckFailedButton), kav::update::kColorFailure, error);
    });
    connect(m_check, &CVersionCheck::updateAvailable, this, [showVersion] {
        showVersion(QString::fromUtf8(kav::update::kTextUpdateAvailableButton), kColorUpdateAvailable, QString());
    });
    connect(m_check, &CVersionCheck::accountsUsable, this, [this] {
        m_home->setEnabled(true);
        emit versionCurrent();
    });
    // Queued, so ExitNow runs from the event loop after the check's signal has returned rather
    // than inside it.
    connect(m_check, &CVersionCheck::quitRequested, this, &CMainWnd::ExitNow, Qt::QueuedConnection);
    connect(m_check, &CVersionCheck::restartRequested, this, [] { RestartClient(); });
    QTimer::singleShot(5, m_check, &CVersionCheck::Start);
}

// The cases, in order: a failed check is run again, a found update is offered, and everything
// else, including no check at all, opens the about window.
void CMainWnd::OnVersionButton() {
    if (m_check && m_check->CurrentState() == CVersionCheck::State::Failed) {
        m_ui->btn_statusbar_version->setEnabled(false);
        m_ui->btn_statusbar_version->setText(QString::fromUtf8(kav::update::kTextChecking));
        m_check->Recheck();
        return;
    }
    if (m_check && m_check->CurrentState() == CVersionCheck::State::UpdateAvailable) {
        m_check->OfferUpdate();
        return;
    }
    OpenAbout();
}

void CMainWnd::SelectPage(int index) {
    const QList<QToolButton*> opts = {m_ui->opt_homepage, m_ui->opt_accountinfo, m_ui->opt_smartpricing,
                                      m_ui->opt_monitor,  m_ui->opt_pricerecord, m_ui->opt_background,
                                      m_ui->opt_tools};
    // An out-of-range index is ignored. Index 2, for example, checks opt_smartpricing, shows tab 2
    // and calls PageShown on m_smart. Index 0 is the home page, which is not a CPageBase, so it
    // gets no PageShown.
    if (index < 0 || index >= opts.size()) return;
    opts[index]->setChecked(true);
    m_ui->tab_main->setCurrentIndex(index);
    m_ui->label_tabname->setText(QStringLiteral("Kavelo360版 · %1").arg(opts[index]->text()));
    RefreshStatusTip();
    if (auto* page = qobject_cast<CPageBase*>(PageAt(index))) page->PageShown();
}

void CMainWnd::RefreshStatusTip() {
    // The sandbox marker stays whatever a page says; a page's message shows on that page only.
    QStringList parts;
    if (!m_sandboxUrl.isEmpty()) parts << QStringLiteral("[沙盒] %1").arg(m_sandboxUrl);
    // Tips are keyed by page widget, and the home page never sends one. With a sandbox address U
    // and a page tip T, the text is "[沙盒] U" and T joined by four spaces.
    const QString tip = m_pageTips.value(PageAt(CurrentPage()));
    if (!tip.isEmpty()) parts << tip;
    m_ui->label_statusbar_tip->setText(parts.join(QStringLiteral("    ")));
}

void CMainWnd::CreatePages() {
    // PUT returns the page it was given, so each static_cast gives back the type just created.
    auto put = [](QWidget* host, CPageBase* page) {
        host->layout()->addWidget(page);
        return page;
    };
    m_accountInfo = static_cast<CAccountInfoPage*>(put(m_ui->page_accountinfo, new CAccountInfoPage));
    m_smart = static_cast<CSmartPricingPage*>(put(m_ui->page_smartpricing, new CSmartPricingPage));
    m_monitor = static_cast<CMonitorPage*>(put(m_ui->page_monitor, new CMonitorPage));
    m_priceRecord = static_cast<CPriceRecordPage*>(put(m_ui->page_pricerecord, new CPriceRecordPage));
    m_background = static_cast<CBackgroundPage*>(put(m_ui->page_background, new CBackgroundPage));
    m_tools = static_cast<CToolsPage*>(put(m_ui->page_tools, new CToolsPage));
    // The plan/group and tag trees live on the smart pricing page's left.
    m_leftPanel = new CLeftPanel(m_smart, m_smart->LeftPanelHost());
    auto* leftLayout = new QVBoxLayout(m_smart->LeftPanelHost());
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_leftPanel);
    // Each page's latest message replaces its previous one. RefreshStatusTip shows it only while
    // that page is current.
    for (CPageBase* page : Pages())
        connect(page, &CPageBase::statusTip, this, [this, page](const QString& text) {
            m_pageTips[page] = text;
            RefreshStatusTip();
        });
    connect(m_accountInfo, &CAccountInfoPage::accountPageRequested, this, [this] { SelectPage(PageHome); });
}

QList<CPageBase*> CMainWnd::Pages() const {
    // Skips null pointers and leaves out the home page, so it is empty before CreatePages.
    QList<CPageBase*> pages;
    for (CPageBase* p :
         std::initializer_list<CPageBase*>{m_accountInfo, m_smart, m_monitor, m_priceRecord, m_background, m_tools})
        if (p) pages << p;
    return pages;
}

QWidget* CMainWnd::PageAt(int index) const {
    const QList<QWidget*> pages = {m_home, m_accountInfo, m_smart, m_monitor, m_priceRecord, m_background, m_tools};
    // Unlike Pages, this list starts with the home page at index 0. Any other index returns null.
    return index >= 0 && index < pages.size() ? pages[index] : nullptr;
}

int CMainWnd::CurrentPage() const { return m_ui->tab_main->currentIndex(); }

std::vector<std::function<void()>> CMainWnd::AccountSetUpSteps(const QString& account) {
    // The order is captions and m_account first, then one step per page, then the account tab,
    // then the home reload and the facts refresh.
    std::vector<std::function<void()>> steps;
    steps.emplace_back([this, account] {
        m_account = account;
        const QString title = DisplayTitle();
        if (m_title) m_title->setText(title + " - [" + account + "]");
        setWindowTitle("[" + account + "] - " + title);
        if (m_tray) m_tray->setToolTip("[" + account + "] - " + title);
        m_leftPanel->AccountStarted();
    });
    for (CPageBase* page : Pages()) {
        // A page deleted before a stepped run reaches it is skipped through the QPointer.
        QPointer<CPageBase> p(page);
        steps.emplace_back([p, account] {
            if (p) p->AccountStarted(account);
        });
    }
    steps.emplace_back([this] { SelectPage(PageAccountInfo); });
    steps.emplace_back([this] {
        m_home->Reload(m_account);
        // The account facts: now and then every period while this account is started (the engine
        // stops the refresh at the next switch and at the end).
        QPointer<CMainWnd> self(this);
        CAccountFactsRefresh& facts = CMainEngine::Instance().Task<CAccountFactsRefresh>();
        // The callback posts its work to the application object with a queued call, so the page is
        // updated from the event loop. The SELF guard drops the update once the window is gone.
        facts.Start([self, &facts](bool ok) {
            const QString error = QString::fromStdString(facts.LastOutcome().error);
            QMetaObject::invokeMethod(
                qApp,
                [self, ok, error] {
                    if (!self || !self->m_accountInfo) return;
                    self->m_accountInfo->FactsRefreshed(ok, error);
                    // Only a successful refresh reloads the home rows, and it keeps the current
                    // account marked as started.
                    if (ok) self->m_home->Reload(self->m_account);
                },
                Qt::QueuedConnection);
        });
    });
    return steps;
}

void CMainWnd::AccountSetUp(const QString& account) {
    // Bumping the generation makes any stepped set-up still running stop at its next step.
    ++m_setUpGeneration;
    for (const auto& step : AccountSetUpSteps(account)) step();
}

void CMainWnd::AccountSetUpInSteps(const QString& account, std::function<void()> then) {
    auto steps = std::make_shared<std::vector<std::function<void()>>>(AccountSetUpSteps(account));
    // THEN runs as the last step, so it is skipped as well when a newer set-up cancels this one.
    if (then) steps->push_back(std::move(then));
    RunSetUpStep(std::move(steps), 0, ++m_setUpGeneration);
}

void CMainWnd::RunSetUpStep(std::shared_ptr<std::vector<std::function<void()>>> steps, size_t next,
                            quint64 generation) {
    // If set-up A holds generation 3 and set-up B raises it to 4, A's next call sees 3 != 4 and
    // returns, and A's THEN never runs.
    if (generation != m_setUpGeneration || next >= steps->size()) return;
    (*steps)[next]();
    // A zero timer: what was posted meanwhile (paints, input, the pages' own work) comes first.
    QTimer::singleShot(0, this, [this, steps, next, generation] { RunSetUpStep(steps, next + 1, generation); });
}

QString CMainWnd::TrayTip() const { return m_tray ? m_tray->toolTip() : QString(); }

void CMainWnd::OnCloseButton() {
    // Close type 0 hides the window to the tray with a 10-second balloon. Without a visible tray
    // icon it quits at once, unless a task runs, in which case it asks first. Any other close type
    // always asks.
    if (kav::AppConfig::Instance().close_mainwnd_type() == 0) {
        if (m_tray && m_tray->isVisible()) {
            hide();
            m_tray->showMessage(DisplayTitle(), kTrayBalloon, QSystemTrayIcon::Information, 10000);
            return;
        }
        // Without a notification area a hidden or minimised window may never come back (no tray,
        // no window manager): × quits, and asks first only when work would stop.
        if (!AnyTaskRunning()) {
            ExitNow();
            return;
        }
    }
    ExitWithConfirm();
}

// Returns true at the first of the five task kinds that is running.
bool CMainWnd::AnyTaskRunning() {
    CMainEngine& engine = CMainEngine::Instance();
    for (TaskKind kind : {TaskKind::Bidding, TaskKind::Monitoring, TaskKind::RankQuery, TaskKind::PriceSubmission,
                          TaskKind::StructureSync})
        if (engine.IsTaskRunning(kind)) return true;
    return false;
}

bool CMainWnd::ExitWithConfirm() {
    // Any answer other than OK returns false and leaves the window open.
    if (CMessageBox::Show(this, QStringLiteral("确定要退出%1吗？").arg(kav::kDisplayTitle), "退出提示", 0,
                          CMessageBox::OkCancel) != BoxOk)
        return false;
    ExitNow();
    return true;
}

void CMainWnd::ExitNow() {
    // m_exiting is set before done(1), so the close that follows passes closeEvent. Releasing the
    // instance frees the account's lock and socket for another client.
    if (m_tray) m_tray->hide();
    m_exiting = true;
    if (m_instance) m_instance->Release();
    done(1);
    emit exitRequested();
}

// Until ExitNow has run, every close is refused and goes through the close rule.
void CMainWnd::closeEvent(QCloseEvent* e) {
    if (m_exiting) {
        e->accept();
        return;
    }
    e->ignore();
    OnCloseButton();
}

void CMainWnd::keyPressEvent(QKeyEvent* e) {
    // F1 opens help. Every other key except Escape goes to the base class.
    if (e->key() == Qt::Key_F1) {
        OpenHelp();
        return;
    }
    if (e->key() == Qt::Key_Escape) return;  // the main window does not close on Escape
    CWindowBase::keyPressEvent(e);
}

void CMainWnd::paintEvent(QPaintEvent* e) {
    CWindowBase::paintEvent(e);
    // firstPainted is emitted once, after the first paint has finished.
    if (!m_painted) {
        m_painted = true;
        emit firstPainted();
    }
}

void CMainWnd::changeEvent(QEvent* e) {
    CWindowBase::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) UpdateMaxButtons();
}

void CMainWnd::UpdateMaxButtons() {
    // Exactly one of the maximise and restore buttons is visible, matching the window state.
    m_ui->maxbtn->setVisible(!isMaximized());
    m_ui->restorebtn->setVisible(isMaximized());
}

void CMainWnd::ShowAndRaise() {
    // A minimised window is restored. A hidden one, such as after hiding to the tray, is just
    // shown again.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    qInfo("kavbid: shown at the request of another client");
}

void CMainWnd::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (!m_shownOnce) return;
    // A click restores a minimised window, hides a visible one and shows a hidden one. The context
    // action opens the main menu with withSetting false, at the cursor.
    if (reason == QSystemTrayIcon::Trigger) {
        if (isMinimized()) {
            showNormal();
            raise();
            activateWindow();
        } else if (isVisible()) {
            hide();
        } else {
            show();
            raise();
            activateWindow();
        }
    } else if (reason == QSystemTrayIcon::Context) {
        MainMenu(false)->popup(QCursor::pos());
    }
}

}  // namespace kav::ui
