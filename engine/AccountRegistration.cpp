#include "engine/AccountRegistration.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "engine/EngineActivity.h"
#include "engine/EngineLoop.h"
#include "engine/EngineStatus.h"
#include "engine/StackText.h"
#include "engine/TlsFailureWatch.h"
#include "engine/VoipEngineListener.h"

AccountRegistration::AccountRegistration(LinphoneCore* core, EngineActivity& activity, EngineStatus& status,
                                         VoipEngineListener* listener, SipTransport transport,
                                         TlsFailureWatch& tlsWatch, const Waits& waits)
    : m_core(core)
    , m_activity(activity)
    , m_status(status)
    , m_listener(listener)
    , m_transport(transport)
    , m_tlsWatch(tlsWatch)
    , m_waits(waits)
    , m_keeper(waits.firstRetry, waits.longestRetry)
    , m_bindingCheck(waits.bindingCheck)
{}

QByteArray AccountRegistration::registrarUri(const QByteArray& domain, SipTransport transport)
{
    if (transport == SipTransport::Udp)
        return "sip:" + domain;
    return "sip:" + domain + ";transport=" + transportParameter(transport);
}

void AccountRegistration::registerAccount(const QByteArray& domain, const QByteArray& realm,
                                          const QByteArray& userName, const QByteArray& password)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    setRegistered(false);
    if (m_account) {
        linphone_core_remove_account(m_core, m_account);
        m_account.reset();
        linphone_core_clear_all_auth_info(m_core);
    }
    const QByteArray identity = "sip:" + userName + "@" + domain;
    const QByteArray server = registrarUri(domain, m_transport);
    LinphoneFactory* factory = linphone_factory_get();
    const LinphoneAddressRef identityAddress(linphone_factory_create_address(factory, identity.constData()));
    const LinphoneAddressRef serverAddress(linphone_factory_create_address(factory, server.constData()));
    if (!identityAddress || !serverAddress)
        throw Exception(u"[VoipEngine::registerSIPAccount] Error adding account, error = %d", -1);
    const LinphoneAuthInfoRef auth(linphone_factory_create_auth_info(
        factory, userName.constData(), nullptr, password.constData(), nullptr, realm.constData(), nullptr));
    linphone_core_add_auth_info(m_core, auth);

    const LinphoneAccountParamsRef params(linphone_core_create_account_params(m_core));
    linphone_account_params_set_identity_address(params, identityAddress);
    linphone_account_params_set_server_address(params, serverAddress);
    linphone_account_params_enable_register(params, TRUE);
    linphone_account_params_set_expires(params, static_cast<int>(m_waits.interval.count()));
    // Without it calls are routed by DNS instead of through the registrar.
    linphone_account_params_enable_outbound_proxy(params, TRUE);
    linphone_account_params_set_realm(params, realm.constData());
    m_account.reset(linphone_core_create_account(m_core, params));
    const int status = m_account ? linphone_core_add_account(m_core, m_account) : -1;
    if (status != 0) {
        m_account.reset();
        throw Exception(u"[VoipEngine::registerSIPAccount] Error adding account, error = %d", status);
    }
    linphone_core_set_default_account(m_core, m_account);
    m_accountUri = QString::fromUtf8(identity);
    m_bindingCheck.setAccount({domain, userName, password, realm});
    m_keeper.restart();
    noteSent();
}

void AccountRegistration::refresh(bool duringCall)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    if (!m_account)
        return;
    logInfo(u"[VoipEngine::refreshRegistration] Registering again now");
    m_keeper.restart();
    if (!linphone_account_params_register_enabled(linphone_account_get_params(m_account))) {
        setRegisterEnabled(true); // the stack registers a re-enabled account at once
    } else if (duringCall) {
        // The call keeps its transport; only the registration is renewed.
        if (linphone_account_get_state(m_account) != LinphoneRegistrationProgress)
            linphone_account_refresh_register(m_account);
    } else {
        // Down and up: the stack drops what is under way, takes the current address and
        // registers from it.
        linphone_core_set_network_reachable(m_core, FALSE);
        linphone_core_set_network_reachable(m_core, TRUE);
    }
    noteSent();
}

