// The 360 sign-in window with account and password.
#pragma once

#include <QTimer>
#include <memory>
#include <string>

#include "api/LoginTG.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CLogin360Wnd;
}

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

}  // namespace kav::ui
