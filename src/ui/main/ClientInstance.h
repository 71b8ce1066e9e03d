// Keeps two clients from running one 360 account: the client that has an account started holds
// "client.lock" in the account folder and listens on a local socket through which another client
// asks it to show its window. The running program also listens on a socket of its own process,
// through which the updater asks it to quit (update/ClientQuit.h).
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

    // Listens for the updater on this process's socket (platform::ProgramSocketPath). Only the
    // program does this: a test process may hold many instances.
    bool ListenForUpdater(QString* err = nullptr);
    QString UpdaterSocketPath() const;

    // What a quit would stop: the started account and the tasks this process runs on it.
    struct BusyState {
        std::string account;
        std::vector<std::string> tasks;
    };
    // Replaces the check of the account engine (tests).
    void SetBusyProbe(std::function<BusyState()> probe) { m_busyProbe = std::move(probe); }

signals:
    void showRequested();
    // The updater asked this client to quit, and it said it would: quit as at a session end.
    void quitForUpdateRequested();
    // The updater asked while tasks run; the client said which and keeps running.
    void updateWaiting();

private:
    void Serve(QLocalServer* server);
    BusyState Busy() const;

    kav::platform::FileLock m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<QLocalServer> m_updaterServer;
    QString m_account;
    std::function<BusyState()> m_busyProbe;
};

}  // namespace kav::ui
