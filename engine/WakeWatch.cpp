#include "engine/WakeWatch.h"

#include "app/Log.h"

#include <QString>

WakeWatch::WakeWatch(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // Only the login manager's own signal counts, not one any client of the bus could send.
    QDBusConnection connection(bus);
    m_listening = connection.connect(QString::fromLatin1(service), QString::fromLatin1(path),
                                     QString::fromLatin1(interface), QStringLiteral("PrepareForSleep"), this,
                                     SLOT(prepareForSleep(bool)));
}

WakeWatch::WakeWatch(QObject* parent)
    : QObject(parent)
{}

void WakeWatch::prepareForSleep(bool sleeping)
{
    logInfo(sleeping ? u"[WakeWatch] The machine goes to sleep" : u"[WakeWatch] The machine woke up");
    if (!sleeping)
        emit wokeUp();
}
