#pragma once

#include "support/SecretServiceSession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <functional>

// The login manager played by a test on a bus of its own (org.freedesktop.login1): its signals,
// and the event loop run until what the test waits for arrives.
namespace LoginManagerBus {

inline constexpr const char* path = "/org/freedesktop/login1";
inline constexpr const char* interface = "org.freedesktop.login1.Manager";

// Runs the event loop for at most `milliseconds`, or until `done` holds.
inline bool processEventsUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done())
            return true;
    }
    return done();
}

// PrepareForSleep or PrepareForShutdown with its one argument, sent from `bus`.
inline bool send(QDBusConnection& bus, const QString& signalName, bool argument)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface), signalName);
    signal << argument;
    return bus.send(signal);
}

// A private bus with two connections: the one the program's watch listens on, and the login
// manager's. Both are closed with it.
class Buses
{
public:
    Buses() = default;
    ~Buses()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("watched"));
        QDBusConnection::disconnectFromBus(QStringLiteral("manager"));
    }
    Buses(const Buses&) = delete;
    Buses& operator=(const Buses&) = delete;

    bool isReady() const { return m_session.isReady() && watched.isConnected() && manager.isConnected(); }

private:
    SecretServiceSession m_session{SecretServiceSession::Keyring::Absent};

public:
    QDBusConnection watched =
        QDBusConnection::connectToBus(m_session.busAddress(), QStringLiteral("watched"));
    QDBusConnection manager =
        QDBusConnection::connectToBus(m_session.busAddress(), QStringLiteral("manager"));
};

} // namespace LoginManagerBus
