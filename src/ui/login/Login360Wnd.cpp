/*
 * Password sign-in window: it shows the account, fills a stored password 10 ms after opening, and
 * on OK starts the login core and polls its state once a second. When the state leaves running and
 * idle, polling stops and loginFinished carries the state and the error text to the caller, who
 * calls LoginFailed to turn the buttons back on. OK, Cancel and the close button stay disabled
 * while a sign-in runs, and the destructor waits for the core's thread.
 */
#include "ui/login/Login360Wnd.h"

#include <QPushButton>

#include "app/AccountList.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "ui/toolkit/Skin.h"
#include "ui_login_360_wnd.h"

namespace kav::ui {

QColor LoginTipColor(int skin, bool error) {
    static const char* const kNormal[] = {"#697A8C", "#8395A8", "#66717D", "#889CB3"};
    static const char* const kError[] = {"#EE1515", "#EE1515", "#FF4040", "#FF4040"};
    // Any skin outside 0 to 3 uses entry 0: skin 5 gets the first colour of each table.
    if (skin < 0 || skin > 3) skin = 0;
    return QColor(error ? kError[skin] : kNormal[skin]);
}

CLogin360Wnd::CLogin360Wnd(QWidget* owner, const QString& account)
    : CWindowBase("CLogin360Wnd", owner),
      m_ui(std::make_unique<Ui::CLogin360Wnd>()),
      m_account(account),
      m_core(std::make_shared<CLoginTGCore>()) {
    m_ui->setupUi(this);
    setModal(true);
    InitBase(true);
    SetCaption("登录360推广账户");
    m_ui->edit_bd_uname->setText(account);
    m_ui->edit_bd_password->setFocus();
    SetTip(kLoginTipStart, false);
    connect(m_ui->btn_ok, &QPushButton::clicked, this, &CLogin360Wnd::SignIn);
    connect(m_ui->edit_bd_password, &QLineEdit::returnPressed, this, &CLogin360Wnd::SignIn);
    // Enter in the account box moves to the password box; Enter in the password box signs in.
    connect(m_ui->edit_bd_uname, &QLineEdit::returnPressed, this, [this] { m_ui->edit_bd_password->setFocus(); });
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, [this] { done(2); });

    // The stored password shows up masked; the user only presses "开始登录".
    QTimer::singleShot(10, this, [this] {
        std::string password;
        CMainEngine& engine = CMainEngine::Instance();
        // Read with the engine's database and key paths; without a stored password the box stays
        // empty.
        if (kav::ReadStoredPassword(engine.AppDbPath(), engine.CredentialKeyPath(), m_account.toStdString(), &password))
            m_ui->edit_bd_password->setText(QString::fromStdString(password));
        QTimer::singleShot(500, this, [this] {
            // Half a second later, the focus goes to the password box only if it is still empty.
            if (m_ui->edit_bd_password->text().isEmpty()) m_ui->edit_bd_password->setFocus();
        });
    });

    m_poll.setInterval(1000);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        // Once the engine has stopped, polling ends without a signal.
        if (!CMainEngine::Instance().Running()) {
            m_poll.stop();
            return;
        }
        const int state = m_core->GetLoginState();
        // Still running or not started: the next poll checks again.
        if (state == CLoginTGCore::LOGIN_RUNNING || state == CLoginTGCore::LOGIN_IDLE) return;
        m_poll.stop();
        // Polling stops first, so each sign-in emits this once.
        emit loginFinished(state, QString::fromStdString(m_core->GetLastError()));
    });
}

CLogin360Wnd::~CLogin360Wnd() {
    // The login thread belongs to the core; wait for it so it never outlives the window's state.
    m_core->Join();
}

void CLogin360Wnd::ApplySkin() {
    CWindowBase::ApplySkin();
    // Sets the current text again, so the colour follows the new skin and keeps its normal or
    // error kind.
    if (m_ui) SetTip(m_ui->label_bd_tip->text(), m_tipError);
}

QString CLogin360Wnd::TipText() const { return m_ui->label_bd_tip->text(); }

void CLogin360Wnd::SetTip(const QString& text, bool error) {
    m_tipError = error;
    m_ui->label_bd_tip->setText(text);
    m_ui->label_bd_tip->setStyleSheet(
        QStringLiteral("color:%1;").arg(LoginTipColor(SkinManager::Instance().Current(), error).name()));
}

void CLogin360Wnd::SetBusy(bool busy) {
    m_ui->btn_ok->setEnabled(!busy);
    m_ui->btn_cancel->setEnabled(!busy);
    // Found by object name, and skipped when no such button exists.
    if (auto* close = findChild<QPushButton*>("closebtn")) close->setEnabled(!busy);
}

void CLogin360Wnd::SignIn() {
    // Blocks Enter in the password box while a sign-in runs and OK is disabled.
    if (!m_ui->btn_ok->isEnabled()) return;
    const QString password = m_ui->edit_bd_password->text().trimmed();
    if (password.isEmpty()) {
        SetTip(kLoginTipEmpty, true);
        m_ui->edit_bd_password->setFocus();
        return;
    }
    SetTip(kLoginTipRunning, false);
    SetBusy(true);
    // The trimmed text is what Password() later returns and what the core receives.
    m_password = password;
    m_core->StartLogin(m_account.toStdString(), password.toStdString());
    m_poll.start();
}

void CLogin360Wnd::OnCloseButton() {
    // Closed only while no sign-in runs, like its disabled buttons.
    if (m_ui->btn_cancel->isEnabled()) done(2);
}

void CLogin360Wnd::LoginFailed(const QString& text) {
    SetBusy(false);
    SetTip(text, true);
    // Only this exact failure text puts the focus back in the password box.
    if (text == "用户名密码错误") m_ui->edit_bd_password->setFocus();
}

}  // namespace kav::ui
