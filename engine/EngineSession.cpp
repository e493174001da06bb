#include "engine/EngineSession.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "engine/EngineLoop.h"
#include "engine/StackText.h"
#include "engine/TrustedRoots.h"

#include <QDir>
#include <algorithm>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace {

// The factory's folders are process-wide: a core takes them when it is created.
std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

EngineSession::EngineSession(EngineStatus& status, VoipEngineListener* listener, const EngineOptions& options)
    : m_callCloseWait(options.callCloseWait)
    , m_shutdownWait(options.shutdownWait)
    , m_transport(options.transport)
    , m_sipSocket(options.transport == SipTransport::Udp ? SOCK_DGRAM : SOCK_STREAM)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    createCore(options);
    m_devices = std::make_unique<StackDevices>(m_core);
    m_devices->logInventory();
    m_codecs = std::make_unique<StackCodecs>(m_core);
    m_registration = std::make_unique<AccountRegistration>(
        m_core, m_activity, status, listener, options.transport, m_tlsWatch,
        AccountRegistration::Waits{options.registrationNoAnswer,
                                   options.registrationInterval,
                                   options.registrationFirstWait,
                                   options.registrationLongestWait,
                                   options.connectionLossGrace,
                                   {options.bindingCheckPeriod, options.bindingCheckAnswerWait}});
    m_call = std::make_unique<EngineCall>(m_core, *m_devices, status, listener, options.shortestSessionTimer);
}

void EngineSession::createCore(const EngineOptions& options)
{
    // SRTP keys travel in the SDP: over a plain transport anyone on the path reads them.
    if (options.mediaEncryption != MediaEncryption::None && options.transport != SipTransport::Tls)
        throw Exception(u"[VoipEngine::init] SRTP needs the tls transport, error = %d", -1);
    if (!m_dataDir.isValid())
        throw Exception(u"[VoipEngine::init] Error in core creation, error = %d", -1);
    const QByteArray dataDir = QDir(m_dataDir.path()).absolutePath().toUtf8() + '/';
    QDir(m_dataDir.path()).mkpath(QStringLiteral("plugins"));

    LinphoneFactory* factory = linphone_factory_get();
    {
        const std::scoped_lock lock(factoryMutex());
        // An empty plugin folder: the only packaged plugin is a video display we never use.
        linphone_factory_set_msplugins_dir(factory, (dataDir + "plugins").constData());
        linphone_factory_set_data_dir(factory, dataDir.constData());
        linphone_factory_set_config_dir(factory, dataDir.constData());
        const LinphoneConfigRef config(linphone_factory_create_config(factory, nullptr));
        // No stores of the stack's own: the program keeps no chats, call history or ZRTP
        // secrets, and each store costs an open SQLite database ("null" leaves it closed).
        linphone_config_set_string(config, "storage", "uri", "null");
        linphone_config_set_string(config, "storage", "call_logs_db_uri", "null");
        linphone_config_set_string(config, "storage", "zrtp_secrets_db_uri", "null");
        linphone_config_set_int(config, "sip", "inc_timeout", 24 * 3600);
        linphone_config_set_int(config, "misc", "max_calls", 2);
        // No tones of the stack's own (call end, call waiting): the engine plays what it plays.
        linphone_config_set_int(config, "misc", "tone_indications", 0);
        // Keep-alives towards the registrar every 15 s hold the UDP binding of a NAT open.
        linphone_config_set_int(config, "sip", "keepalive_period", keepAlivePeriodMs);
        // Nothing in the offer that a softphone's audio call does not use (extended reports,
        // feedback for video): the INVITE stays within one UDP datagram (RFC 3261 §18.1.1).
        linphone_config_set_int(config, "rtp", "rtcp_xr_enabled", 0);
        linphone_config_set_int(config, "rtp", "rtcp_fb_implicit_rtcp_fb", 0);
        if (options.transport != SipTransport::Udp) {
            // The same keep-alives on a TCP or TLS connection: a connection that a NAT or the
            // server dropped is noticed within one period, and the stack registers again.
            linphone_config_set_int(config, "sip", "tcp_tls_keepalive", 1);
            // After a lost connection the stack registers again at once; when that fails (the
            // server restarts) the next try comes after this wait instead of a minute.
            linphone_config_set_int(config, "sip", "refresher_retry_after",
                                    static_cast<int>(options.connectionRetry.count()));
        }
        m_core.reset(linphone_factory_create_core_with_config_3(factory, config, nullptr));
    }
    if (!m_core)
        throw Exception(u"[VoipEngine::init] Error in core creation, error = %d", -1);

    m_callbacks.reset(linphone_factory_create_core_cbs(factory));
    linphone_core_cbs_set_user_data(m_callbacks, this);
    linphone_core_cbs_set_account_registration_state_changed(m_callbacks,
                                                             &EngineSession::onRegistrationStateChanged);
    linphone_core_cbs_set_call_state_changed(m_callbacks, &EngineSession::onCallStateChanged);
    linphone_core_cbs_set_dtmf_received(m_callbacks, &EngineSession::onDtmfReceived);
    linphone_core_add_callbacks(m_core, m_callbacks);

    linphone_core_set_user_agent(m_core, "Kavren.exe", nullptr);
    // No GRUU: a registrar hands one to a client that asks for it, the stack then gives it as its
    // Contact, and a proxy that does not route GRUUs loses every request of the far end in the call.
    linphone_core_remove_supported_tag(m_core, "gruu");
    setUpTransport(options);
    linphone_core_set_audio_port(m_core, -1);
    linphone_core_set_video_port(m_core, -1);
    linphone_core_set_text_port(m_core, -1);
    linphone_core_enable_ipv6(m_core, FALSE);
    linphone_core_enable_video_capture(m_core, FALSE);
    linphone_core_enable_video_display(m_core, FALSE);
    // The engine plays its own ring and ringback cadences.
    linphone_core_set_ring(m_core, nullptr);
    linphone_core_set_ringback(m_core, nullptr);
    linphone_core_set_use_rfc2833_for_dtmf(m_core, TRUE);
    linphone_core_enable_keep_alive(m_core, TRUE);
    // Session timers that the far end or a proxy asks for are kept: the stack refreshes them (the
    // call watches them). The stack supports them only by offering a timer of its own, and with an
    // offer of 0 it refreshes a call whose far end has no timer without pause: without the build's
    // own timer it offers the longest one, which in practice is never refreshed.
    linphone_core_enable_session_expires(m_core, TRUE);
    const auto offered =
        options.sessionExpires > std::chrono::seconds::zero() ? options.sessionExpires : longestSessionTimer;
    linphone_core_set_session_expires_value(m_core, static_cast<int>(offered.count()));
    // A call whose media stopped arriving is over: the far end or the network is gone.
    linphone_core_set_nortp_timeout(m_core, noRtpTimeoutSeconds);
    if (!options.echoCancellation)
        linphone_core_enable_echo_cancellation(m_core, FALSE);
    setUpMediaEncryption(options.mediaEncryption);

    if (linphone_core_start(m_core) != 0)
        throw Exception(u"[VoipEngine::init] Error starting the SIP stack, error = %d", -1);
}

