/*
 * Plays the desktop's notification service on the bus whose address it is given. Calls arriving
 * over D-Bus are recorded in m_notifications, and the answers a desktop would give go back as
 * signals on the same connection. A test reads the records and triggers clicks itself through
 * invokeAction().
 */
#include "support/FakeNotificationServer.h"

#include <QDBusMessage>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

// The object's address makes the connection name unique among live servers; connectToBus() would
// hand back an existing connection for a name already in use.
FakeNotificationServer::FakeNotificationServer(const QString& busAddress)
    : m_connectionName(QStringLiteral("fake-notification-server-%1").arg(quintptr(this)))
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
{
    // The object comes before the service name, so a client that sees the name appear already
    // finds the object behind it.
    m_ready = m_bus.isConnected() &&
              m_bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots) &&
              m_bus.registerService(service);
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_bus.unregisterService(service);
    m_bus.unregisterObject(path);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& icon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int timeout)
{
    // A replacement keeps its id and uses up no new one: calls with replacesId 0, 1, 0 return 1,
    // 1, 2. Each call still appends a record, so one id can have several.
    const uint id = replacesId != 0 ? replacesId : m_nextId++;
    m_notifications.push_back({id, appName, replacesId, icon, summary, body, actions, hints, timeout, false});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    for (Notification& notification : m_notifications)
        if (notification.id == id)
            notification.closed = true;
    // Reason 3 stands for closed by a CloseNotification call. Both arguments must be unsigned to
    // match the signal's signature.
    emitSignal(QStringLiteral("NotificationClosed"), {id, 3u});
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
}

// Qt sends the return value first and then the reference parameters, which gives the reply order
// name, vendor, version, specification version.
QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

void FakeNotificationServer::invokeAction(uint id, const QString& key)
{
    emitSignal(QStringLiteral("ActionInvoked"), {id, key});
}

void FakeNotificationServer::emitSignal(const QString& name, const QVariantList& arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    m_bus.send(signal);
}
