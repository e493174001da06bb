#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

// A desktop notification server (org.freedesktop.Notifications) on a private bus, for one test: it
// keeps every notification it is sent and can invoke an action as a click on the desktop would.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        bool closed = false;
    };

    explicit FakeNotificationServer(const QString& busAddress);
    ~FakeNotificationServer() override;

    bool isReady() const { return m_ready; }
    const std::vector<Notification>& notifications() const { return m_notifications; }
    // Sends ActionInvoked for the notification, as the desktop does when its button is clicked.
    void invokeAction(uint id, const QString& key);

public slots:
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& icon,
                             const QString& summary, const QString& body, const QStringList& actions,
                             const QVariantMap& hints, int timeout);
    Q_SCRIPTABLE void CloseNotification(uint id);
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    void emitSignal(const QString& name, const QVariantList& arguments);

    QString m_connectionName;
    QDBusConnection m_bus;
    std::vector<Notification> m_notifications;
    uint m_nextId = 1;
    bool m_ready = false;
};