// One transport, the one the build (or a test) names: nothing else is offered, so a server that
// lacks it is not reached by a weaker one. TCP and TLS bind no port of their own: the server
// reaches the engine over the connection the engine opened.
void EngineSession::setUpTransport(const EngineOptions& options)
{
    const LinphoneTransportsRef transports(linphone_factory_create_transports(linphone_factory_get()));
    const auto portFor = [&](SipTransport transport) {
        if (transport != options.transport)
            return LC_SIP_TRANSPORT_DISABLED;
        return transport == SipTransport::Udp ? LC_SIP_TRANSPORT_RANDOM : LC_SIP_TRANSPORT_DONTBIND;
    };
    linphone_transports_set_udp_port(transports, portFor(SipTransport::Udp));
    linphone_transports_set_tcp_port(transports, portFor(SipTransport::Tcp));
    linphone_transports_set_tls_port(transports, portFor(SipTransport::Tls));
    linphone_transports_set_dtls_port(transports, LC_SIP_TRANSPORT_DISABLED);
    const LinphoneStatus transportStatus = linphone_core_set_transports(m_core, transports);
    if (transportStatus != 0)
        throw Exception(u"[VoipEngine::init] Error creating transport, error = %d, '%S'", transportStatus,
                        options.transport == SipTransport::Udp ? "no UDP port could be bound"
                                                               : "the transport could not be set up");
    if (options.transport != SipTransport::Tls)
        return;
    // The server's certificate chains up to a trusted CA and names the server; a certificate that
    // does not is refused, never accepted.
    linphone_core_verify_server_certificates(m_core, TRUE);
    linphone_core_verify_server_cn(m_core, TRUE);
    // The stack's own default is the system's CA store; a private CA joins it in one file.
    if (!options.caFile.isEmpty()) {
        const QString roots = QDir(m_dataDir.path()).absoluteFilePath(QStringLiteral("trusted-roots.pem"));
        writeTrustedRoots(options.caFile, roots);
        linphone_core_set_root_ca(m_core, roots.toUtf8().constData());
    }
    logInfo(u"[VoipEngine::init] SIP over TLS; the server's certificate is checked against '%s'",
            fromStack(linphone_core_get_root_ca(m_core)));
}

