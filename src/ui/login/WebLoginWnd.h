// Web sign-in: the platform's sign-in page in an embedded browser.
#pragma once

#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CWebLoginWnd;
}

namespace kav::ui {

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
