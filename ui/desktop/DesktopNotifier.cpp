/*
 * Sends call notifications to the desktop over D-Bus and turns the user's choice there into
 * answerRequested or rejectRequested. Both show methods go through notify, and the id in the
 * server's reply is kept only for an incoming call. That id names the notification to replace or
 * close, and the slots ignore signals with any other. Since the reply comes later,
 * m_incomingWanted tells its handler whether the call still needs the notification.
 */
#include "ui/desktop/DesktopNotifier.h"

#include "BuildSettings.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Urgency hint values of the notification protocol.
constexpr uchar normalUrgency = 1;
constexpr uchar criticalUrgency = 2;

QDBusConnection connectBus(const QString& address, const QString& name)
{
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, name);
}

} // namespace

DesktopNotifier::DesktopNotifier(const QString& busAddress, QObject* parent)
    : QObject(parent)
    // A connection of its own to a private bus, named after this object.
    , m_connectionName(busAddress.isEmpty() ? QString()
                                            : QStringLiteral("kavren-notifier-%1").arg(quintptr(this), 0, 16))
    , m_bus(connectBus(busAddress, m_connectionName))
{
    // Without a bus the object can still be used: notify and closeIncomingCall test the connection
    // and return.
    if (!m_bus.isConnected())
        return;
    // The match names no particular notification, so signals about other programs' notifications
    // can arrive too; the slots sort them out by id.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
    const QDBusMessage capabilities =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    // The watcher is a child of this object, which is also the context of the handler, so no reply
    // is handled after the notifier is gone.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(capabilities), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        // An error counts as no markup support, and capabilitiesRead is emitted either way.
        m_bodyMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        emit capabilitiesRead();
    });
}

DesktopNotifier::~DesktopNotifier()
{
    // This must come before the disconnect, while the closing message can still be sent.
    closeIncomingCall();
    // Only a private connection has a name here; the session bus is shared with the rest of the
    // process and stays open.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

void DesktopNotifier::showIncomingCall(const QString& title, const QString& caller, const QString& answerText,
                                       const QString& rejectText)
{
    m_incomingWanted = true;
    // With the resident hint the notification stays after an action is chosen, so the owner must
    // call closeIncomingCall once the call is answered or rejected.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(criticalUrgency)},
                            {QStringLiteral("category"), QStringLiteral("call.incoming")},
                            {QStringLiteral("resident"), true}};
    // The actions are a flat list of key and label in turn; the key comes back in onActionInvoked,
    // the label is what the user sees.
    notify(Kind::Incoming, title, caller,
           {QString::fromLatin1(answerAction), answerText, QString::fromLatin1(rejectAction), rejectText},
           hints);
}

void DesktopNotifier::closeIncomingCall()
{
    m_incomingWanted = false;
    // Id 0 can also mean that the reply to Notify is still on its way. The flag cleared above then
    // makes the reply handler call this method again with the real id.
    if (m_incomingId == 0 || !m_bus.isConnected())
        return;
    QDBusMessage close =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    close << m_incomingId;
    m_bus.asyncCall(close);
    // Forgotten without waiting for the server, so a late action signal for this notification is
    // ignored.
    m_incomingId = 0;
}

void DesktopNotifier::showMissedCall(const QString& title, const QString& caller)
{
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(normalUrgency)},
                            {QStringLiteral("category"), QStringLiteral("call.unanswered")}};
    notify(Kind::Missed, title, caller, {}, hints);
}

void DesktopNotifier::notify(Kind kind, const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints)
{
    if (!m_bus.isConnected())
        return;
    QVariantMap allHints = hints;
    allHints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(BuildSettings::desktopId));
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // A caller's name is text, never markup, for a server that reads markup.
    const QString shownBody = m_bodyMarkup ? body.toHtmlEscaped() : body;
    // The second argument is the id to replace, where 0 asks for a new notification, as a missed
    // call always does. The last one is the timeout: 0 means it does not expire, -1 leaves the
    // time to the server.
    message << QStringLiteral("Kavren") << (kind == Kind::Incoming ? m_incomingId : 0u)
            << QString::fromLatin1(BuildSettings::desktopId) << summary << shownBody << actions << allHints
            << int(kind == Kind::Incoming ? 0 : -1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, kind](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        if (kind != Kind::Incoming)
            return;
        if (reply.isError())
            return; // no notification server: the incoming-call window is enough
        m_incomingId = reply.value();
        if (!m_incomingWanted)
            closeIncomingCall();
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action)
{
    if (id == 0 || id != m_incomingId)
        return;
    if (action == QLatin1String(answerAction))
        emit answerRequested();
    else if (action == QLatin1String(rejectAction))
        emit rejectRequested();
}

void DesktopNotifier::onNotificationClosed(uint id, uint)
{
    // The next incoming call then asks for a new notification, and closeIncomingCall has nothing
    // to send.
    if (id != 0 && id == m_incomingId)
        m_incomingId = 0;
}
