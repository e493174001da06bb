#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// Desktop notifications (org.freedesktop.Notifications) of incoming and missed calls. Every call
// to the notification server is asynchronous, so a slow or missing server never holds the window
// up; without a server nothing happens at all.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    // The action keys of the incoming-call notification.
    static constexpr const char* answerAction = "answer";
    static constexpr const char* rejectAction = "reject";

    // `busAddress`: a private bus (tests); empty for the session bus.
    explicit DesktopNotifier(const QString& busAddress = {}, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Replaces any incoming-call notification by one for `caller` with the two actions.
    void showIncomingCall(const QString& title, const QString& caller, const QString& answerText,
                          const QString& rejectText);
    // Takes the incoming-call notification away (answered, rejected or ended).
    void closeIncomingCall();
    void showMissedCall(const QString& title, const QString& caller);

    bool isConnected() const { return m_bus.isConnected(); }

signals:
    void answerRequested();
    void rejectRequested();
    // The server's capabilities have been read (or it answered none); what comes later is
    // written for this server.
    void capabilitiesRead();

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    enum class Kind
    {
        Incoming,
        Missed,
    };
    void notify(Kind kind, const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints);

    QString m_connectionName;
    QDBusConnection m_bus;
    uint m_incomingId = 0;
    // The incoming call is still ringing: a notification whose id arrives after the call has gone
    // is closed at once.
    bool m_incomingWanted = false;
    // The server reads bodies as markup (its capability "body-markup").
    bool m_bodyMarkup = false;
};
