#pragma once

#include <QDBusConnection>
#include <QObject>

// Tells when the machine woke from sleep: a registration may have expired meanwhile and the
// network may be another. Listens to the login manager's PrepareForSleep signal on the system
// bus (false = resumed); prepareForSleep() is the one input, so tests drive it directly or over
// a bus of their own.
class WakeWatch final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.login1";
    static constexpr const char* path = "/org/freedesktop/login1";
    static constexpr const char* interface = "org.freedesktop.login1.Manager";

    // Listens on `bus` when it is connected (no system bus: stays silent).
    explicit WakeWatch(const QDBusConnection& bus, QObject* parent = nullptr);
    // No bus at all.
    explicit WakeWatch(QObject* parent = nullptr);

    bool isListening() const { return m_listening; }

public slots:
    void prepareForSleep(bool sleeping);

signals:
    void wokeUp();

private:
    bool m_listening = false;
};