// SDES (RFC 4568): the keys travel in the SDP, which the tls transport protects.
void EngineSession::setUpMediaEncryption(MediaEncryption encryption)
{
    if (encryption == MediaEncryption::None) {
        linphone_core_set_media_encryption(m_core, LinphoneMediaEncryptionNone);
        return;
    }
    if (linphone_core_set_media_encryption(m_core, LinphoneMediaEncryptionSRTP) != 0)
        throw Exception(u"[VoipEngine::init] SRTP is not available, error = %d", -1);
    linphone_core_set_media_encryption_mandatory(m_core, encryption == MediaEncryption::SrtpMandatory);
}

// The parts give back the call, the account, the callbacks and the core, in that order, after
// this.
EngineSession::~EngineSession()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    // No events while shutting down: the listener may already be gone.
    linphone_core_remove_callbacks(m_core, m_callbacks);
    m_call->endAll();
    // An ended call's INVITE may still wait for its final answer (a CANCEL just sent): the calls
    // are given the time to close before the stack stops.
    runStackWhile([this] { return m_call->closing(); }, m_callCloseWait);
    m_call->dropClosingCalls();
    // Un-registers the account; the stack gives up waiting on its own after max_stop_async_time.
    linphone_core_stop_async(m_core);
    runStackWhile([this] { return linphone_core_get_global_state(m_core) == LinphoneGlobalShutdown; },
                  m_shutdownWait);
    if (linphone_core_get_global_state(m_core) != LinphoneGlobalOff)
        logInfo(u"[VoipEngine] The SIP stack did not finish stopping in time");
}

void EngineSession::runStackWhile(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const TlsFailureWatch::Scope watching(m_tlsWatch);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (condition() && std::chrono::steady_clock::now() < deadline) {
        linphone_core_iterate(m_core);
        std::this_thread::sleep_for(busyPeriod / 2);
    }
}

EngineSession* EngineSession::from(LinphoneCore* core)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    return static_cast<EngineSession*>(
        linphone_core_cbs_get_user_data(linphone_core_get_current_callbacks(core)));
}

void EngineSession::onRegistrationStateChanged(LinphoneCore* core, LinphoneAccount* account,
                                               LinphoneRegistrationState state, const char*)
{
    EngineSession* session = from(core);
    if (session && session->m_registration) {
        session->m_activity.note();
        session->m_registration->changed(account, state);
    }
}

void EngineSession::onCallStateChanged(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state,
                                       const char*)
{
    EngineSession* session = from(core);
    if (session && session->m_call) {
        session->m_activity.note();
        session->m_call->changed(call, state);
    }
}

void EngineSession::onDtmfReceived(LinphoneCore*, LinphoneCall*, int dtmf)
{
    logInfo(u"Received DTMF digit '%c'", dtmf);
}

std::chrono::milliseconds EngineSession::tick()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    {
        const TlsFailureWatch::Scope watching(m_tlsWatch);
        linphone_core_iterate(m_core);
    }
    const auto now = std::chrono::steady_clock::now();
    m_call->tick(now);
    m_registration->tick(now, m_call->current() != nullptr);
    return nextTickIn(now);
}

std::chrono::milliseconds EngineSession::nextTickIn(std::chrono::steady_clock::time_point now) const
{
    if (m_call->isTimed() || m_registration->isAwaitingAnswer() || m_registration->isHandshaking() ||
        m_activity.isBusy(now))
        return busyPeriod;
    if (m_call->hasMedia() || m_registration->isConnecting())
        return mediaPeriod;
    // The engine's own next try comes in time as well.
    const auto nextTry = m_registration->nextTry();
    if (nextTry && *nextTry - now < idlePeriod)
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(*nextTry - now), busyPeriod);
    return idlePeriod;
}

int EngineSession::sipSocket()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    return m_sipSocket.get(
        [this] {
            if (m_transport != SipTransport::Udp)
                return m_registration->connectionPort();
            const LinphoneTransportsRef used(linphone_core_get_transports_used(m_core));
            return used ? linphone_transports_get_udp_port(used) : 0;
        },
        std::chrono::steady_clock::now());
}

void EngineSession::refreshRegistration()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_registration->refresh(m_call->current() != nullptr);
}

void EngineSession::inviteCall(const QByteArray& uri, const QString& destination)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_call->invite(uri, destination, m_registration->isRegistered());
}

void EngineSession::useDevices(const QByteArray& captureId, const QByteArray& playbackId)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_devices->use(captureId, playbackId, m_call->current());
    m_call->devicesChanged();
}

bool EngineSession::reconnectSoundServer()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    // Dropping the connection while a stream still uses it would pull it from under the stream.
    return m_call->isSoundIdle() && m_devices->reconnect();
}
