#pragma once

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

} // namespace LoginManagerBus
