#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

// Tells when the system shuts down or restarts: the login manager's PrepareForShutdown(true) on
// the system bus. While it exists it holds the login manager's "delay" lock for shutdowns, so that
// a shutdown waits for the program to end its call and un-register (the manager waits a few
// seconds at most); the lock goes with the watch, at the program's end.
// prepareForShutdown() is the one input, so tests drive it directly or over a bus of their own.
class ShutdownWatch final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.login1";
    static constexpr const char* path = "/org/freedesktop/login1";
    static constexpr const char* interface = "org.freedesktop.login1.Manager";

    // Listens on `bus` when it is connected (no system bus: stays silent).
    explicit ShutdownWatch(const QDBusConnection& bus, QObject* parent = nullptr);

    bool isListening() const { return m_listening; }
    bool holdsDelayLock() const { return m_delayLock.isValid(); }

public slots:
    void prepareForShutdown(bool starting);

signals:
    void shuttingDown();

private:
    void takeDelayLock(const QDBusConnection& bus);

    bool m_listening = false;
    QDBusUnixFileDescriptor m_delayLock;
};
