// The two 360 sign-in windows: the account-and-password window and the web sign-in window.
#pragma once

#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "api/LoginTG.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CLogin360Wnd;
class CWebLoginWnd;
}  // namespace Ui

namespace kav::ui {

inline constexpr const char* kLoginTipStart = "请登录您的360推广账户！";
inline constexpr const char* kLoginTipEmpty = "密码不能为空，请输入推广账号密码！";
inline constexpr const char* kLoginTipRunning = "正在登录到360推广，请稍等...";

// Normal and error colours of the status line for SKIN.
QColor LoginTipColor(int skin, bool error);

class CLogin360Wnd : public CWindowBase {
    Q_OBJECT
public:
    CLogin360Wnd(QWidget* owner, const QString& account);
    ~CLogin360Wnd() override;

    QString Account() const { return m_account; }
    QString Password() const { return m_password; }
    // The sign-in failed with TEXT: buttons back on, TEXT in the status line.
    void LoginFailed(const QString& text);
    QString TipText() const;
    bool TipIsError() const { return m_tipError; }
    void ApplySkin() override;

protected:
    void OnCloseButton() override;

signals:
    // The login core reached STATE (2 failed, 3 succeeded).
    void loginFinished(int state, const QString& errorText);

private:
    void SignIn();
    void SetTip(const QString& text, bool error);
    void SetBusy(bool busy);

    std::unique_ptr<Ui::CLogin360Wnd> m_ui;
    QString m_account;
    QString m_password;
    bool m_tipError = false;
    std::shared_ptr<CLoginTGCore> m_core;
    QTimer m_poll;
};

// Web sign-in: the platform's sign-in page in an embedded browser; its cookies prove the sign-in.
class CWebLoginWnd : public CWindowBase {
    Q_OBJECT
public:
    CWebLoginWnd(QWidget* owner, const QString& account);
    ~CWebLoginWnd() override;
    QString Account() const { return m_account; }
    // True when this build hosts a browser.
    static bool Available();
    // Tests: sees what each check writes to its scratch cookie file, before it is written.
    static void SetCookieFileHook(std::function<void(const std::string& text)> hook);
    // The signed-in check with a cookie list (one cookie per line): asks the site which account
    // is signed in. Runs on a worker thread; "" when it could not be found out.
    static std::string AskSignedInAccount(const std::string& cookieText);

signals:
    // The web sign-in of the chosen account was checked: the account may start.
    void webLoginSucceeded();

private:
    void OnSignInAvailable();                      // message 3024
    void OnNameReported(const std::string& name);  // message 3026
    void LoadSignInSite();

    std::unique_ptr<Ui::CWebLoginWnd> m_ui;
    QString m_account;
    std::string m_reportedName;
    std::string m_cookieText;
    QTimer m_hostTimer;
    bool m_checking = false;
    struct Browser;
    std::unique_ptr<Browser> m_browser;
};

}  // namespace kav::ui
