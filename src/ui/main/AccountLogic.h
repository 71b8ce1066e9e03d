// The account logic of the main window: the account start button, the start sequence with its
// silent sign-in, the login windows and what follows a successful sign-in.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace kav::ui {

class CMainWnd;
class CClientInstance;
class CLogin360Wnd;
class CWindowBase;

class CAccountLogic : public QObject {
    Q_OBJECT
public:
    CAccountLogic(CMainWnd* wnd, CClientInstance* instance);

    // The start button of account NAME on the home page.
    void OnStartButton(const QString& name);
    QString Chosen() const { return m_chosen; }
    // The open login window, if any (tests).
    CWindowBase* LoginWindow() const { return m_login; }

signals:
    // NAME is started in this window.
    void accountStarted(const QString& name);

private:
    void RunStartSequence();
    void OnSilentSignIn(bool ok);  // message 3053
    void OpenLoginWindow();
    void OnLoginFinished(int state, const QString& text);  // message 3052
    // Starts the chosen account after a sign-in; false leaves everything as it was.
    // Starts the signed-in account on a worker (disk work), then AccountOpened on this thread.
    void AfterSignIn(bool fromPasswordWindow, const QString& password);
    void AccountOpened(bool ok, bool fromPasswordWindow);
    // Another client has NAME: ask it to show itself, tell the user, end this client.
    void HandOver(const QString& name);

    CMainWnd* m_wnd;
    CClientInstance* m_instance;
    QString m_chosen;
    QPointer<CWindowBase> m_login;
};

}  // namespace kav::ui
