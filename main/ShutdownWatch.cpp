#include "main/ShutdownWatch.h"

#include "app/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QString>

ShutdownWatch::ShutdownWatch(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // Only the login manager's own signal counts, not one any client of the bus could send.
    QDBusConnection connection(bus);
    m_listening = connection.connect(QString::fromLatin1(service), QString::fromLatin1(path),
                                     QString::fromLatin1(interface), QStringLiteral("PrepareForShutdown"),
                                     this, SLOT(prepareForShutdown(bool)));
    if (m_listening)
        takeDelayLock(connection);
}

// Asked without waiting: a bus without a login manager answers with an error, which only leaves
// the shutdown without its wait.
void ShutdownWatch::takeDelayLock(const QDBusConnection& bus)
{
    QDBusMessage inhibit =
        QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                       QString::fromLatin1(interface), QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("shutdown") << QStringLiteral("Kavren")
            << QStringLiteral("Ends the call and un-registers from the operator") << QStringLiteral("delay");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(inhibit), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
        if (reply.isValid())
            m_delayLock = reply.value();
        else
            logInfo(u"[ShutdownWatch] No delay lock for shutdowns: %s", reply.error().message());
        call->deleteLater();
    });
}

void ShutdownWatch::prepareForShutdown(bool starting)
{
    // false: a shutdown that was announced is called off.
    if (!starting)
        return;
    logInfo(u"[ShutdownWatch] The system shuts down");
    emit shuttingDown();
}
