#include "ui/main/ClientInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace kav::ui {

CClientInstance::CClientInstance(QObject* parent) : QObject(parent) {}

CClientInstance::~CClientInstance() { Release(); }

QString CClientInstance::ServerName(const QString& usersDir, const QString& account) {
    // Account names may hold any character; the socket name must not.
    const QByteArray key = (QDir::cleanPath(usersDir) + "\n" + account).toUtf8();
    return "kavbid-" + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
}

QString CClientInstance::LockPath(const QString& usersDir, const QString& account) {
    return QDir(usersDir).filePath(account + "/client.lock");
}

bool CClientInstance::OtherClientHas(const QString& usersDir, const QString& account) {
    const QString path = LockPath(usersDir, account);
    if (!QFile::exists(path)) return false;
    return kav::platform::FileLock::IsLockedElsewhere(path.toStdString());
}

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

void CClientInstance::AskOtherToShowLater(const QString& usersDir, const QString& account, QObject* parent) {
    auto* socket = new QLocalSocket(parent);
    connect(socket, &QLocalSocket::connected, socket, [socket] {
        socket->write("show\n");
        socket->flush();
    });
    connect(socket, &QLocalSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->connectToServer(ServerName(usersDir, account));
}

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
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine()) return;
                const QByteArray line = s->readLine().trimmed();
                if (line == "show") {
                    s->write("ok\n");
                    s->flush();
                    emit showRequested();
                }
                s->disconnectFromServer();
            });
        }
    });
    m_server->listen(name);
    return true;
}

void CClientInstance::Release() {
    m_server.reset();
    m_lock.Unlock();
    m_account.clear();
}

}  // namespace kav::ui
