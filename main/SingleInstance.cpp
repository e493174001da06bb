#include "main/SingleInstance.h"

#include "app/Log.h"
#include "app/NumberLink.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>
#include <unistd.h>

namespace {

constexpr int connectWaitMs = 1000;
// A second copy writes its message at once; a peer that keeps the socket open longer is cut off.
constexpr int handOverWaitMs = 2000;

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

bool SingleInstance::requestRaise(const QString& number) const
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(connectWaitMs))
        return false;
    // One line: the number, or nothing for a plain raise.
    socket.write(number.toUtf8().left(maxMessageBytes - 1) + '\n');
    socket.waitForBytesWritten(connectWaitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(connectWaitMs);
    return true;
}

// The first line of a connection is its request; the connection ends with it. A copy of an older
// build sends nothing and just disconnects, which asks for the window alone.
void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->setReadBufferSize(maxMessageBytes);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->canReadLine() || socket->bytesAvailable() >= maxMessageBytes)
                finishHandOver(socket);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finishHandOver(socket); });
        QTimer::singleShot(handOverWaitMs, socket, [this, socket] { finishHandOver(socket); });
        if (socket->canReadLine() || socket->state() != QLocalSocket::ConnectedState)
            finishHandOver(socket);
    }
}

void SingleInstance::finishHandOver(QLocalSocket* socket)
{
    if (socket->property("handedOver").toBool())
        return;
    socket->setProperty("handedOver", true);
    QByteArray message;
    if (socket->canReadLine())
        message = socket->readLine(maxMessageBytes);
    else if (socket->bytesAvailable() < maxMessageBytes)
        message = socket->readAll(); // ended without a line end
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();

    emit raiseRequested();
    // What another program wrote is cleaned here again: only a plain number reaches the window.
    const QString number = NumberLink::numberOf(QString::fromUtf8(message).trimmed());
    if (!number.isEmpty())
        emit numberHandedOver(number);
}