bool AccountRegistration::isConnecting() const
{
    return m_transport != SipTransport::Udp && m_account &&
           linphone_account_params_register_enabled(linphone_account_get_params(m_account)) &&
           linphone_account_get_state(m_account) != LinphoneRegistrationOk;
}

bool AccountRegistration::isHandshaking() const
{
    return isConnecting() && linphone_account_get_state(m_account) == LinphoneRegistrationProgress;
}

int AccountRegistration::connectionPort() const
{
    if (!m_account || !m_registered)
        return 0;
    const LinphoneAddress* contact = linphone_account_get_contact_address(m_account);
    return contact ? linphone_address_get_port(contact) : 0;
}

void AccountRegistration::tick(Clock::time_point now, bool duringCall)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    if (m_sent && !m_timeoutReported && now - *m_sent >= m_waits.noAnswer) {
        m_timeoutReported = true;
        report(408, QStringLiteral("Request Timeout"));
    }
    if (const auto due = connectionLossDue(); due && now >= *due) {
        m_connectionLossReported = true;
        report(408, QStringLiteral("Request Timeout"));
    }
    if (m_keeper.takeDue(now))
        retry();
    // During a call the registrar is asked nothing extra; a binding lost meanwhile is found by the
    // first check after it. The check is a UDP datagram of its own in plain text: over tcp and tls
    // it would carry the account's name and digest in clear beside the protected connection, and
    // there a restarting registrar drops the connection, which registers again by itself.
    const bool valid = m_account && linphone_account_get_state(m_account) == LinphoneRegistrationOk;
    m_bindingCheck.setActive(valid && !duringCall && m_transport == SipTransport::Udp, now);
    if (m_bindingCheck.tick(now) == BindingCheck::Outcome::Lost)
        refresh(false);
}

std::optional<AccountRegistration::Clock::time_point> AccountRegistration::nextTry() const
{
    std::optional<Clock::time_point> next;
    for (const auto& due : {m_keeper.nextTry(), m_bindingCheck.nextCheck(), connectionLossDue()})
        if (due && (!next || *due < *next))
            next = due;
    return next;
}

// The engine's own try after a failure. A registration still under way (a silent server) is a
// try as well: its outcome schedules the next one.
void AccountRegistration::retry()
{
    if (!m_account || m_keeper.isRefused() ||
        linphone_account_get_state(m_account) == LinphoneRegistrationProgress)
        return;
    if (!linphone_account_params_register_enabled(linphone_account_get_params(m_account)))
        setRegisterEnabled(true); // the stack registers a re-enabled account at once
    else
        linphone_account_refresh_register(m_account);
    noteSent();
}

void AccountRegistration::noteSent()
{
    m_activity.note();
    m_sent = Clock::now();
    m_timeoutReported = false;
}

// A refused account is not offered to the server again (the stack would retry it every minute)
// until a try is asked for.
void AccountRegistration::setRegisterEnabled(bool enabled)
{
    const LinphoneAccountParams* current = linphone_account_get_params(m_account);
    if (static_cast<bool>(linphone_account_params_register_enabled(current)) == enabled)
        return;
    const LinphoneAccountParamsRef params(linphone_account_params_clone(current));
    linphone_account_params_enable_register(params, enabled ? TRUE : FALSE);
    linphone_account_set_params(m_account, params);
}

void AccountRegistration::setRegistered(bool registered)
{
    m_registered = registered;
    m_status.setRegistered(registered);
}

