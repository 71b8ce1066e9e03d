// Keeps two clients from running one 360 account: the client that has an account started holds
// "client.lock" in the account folder and listens on a local socket through which another client
// asks it to show its window.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <memory>

#include "platform/Platform.h"

namespace kav::ui {

class CClientInstance : public QObject {
    Q_OBJECT
public:
    explicit CClientInstance(QObject* parent = nullptr);
    ~CClientInstance() override;

    // The local socket name of ACCOUNT under USERS_DIR (one per data folder and account).
    static QString ServerName(const QString& usersDir, const QString& account);
    static QString LockPath(const QString& usersDir, const QString& account);
    // True when another process has ACCOUNT started.
    static bool OtherClientHas(const QString& usersDir, const QString& account);
    // Asks that client to show and raise its window; true when it answered.
    static bool AskOtherToShow(const QString& usersDir, const QString& account, int timeoutMs = 3000);
    // The same request without waiting: sent from PARENT's event loop once the socket connects (a
    // client that does not answer holds no window).
    static void AskOtherToShowLater(const QString& usersDir, const QString& account, QObject* parent);

    // Takes the lock of ACCOUNT (its folder exists) and listens for requests; the previous
    // account's lock and socket are released. False when another process holds it.
    bool Claim(const QString& usersDir, const QString& account);
    void Release();
    QString Account() const { return m_account; }

signals:
    void showRequested();

private:
    kav::platform::FileLock m_lock;
    std::unique_ptr<QLocalServer> m_server;
    QString m_account;
};

}  // namespace kav::ui
