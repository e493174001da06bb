#include "app/SingleInstance.h"

#include "app/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <unistd.h>

namespace {

constexpr int connectWaitMs = 1000;

// The lock's name in `directory`. In a folder that other users can write to (the temporary
// directory when there is no runtime folder) it carries the user id, so that each user has a lock
// of his own and one user's copy never keeps another user's from starting.
QString lockName(const QString& directory)
{
    const bool shared = QFileInfo(directory).permissions() & (QFile::WriteGroup | QFile::WriteOther);
    return shared ? QStringLiteral("Kavren_mutex-%1.lock").arg(::getuid())
                  : QStringLiteral("Kavren_mutex.lock");
}

} // namespace

SingleInstance::SingleInstance(const QString& directory, QObject* parent)
    : QObject(parent)
    , m_lockPath(QDir(directory).filePath(lockName(directory)))
    , m_serverName(QDir(directory).filePath(QStringLiteral("KavrenWndClass-%1").arg(::getuid())))
    , m_lock(m_lockPath)
{
    // A copy may hold the lock for days; only a dead holder makes it stale, never its age.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    stop();
    unlock();
}

QString SingleInstance::defaultDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
}

bool SingleInstance::tryLock()
{
    return m_lock.isLocked() || m_lock.tryLock(lockWaitMs);
}

void SingleInstance::unlock()
{
    if (m_lock.isLocked())
        m_lock.unlock();
}

bool SingleInstance::isLocked() const
{
    return m_lock.isLocked();
}

bool SingleInstance::listen()
{
    if (isListening())
        return true;
    m_server = std::make_unique<QLocalServer>();
    // Only this user may ask for the window.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    // A socket file left by a copy that died would block the name; holding the lock proves that
    // no other copy uses it.
    if (m_lock.isLocked())
        QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        logError(u"[SingleInstance::listen] %s", m_server->errorString());
        m_server.reset();
        return false;
    }
    return true;
}

void SingleInstance::stop()
{
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::requestRaise() const
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(connectWaitMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::onNewConnection()
{
    // The connection itself is the request; nothing is read from it.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromServer();
    }
    emit raiseRequested();
}