void AccountRegistration::changed(LinphoneAccount* account, LinphoneRegistrationState state)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    if (account != m_account)
        return;
    switch (state) {
    case LinphoneRegistrationProgress:
        if (!m_sent) {
            m_sent = Clock::now();
            m_timeoutReported = false;
        }
        break;
    case LinphoneRegistrationOk:
        m_tlsWatch.take();
        m_sent.reset();
        m_connectionLostAt.reset();
        m_connectionLossReported = false;
        m_keeper.registered();
        setRegistered(true);
        report(200, QStringLiteral("OK"));
        break;
    case LinphoneRegistrationFailed: {
        m_sent.reset();
        const LinphoneErrorInfo* error = linphone_account_get_error_info(account);
        const int code = error ? linphone_error_info_get_protocol_code(error) : 0;
        const LinphoneReason reason = error ? linphone_error_info_get_reason(error) : LinphoneReasonIOError;
        const QString phrase = error ? fromStack(linphone_error_info_get_phrase(error)) : QString();
        // No SIP answer at all: the stack makes up its own 503 "io error" (or, for a renewal, its
        // own 408 "timeout"). A server's own 503 "Service Unavailable" is an answer and keeps its
        // code and phrase.
        const bool noAnswer = code == 0 || code == 408 ||
                              (reason == LinphoneReasonIOError &&
                               (phrase.isEmpty() || phrase.compare(u"io error", Qt::CaseInsensitive) == 0));
        if (noAnswer && secureConnectionFailed())
            break;
        if (noAnswer) {
            const Clock::time_point now = Clock::now();
            m_keeper.failed(408, now);
            if (!m_timeoutReported && !ridesOutConnectionLoss(now))
                report(408, QStringLiteral("Request Timeout"));
            m_timeoutReported = false;
            break;
        }
        m_keeper.failed(code, Clock::now());
        if (m_keeper.isRefused())
            setRegisterEnabled(false);
        report(code, phrase);
        break;
    }
    default:
        break;
    }
}

// Over tcp and tls a lost connection fails the stack's next try at once, where over UDP the same
// outage shows only once a request has gone unanswered for the no-answer wait. A registrar that
// restarts (seconds; operators restart theirs at night) is ridden out without an error: the stack
// tries again every few seconds, and the outage is reported only when it outlasts the grace.
bool AccountRegistration::ridesOutConnectionLoss(Clock::time_point now)
{
    if (m_transport == SipTransport::Udp || !m_registered)
        return false;
    if (!m_connectionLostAt) {
        m_connectionLostAt = now;
        logInfo(u"[VoipEngine] The connection to the SIP server was lost, connecting again");
    }
    return now - *m_connectionLostAt < m_waits.connectionLossGrace;
}

// When a lost connection that the stack's tries have not mended is to be reported.
std::optional<AccountRegistration::Clock::time_point> AccountRegistration::connectionLossDue() const
{
    if (!m_connectionLostAt || m_connectionLossReported)
        return std::nullopt;
    return *m_connectionLostAt + m_waits.connectionLossGrace;
}

// The server's certificate or the handshake was refused: trying again with the stack's short
// retry after a lost connection would repeat the refusal every few seconds, so the stack stops
// and the engine's waits bring the next try. Nothing is sent to the server meanwhile.
bool AccountRegistration::secureConnectionFailed()
{
    if (m_transport != SipTransport::Tls)
        return false;
    const std::optional<TlsFailureWatch::Failure> failure = m_tlsWatch.take();
    if (!failure)
        return false;
    const int code = failure->certificate ? VoipEngineListener::serverCertificateRefused
                                          : VoipEngineListener::secureConnectionFailed;
    logError(failure->certificate ? u"[VoipEngine] The SIP server's certificate was refused: %s"
                                  : u"[VoipEngine] The secure connection to the SIP server failed: %s",
             failure->reason);
    setRegisterEnabled(false);
    m_keeper.failed(code, Clock::now());
    m_timeoutReported = false;
    report(code, failure->reason);
    return true;
}

void AccountRegistration::report(int code, const QString& text)
{
    if (m_listener)
        m_listener->onRegistrationStatus(m_accountUri, code, text);
}
