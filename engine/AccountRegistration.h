#pragma once

#include "engine/BindingCheck.h"
#include "engine/LinphoneRef.h"
#include "engine/RegistrationKeeper.h"
#include "engine/SipTransport.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <linphone/core.h>
#include <optional>

class EngineActivity;
class EngineStatus;
class TlsFailureWatch;
class VoipEngineListener;

// The account's registration as the engine keeps it: the account and its credentials in the
// stack, its renewal interval, a REGISTER that got no answer reported as 408 after the engine's
// own wait (the stack waits 32 s) and once per try, the engine's own tries after a failure
// (RegistrationKeeper), a refused account taken out of the stack's renewals, and the tries asked
// for (network change, wake-up). Publishes the registered flag and reports every outcome to the
// listener. Engine thread only.
class AccountRegistration
{
public:
    using Clock = std::chrono::steady_clock;
    struct Waits
    {
        std::chrono::milliseconds noAnswer;
        std::chrono::seconds interval;
        std::chrono::milliseconds firstRetry;
        std::chrono::milliseconds longestRetry;
        // Over tcp and tls: how long a lost connection goes unreported while the stack tries again.
        std::chrono::milliseconds connectionLossGrace;
        BindingCheck::Timing bindingCheck;
    };

    AccountRegistration(LinphoneCore* core, EngineActivity& activity, EngineStatus& status,
                        VoipEngineListener* listener, SipTransport transport, TlsFailureWatch& tlsWatch,
                        const Waits& waits);
    AccountRegistration(const AccountRegistration&) = delete;
    AccountRegistration& operator=(const AccountRegistration&) = delete;

    // The registrar's address for the domain ("host" or "host:port"): the transport is named in it
    // unless it is udp, so the stack reaches the server by that transport or not at all.
    static QByteArray registrarUri(const QByteArray& domain, SipTransport transport);

    // Replaces the account and starts its registration. Throws the registerSIPAccount Exception.
    void registerAccount(const QByteArray& domain, const QByteArray& realm, const QByteArray& userName,
                         const QByteArray& password);
    // Registers again at once, forgetting the waits; during a call only the registration is
    // renewed (the call keeps its transport).
    void refresh(bool duringCall);
    // The stack's news about an account.
    void changed(LinphoneAccount* account, LinphoneRegistrationState state);
    // What is timed: the no-answer report, the engine's own next try and the check of the binding
    // (only while no call runs).
    void tick(Clock::time_point now, bool duringCall);

    bool isRegistered() const { return m_registered; }
    // A REGISTER is under way and its no-answer is not yet reported: the stack runs often.
    bool isAwaitingAnswer() const
    {
        return (m_sent && !m_timeoutReported) || m_bindingCheck.isAwaitingAnswer();
    }
    // Over tcp and tls, not registered: the stack connects and registers on its own (after a lost
    // connection it tries again every few seconds), on a connection the engine cannot wait on
    // until the registration names it. Handshaking: a registration is under way on it.
    bool isConnecting() const;
    bool isHandshaking() const;
    // Over tcp and tls: the local port of the stack's connection to the server, as its Contact
    // names it once registered (0: none yet).
    int connectionPort() const;
    // The next thing timed: the engine's own try or the check of the binding.
    std::optional<Clock::time_point> nextTry() const;

private:
    void report(int code, const QString& text);
    // Over tcp and tls: true while a lost connection is within its grace (not reported yet).
    bool ridesOutConnectionLoss(Clock::time_point now);
    std::optional<Clock::time_point> connectionLossDue() const;
    // An I/O failure over tls whose handshake failed: reported with its own code and retried only
    // with the engine's waits. False when the handshake did not fail.
    bool secureConnectionFailed();
    void retry();
    void noteSent();
    void setRegisterEnabled(bool enabled);
    void setRegistered(bool registered);

    LinphoneCore* m_core;
    EngineActivity& m_activity;
    EngineStatus& m_status;
    VoipEngineListener* m_listener;
    SipTransport m_transport;
    TlsFailureWatch& m_tlsWatch;
    Waits m_waits;
    LinphoneAccountRef m_account;
    QString m_accountUri;
    bool m_registered = false;
    // When the REGISTER now under way was sent; its no-answer is reported once.
    std::optional<Clock::time_point> m_sent;
    bool m_timeoutReported = false;
    // Over tcp and tls: when the connection to a registrar that had us registered was lost, and
    // whether the loss has outlasted the grace and been reported.
    std::optional<Clock::time_point> m_connectionLostAt;
    bool m_connectionLossReported = false;
    RegistrationKeeper m_keeper; // the engine's own tries after a failure
    BindingCheck m_bindingCheck; // whether the registrar still holds the binding
};
