#pragma once

#include "engine/SipTransport.h"
#include "engine/VoipEngine.h"
#include "engine/VoipEngineListener.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

// One test number of the operator simulator: a SIP user agent on the program's own engine that
// registers with the simulator's SIP server and treats calls according to its role.
//  - echo: answers at once; its sound device loops what it plays back into its microphone
//    (LoopbackSound), so the caller hears itself. Each answered call is reported to the account
//    service for billing when it ends.
//  - ringForever: lets every call ring until the caller gives up.
//  - callBack: turns the call away, then after a delay calls the caller back (and loops the
//    audio like the echo number once answered); a call-back is ended after a while so that a
//    forgotten one does not stay up.
// Progress is printed on standard output, one line per event, for the scripts and tests.
class TestPeer final : public QObject, public VoipEngineListener
{
    Q_OBJECT

public:
    enum class Role
    {
        Echo,
        RingForever,
        CallBack
    };

    struct Options
    {
        Role role = Role::Echo;
        QString user;     // the number it registers as
        QString password; // its SIP password
        QString domain;   // registrar: host or host:port
        QString realm;
        // How it reaches the SIP server and protects the media (the build's by default), and the
        // CAs it trusts for the server's certificate besides the system's.
        SipTransport transport = buildSipTransport;
        MediaEncryption mediaEncryption = buildMediaEncryption;
        QString caFile = QString::fromUtf8(BuildSettings::sipCaFile);
        QUrl billingUrl; // where ended calls are reported; empty: not reported
        std::chrono::milliseconds callBackDelay{5000};
        std::chrono::milliseconds callBackLength{60000};
    };

    static std::optional<Role> roleFromName(const QString& name);

    explicit TestPeer(Options options);
    ~TestPeer() override;

    // Brings the engine up on the loopback sound devices and starts the registration.
    void start();

    // The user part of a SIP address ("\"x\" <sip:420910000001@host>" → "420910000001"), or
    // empty when it has none that is safe to call back.
    static QString userOf(const QString& address);

    void onRegistrationStatus(const QString& accountUri, int statusCode, const QString& statusText) override;
    bool isAlive() override { return true; }
    void onIncomingCall(const QString& remoteInfo) override;
    void onInvitingCall(const QString& destination) override;
    void onCallConfirmed(const QString& destination) override;
    void onCallDisconnected() override;
    void onLinkQuality(int, const QString&) override {}

private:
    void selectLoopbackDevices();
    void handleIncoming(const QString& remoteInfo);
    void handleConfirmed();
    void handleDisconnected();
    void callBack();
    void reportForBilling(const QString& caller, qint64 milliseconds);
    void print(const QString& line) const;

    Options m_options;
    QNetworkAccessManager m_network;
    QTimer m_callBackTimer;
    QTimer m_callBackLimit;
    QString m_caller;        // the user part of the current incoming call's caller
    QString m_callBackUser;  // whom the pending call-back goes to
    bool m_answered = false; // the current call is an incoming one this peer answered
    std::optional<QElapsedTimer> m_connected;
    std::unique_ptr<VoipEngine> m_engine; // last: it is gone before the rest of the peer
};
