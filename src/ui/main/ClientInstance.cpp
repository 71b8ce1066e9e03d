/*
 * Keeps one running client per account on the machine. Claim takes the lock file in the account's
 * folder and listens on a local socket whose name is derived from the users folder and the
 * account. Another client finds that lock with OtherClientHas and sends "show" over the socket.
 * Serve answers one-line requests (show, quit, quit now) on both the account socket and the
 * per-process updater socket. Release drops the account socket and lock, and the destructor calls
 * it.
 */
#include "ui/main/ClientInstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

#include "app/MainEngine.h"
#include "platform/LocalRequest.h"
#include "update/ClientQuit.h"

namespace kav::ui {

CClientInstance::CClientInstance(QObject* parent) : QObject(parent) {}

CClientInstance::~CClientInstance() { Release(); }

// "kavbid-" followed by the first 24 hex digits of the SHA-256 of the cleaned users folder, a
// newline and the account. cleanPath makes "/u/" and "/u" give the same name.
QString CClientInstance::ServerName(const QString& usersDir, const QString& account) {
    // Account names may hold any character; the socket name must not.
    const QByteArray key = (QDir::cleanPath(usersDir) + "\n" + account).toUtf8();
    return "kavbid-" + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
}

QString CClientInstance::LockPath(const QString& usersDir, const QString& account) {
    return QDir(usersDir).filePath(account + "/client.lock");
}

// A missing lock file means no other client, without asking the lock. Otherwise the lock holder's
// state decides.
bool CClientInstance::OtherClientHas(const QString& usersDir, const QString& account) {
    const QString path = LockPath(usersDir, account);
    if (!QFile::exists(path)) return false;
    return kav::platform::FileLock::IsLockedElsewhere(path.toStdString());
}

// Each of the three waits may take the whole timeout. The call is true only when the reply line,
// trimmed, is exactly "ok".
bool CClientInstance::AskOtherToShow(const QString& usersDir, const QString& account, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(ServerName(usersDir, account));
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write("show\n");
    socket.flush();
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readLine().trimmed() == "ok";
}

// Nothing waits and no reply is read. The socket deletes itself when connecting fails.
void CClientInstance::AskOtherToShowLater(const QString& usersDir, const QString& account, QObject* parent) {
    auto* socket = new QLocalSocket(parent);
    connect(socket, &QLocalSocket::connected, socket, [socket] {
        socket->write("show\n");
        socket->flush();
    });
    connect(socket, &QLocalSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->connectToServer(ServerName(usersDir, account));
}

// Claiming the account already held returns true at once. The old account is released only after
// the new lock is taken, so a failed claim keeps the current account and its socket.
bool CClientInstance::Claim(const QString& usersDir, const QString& account) {
    if (m_lock.Held() && account == m_account) return true;
    kav::platform::FileLock lock;
    bool busy = false;
    if (!lock.TryLock(LockPath(usersDir, account).toStdString(), true, &busy)) return false;
    Release();
    m_lock = std::move(lock);
    m_account = account;
    const QString name = ServerName(usersDir, account);
    // A socket left by a client that died is stale: we hold the lock now.
    QLocalServer::removeServer(name);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    Serve(m_server.get());
    m_server->listen(name);
    return true;
}

// Each request is one line. After the answer, this side disconnects, and the disconnected signal
// deletes the socket. A partial line that has grown past 4096 bytes aborts the connection.
void CClientInstance::Serve(QLocalServer* server) {
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* s = server->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine()) {
                    // One short line is all a request is.
                    if (s->bytesAvailable() > 4096) s->abort();
                    return;
                }
                const QByteArray line = s->readLine().trimmed();
                auto answer = [s](const std::string& text) {
                    s->write(text.data(), static_cast<qint64>(text.size()));
                    s->flush();
                };
                const update::ClientRequest request = update::ParseClientRequest(line.toStdString());
                switch (request) {
                    case update::ClientRequest::Show:
                        answer("ok\n");
                        emit showRequested();
                        break;
                    case update::ClientRequest::Quit:
                    case update::ClientRequest::QuitNow: {
                        // QuitNow skips the busy check: its empty BusyState always leads to the
                        // quitting answer. Quit with running tasks answers with the account and
                        // the task texts, and emits updateWaiting instead of quitting.
                        const BusyState busy = request == update::ClientRequest::Quit ? Busy() : BusyState{};
                        if (!busy.tasks.empty()) {
                            answer(update::BusyAnswerLine(busy.account, busy.tasks));
                            emit updateWaiting();
                            break;
                        }
                        answer(update::QuittingAnswerLine());
                        // The quit releases the account's socket, whose connection this is.
                        QMetaObject::invokeMethod(this, &CClientInstance::quitForUpdateRequested, Qt::QueuedConnection);
                        break;
                    }
                    case update::ClientRequest::Unknown:
                        break;  // a newer updater's request: no answer, it falls back to its old way
                }
                // Unknown requests are disconnected too, without an answer.
                s->disconnectFromServer();
            });
        }
    });
}

// A set m_busyProbe replaces the engine query. With no started account, the task list is empty and
// the client counts as not busy.
CClientInstance::BusyState CClientInstance::Busy() const {
    if (m_busyProbe) return m_busyProbe();
    BusyState b;
    CMainEngine& engine = CMainEngine::Instance();
    if (!engine.IsAccountStarted()) return b;
    b.account = engine.AccountName();
    for (TaskKind kind : engine.TasksRunningHere()) b.tasks.emplace_back(TaskKindText(kind));
    return b;
}

// One path per process id, so each running client can be reached on its own.
QString CClientInstance::UpdaterSocketPath() const {
    return QString::fromStdString(platform::ProgramSocketPath("kavbid", static_cast<int>(::getpid())));
}

// On failure, err gets the path and the server's error, and m_updaterServer is left empty.
bool CClientInstance::ListenForUpdater(QString* err) {
    const QString path = UpdaterSocketPath();
    // A socket of a dead process with our id is stale; the updater checks who listens anyway.
    QLocalServer::removeServer(path);
    m_updaterServer = std::make_unique<QLocalServer>();
    m_updaterServer->setSocketOptions(QLocalServer::UserAccessOption);
    Serve(m_updaterServer.get());
    if (m_updaterServer->listen(path)) return true;
    if (err) *err = path + ": " + m_updaterServer->errorString();
    m_updaterServer.reset();
    return false;
}

// The updater socket is not touched; it outlives the account.
void CClientInstance::Release() {
    m_server.reset();
    m_lock.Unlock();
    m_account.clear();
}

}  // namespace kav::ui
