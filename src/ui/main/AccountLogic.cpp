#include "ui/main/AccountLogic.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <mutex>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/login/Login360Wnd.h"
#include "ui/login/WebLoginWnd.h"
#include "ui/main/ClientInstance.h"
#include "ui/main/MainWnd.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/MessageBox.h"

namespace kav::ui {

namespace {
QString UsersDir() { return QString::fromStdString(CMainEngine::Instance().UsersDir()); }
}  // namespace

CAccountLogic::CAccountLogic(CMainWnd* wnd, CClientInstance* instance)
    : QObject(wnd), m_wnd(wnd), m_instance(instance) {}

void CAccountLogic::OnStartButton(const QString& name) {
    CMainEngine& engine = CMainEngine::Instance();
    const bool startedHere = engine.IsAccountStarted() && QString::fromStdString(engine.AccountName()) == name;
    if (!startedHere && CClientInstance::OtherClientHas(UsersDir(), name)) {
        HandOver(name);
        return;
    }
    m_chosen = name;
    RunStartSequence();
}

void CAccountLogic::HandOver(const QString& name) {
    // Sent while the box below runs its event loop: the window never waits on the other client.
    CClientInstance::AskOtherToShowLater(UsersDir(), name, this);
    // This client ends right after the box; it closes itself so that nothing waits on it.
    CMessageBox::Show(m_wnd, QStringLiteral("您的360推广账户【%1】已经启动！").arg(name), kCaptionTip, 5);
    m_wnd->ExitNow();
}

void CAccountLogic::RunStartSequence() {
    CMainEngine& engine = CMainEngine::Instance();
    const std::string name = m_chosen.toStdString();
    AccountStartDecision d = engine.CheckAccountStart(name);
    switch (d.kind) {
        case AccountStartDecision::AlreadyStarted:
            m_wnd->SelectPage(CMainWnd::PageAccountInfo);
            return;
        case AccountStartDecision::BadName:
        case AccountStartDecision::Refused:
            CMessageBox::Show(m_wnd, QString::fromStdString(d.message));
            return;
        case AccountStartDecision::Confirm: {
            if (CMessageBox::Show(m_wnd, QString::fromStdString(d.message), kCaptionTip, 0, CMessageBox::OkCancel) !=
                BoxOk)
                return;
            const std::string refusal = engine.CheckStartAccount();
            if (!refusal.empty()) {
                CMessageBox::Show(m_wnd, QString::fromStdString(refusal));
                return;
            }
            break;
        }
        case AccountStartDecision::Proceed:
            break;
    }
    const std::optional<bool> ok =
        CBusyBox::Run(m_wnd, QStringLiteral("正在验证推广账户【%1】，请稍等...").arg(m_chosen),
                      [name] { return CMainEngine::Instance().SignInWithStoredPassword(name); });
    if (ok) OnSilentSignIn(*ok);
}

void CAccountLogic::OnSilentSignIn(bool ok) {
    if (ok) {
        AfterSignIn(false, {});
        return;
    }
    OpenLoginWindow();
}

void CAccountLogic::OpenLoginWindow() {
    if (m_login) return;  // one login window at a time
    if (kav::AppConfig::Instance().logintype() != 0 && CWebLoginWnd::Available()) {
        auto* web = new CWebLoginWnd(m_wnd, m_chosen);
        web->setAttribute(Qt::WA_DeleteOnClose);
        m_login = web;
        connect(web, &CWebLoginWnd::webLoginSucceeded, this, [this] { AfterSignIn(false, {}); });
        web->CenterOver(m_wnd);
        web->open();
        return;
    }
    auto* login = new CLogin360Wnd(m_wnd, m_chosen);
    login->setAttribute(Qt::WA_DeleteOnClose);
    m_login = login;
    connect(login, &CLogin360Wnd::loginFinished, this, &CAccountLogic::OnLoginFinished);
    login->CenterOver(m_wnd);
    login->open();
}

void CAccountLogic::OnLoginFinished(int state, const QString& text) {
    auto* login = qobject_cast<CLogin360Wnd*>(m_login.data());
    if (state != 3) {
        if (login) login->LoginFailed(text);
        return;
    }
    AfterSignIn(true, login ? login->Password() : QString());
}

void CAccountLogic::AfterSignIn(bool fromPasswordWindow, const QString& password) {
    // Opening the account's files (schema upgrade, the marks of the last session) and storing the
    // password are disk work: a worker does them while the windows keep answering. The outcome is
    // taken up once the busy box has closed, or, when the user closed it early, when the work ends.
    struct Outcome {
        std::mutex lock;
        bool done = false, ok = false, waiting = false;
    };
    auto outcome = std::make_shared<Outcome>();
    const std::string name = m_chosen.toStdString();
    const std::string secret = fromPasswordWindow ? password.toStdString() : std::string();
    QPointer<CAccountLogic> self(this);
    auto work = [name, secret, fromPasswordWindow, outcome, self] {
        CMainEngine& engine = CMainEngine::Instance();
        const bool ok = engine.StartAccount(name);
        if (ok && fromPasswordWindow) engine.StoreAccountPassword(name, secret);
        std::lock_guard<std::mutex> g(outcome->lock);
        outcome->done = true;
        outcome->ok = ok;
        if (outcome->waiting)
            QMetaObject::invokeMethod(
                qApp,
                [self, ok, fromPasswordWindow] {
                    if (self) self->AccountOpened(ok, fromPasswordWindow);
                },
                Qt::QueuedConnection);
    };
    // Owned by the main window: the login window closes while the box may still be on its way out.
    CBusyBox box(m_wnd, QStringLiteral("正在启动推广账户【%1】，请稍等...").arg(m_chosen));
    box.SetStartDelay(0);
    box.CenterOver(m_login ? static_cast<QWidget*>(m_login.data()) : m_wnd);
    box.Exec(work);
    bool ok = false;
    {
        std::lock_guard<std::mutex> g(outcome->lock);
        if (!outcome->done) {
            outcome->waiting = true;
            return;
        }
        ok = outcome->ok;
    }
    AccountOpened(ok, fromPasswordWindow);
}

void CAccountLogic::AccountOpened(bool ok, bool fromPasswordWindow) {
    if (!ok) {
        CMessageBox::Show(m_login ? static_cast<QWidget*>(m_login.data()) : m_wnd, CMainEngine::kStartFailedText);
        if (auto* login = qobject_cast<CLogin360Wnd*>(m_login.data()))
            login->LoginFailed(CMainEngine::kStartFailedText);
        return;
    }
    if (!m_instance->Claim(UsersDir(), m_chosen)) {
        // Another client started the same account at the same moment: it keeps it.
        if (m_login) m_login->done(2);
        HandOver(m_chosen);
        return;
    }
    if (m_login) m_login->done(1);
    if (fromPasswordWindow) CMessageBox::Show(m_wnd, "登录360推广账户成功，本窗口将在几秒后自动关闭！", "登录成功", 5);
    // The pages take the account a turn each, so that the window keeps painting and answering.
    const QString name = m_chosen;
    QPointer<CAccountLogic> self(this);
    m_wnd->AccountSetUpInSteps(name, [self, name] {
        if (!self) return;
        emit self->accountStarted(name);
        // An account never downloaded gets its structure at once, in a turn of its own.
        QTimer::singleShot(0, self, [self] {
            if (self && AccountNeverDownloaded()) OpenFirstSyncProgress(self->m_wnd);
        });
    });
}

}  // namespace kav::ui
