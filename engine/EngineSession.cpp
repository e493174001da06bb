#include "engine/EngineSession.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "app/TextConversion.h"
#include "engine/SignalLevel.h"
#include "engine/VoipEngine.h"

#include <QDir>
#include <algorithm>
#include <linphone/core.h>
#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msvolume.h>
#include <mutex>
#include <thread>

namespace {

// The final answer to an INVITE that its caller cancelled.
constexpr int requestTerminated = 487;

// The factory's folders are process-wide: a core takes them when it is created.
std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString fromStack(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// "sip:"/"sips:" URIs only: the engine never dials anything else.
bool isSipUri(const QByteArray& uri)
{
    return uri.startsWith("sip:") || uri.startsWith("sips:") || uri.startsWith("SIP:") ||
           uri.startsWith("SIPS:");
}

QString codecIdOf(const LinphonePayloadType* type)
{
    return QStringLiteral("%1/%2/%3")
        .arg(fromStack(linphone_payload_type_get_mime_type(type)))
        .arg(linphone_payload_type_get_clock_rate(type))
        .arg(linphone_payload_type_get_channels(type));
}

// Every codec of the table is on offer (the stack leaves some off by default).
void enableCodec(bctbx_list_t* types, const QString& id)
{
    for (bctbx_list_t* it = types; it; it = bctbx_list_next(it)) {
        auto* type = static_cast<LinphonePayloadType*>(bctbx_list_get_data(it));
        if (codecIdOf(type).compare(id, Qt::CaseInsensitive) == 0)
            linphone_payload_type_enable(type, TRUE);
    }
}

} // namespace

EngineSession::EngineSession(VoipEngine& engine)
    : m_engine(engine)
{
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
    const LinphoneTransportsRef transports(linphone_factory_create_transports(factory));
    linphone_transports_set_udp_port(transports, LC_SIP_TRANSPORT_RANDOM);
    linphone_transports_set_tcp_port(transports, LC_SIP_TRANSPORT_DISABLED);
    linphone_transports_set_tls_port(transports, LC_SIP_TRANSPORT_DISABLED);
    linphone_transports_set_dtls_port(transports, LC_SIP_TRANSPORT_DISABLED);
    const LinphoneStatus transportStatus = linphone_core_set_transports(m_core, transports);
    if (transportStatus != 0)
        throw Exception(u"[VoipEngine::init] Error creating transport, error = %d, '%S'", transportStatus,
                        "no UDP port could be bound");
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
    // A call whose media stopped arriving is over: the far end or the network is gone.
    linphone_core_set_nortp_timeout(m_core, noRtpTimeoutSeconds);
    if (!m_engine.m_options.echoCancellation)
        linphone_core_enable_echo_cancellation(m_core, FALSE);

    if (linphone_core_start(m_core) != 0)
        throw Exception(u"[VoipEngine::init] Error starting the SIP stack, error = %d", -1);
    MSFactory* msFactory = linphone_core_get_ms_factory(m_core);
    m_tones = std::make_unique<TonePlayer>(msFactory);
    m_echo = std::make_unique<EchoTestGraph>(msFactory);
    takeDeviceInventory();
}

// The holders give back the account, the callbacks and the core, in that order, after this.
EngineSession::~EngineSession()
{
    // No events while shutting down: the listener may already be gone.
    linphone_core_remove_callbacks(m_core, m_callbacks);
    if (m_call)
        m_closingCalls.push_back(std::move(m_call));
    linphone_core_terminate_all_calls(m_core);
    m_tones.reset();
    m_echo.reset();
    // The stack forgets a call as soon as it has ended, but the call's INVITE may still wait for
    // its final answer (a CANCEL just sent); stopped then, the stack throws away the call's SIP
    // dialog and messages without freeing them. The calls are given the time to close first.
    runStackWhile(
        [this] {
            return std::any_of(m_closingCalls.begin(), m_closingCalls.end(), [](const LinphoneCallRef& call) {
                return linphone_call_get_state(call) != LinphoneCallStateReleased;
            });
        },
        callCloseWait);
    m_closingCalls.clear();
    // Un-registers the account; the stack gives up waiting on its own after max_stop_async_time.
    linphone_core_stop_async(m_core);
    runStackWhile([this] { return linphone_core_get_global_state(m_core) == LinphoneGlobalShutdown; },
                  shutdownWait);
    if (linphone_core_get_global_state(m_core) != LinphoneGlobalOff)
        logInfo(u"[VoipEngine] The SIP stack did not finish stopping in time");
}

void EngineSession::runStackWhile(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (condition() && std::chrono::steady_clock::now() < deadline) {
        linphone_core_iterate(m_core);
        std::this_thread::sleep_for(busyPeriod / 2);
    }
}

EngineSession* EngineSession::from(LinphoneCore* core)
{
    return static_cast<EngineSession*>(
        linphone_core_cbs_get_user_data(linphone_core_get_current_callbacks(core)));
}

std::chrono::milliseconds EngineSession::iterate()
{
    linphone_core_iterate(m_core);
    if (m_stopTonesAfterTheStack)
        stopTones();
    const auto now = std::chrono::steady_clock::now();
    m_tones->tick(now);
    pumpDtmf(now);
    if (m_registrationSent && !m_timeoutReported &&
        now - *m_registrationSent >= m_engine.m_options.registrationNoAnswer) {
        m_timeoutReported = true;
        reportRegistration(408, QStringLiteral("Request Timeout"));
    }
    if (m_keeper.takeDue(now))
        retryRegistration();
    publishLevels();
    if (isBusy(now))
        return busyPeriod;
    if (m_call || m_echo->isRunning())
        return mediaPeriod;
    // The engine's own next try comes in time as well.
    const auto nextTry = m_keeper.nextTry();
    if (nextTry && *nextTry - now < idlePeriod)
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(*nextTry - now), busyPeriod);
    return idlePeriod;
}

int EngineSession::sipSocket()
{
    return m_sipSocket.get(
        [this] {
            LinphoneTransports* used = linphone_core_get_transports_used(m_core);
            if (!used)
                return 0;
            const int port = linphone_transports_get_udp_port(used);
            linphone_transports_unref(used);
            return port;
        },
        std::chrono::steady_clock::now());
}

void EngineSession::noteActivity()
{
    m_busyUntil = std::chrono::steady_clock::now() + lingerAfterActivity;
}

bool EngineSession::isBusy(std::chrono::steady_clock::time_point now) const
{
    return !m_dtmfQueue.empty() || m_tones->isPlaying() || (m_registrationSent && !m_timeoutReported) ||
           now < m_busyUntil;
}

// ---- codecs --------------------------------------------------------------------------------

std::vector<QString> EngineSession::usableCodecIds(const std::vector<QString>& tableIds)
{
    std::vector<QString> usable;
    const LinphonePayloadTypeList types(linphone_core_get_audio_payload_types(m_core));
    for (const QString& id : tableIds) {
        bool found = false;
        for (bctbx_list_t* it = types; it; it = bctbx_list_next(it)) {
            const auto* type = static_cast<const LinphonePayloadType*>(bctbx_list_get_data(it));
            if (codecIdOf(type).compare(id, Qt::CaseInsensitive) == 0 &&
                linphone_payload_type_is_usable(type))
                found = true;
        }
        if (found) {
            usable.push_back(id);
            enableCodec(types, id);
        } else
            logInfo(u"Codec %s is not available in this build and is not offered", id);
    }
    return usable;
}

void EngineSession::setPreferredCodec(const QString& codecId)
{
    const LinphonePayloadTypeList types(linphone_core_get_audio_payload_types(m_core));
    LinphoneBorrowedList reordered;
    LinphonePayloadType* preferred = nullptr;
    for (bctbx_list_t* it = types; it; it = bctbx_list_next(it)) {
        auto* type = static_cast<LinphonePayloadType*>(bctbx_list_get_data(it));
        if (!preferred && codecIdOf(type).compare(codecId, Qt::CaseInsensitive) == 0)
            preferred = type;
        else
            reordered.reset(bctbx_list_append(reordered.release(), type));
    }
    if (!preferred)
        throw Exception(u"[VoipEngine::setPreferredCodec] Error setting codec priority, error = %d", -1);
    linphone_payload_type_enable(preferred, TRUE);
    reordered.reset(bctbx_list_prepend(reordered.release(), preferred));
    linphone_core_set_audio_payload_types(m_core, reordered);
    logCodecs();
}

void EngineSession::logCodecs()
{
    logInfo(u"List of audio codecs:");
    const LinphonePayloadTypeList types(linphone_core_get_audio_payload_types(m_core));
    int position = 0;
    for (bctbx_list_t* it = types; it; it = bctbx_list_next(it)) {
        const auto* type = static_cast<const LinphonePayloadType*>(bctbx_list_get_data(it));
        // The stack has no priorities; the first offered gets the highest.
        const int priority = linphone_payload_type_enabled(type) ? 255 - position : 0;
        logInfo(u"[%d] [%S]", priority, codecIdOf(type).toUtf8());
        ++position;
    }
}

// ---- registration ------------------------------------------------------------------------

void EngineSession::registerAccount(const QByteArray& domain, const QByteArray& realm,
                                    const QByteArray& userName, const QByteArray& password)
{
    if (m_account) {
        linphone_core_remove_account(m_core, m_account);
        m_account.reset();
        linphone_core_clear_all_auth_info(m_core);
    }
    const QByteArray identity = "sip:" + userName + "@" + domain;
    const QByteArray server = "sip:" + domain;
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
    linphone_account_params_set_expires(params,
                                        static_cast<int>(m_engine.m_options.registrationInterval.count()));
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
    m_keeper.restart();
    noteRegistrationSent();
}

void EngineSession::refreshRegistration()
{
    if (!m_account)
        return;
    logInfo(u"[VoipEngine::refreshRegistration] Registering again now");
    m_keeper.restart();
    if (!linphone_account_params_register_enabled(linphone_account_get_params(m_account))) {
        setRegisterEnabled(true); // the stack registers a re-enabled account at once
    } else if (m_call) {
        // The call keeps its transport; only the registration is renewed.
        if (linphone_account_get_state(m_account) != LinphoneRegistrationProgress)
            linphone_account_refresh_register(m_account);
    } else {
        // Down and up: the stack drops what is under way, takes the current address and
        // registers from it.
        linphone_core_set_network_reachable(m_core, FALSE);
        linphone_core_set_network_reachable(m_core, TRUE);
    }
    noteRegistrationSent();
}

// The engine's own try after a failure. A registration still under way (a silent server) is a
// try as well: its outcome schedules the next one.
void EngineSession::retryRegistration()
{
    if (!m_account || m_keeper.isRefused() ||
        linphone_account_get_state(m_account) == LinphoneRegistrationProgress)
        return;
    linphone_account_refresh_register(m_account);
    noteRegistrationSent();
}

void EngineSession::noteRegistrationSent()
{
    noteActivity();
    m_registrationSent = std::chrono::steady_clock::now();
    m_timeoutReported = false;
}

// A refused account is not offered to the server again (the stack would retry it every minute)
// until a try is asked for.
void EngineSession::stopRegistering()
{
    setRegisterEnabled(false);
}

void EngineSession::setRegisterEnabled(bool enabled)
{
    const LinphoneAccountParams* current = linphone_account_get_params(m_account);
    if (static_cast<bool>(linphone_account_params_register_enabled(current)) == enabled)
        return;
    const LinphoneAccountParamsRef params(linphone_account_params_clone(current));
    linphone_account_params_enable_register(params, enabled ? TRUE : FALSE);
    linphone_account_set_params(m_account, params);
}

void EngineSession::onRegistrationStateChanged(LinphoneCore* core, LinphoneAccount* account,
                                               LinphoneRegistrationState state, const char*)
{
    if (EngineSession* session = from(core))
        session->registrationChanged(account, state);
}

void EngineSession::registrationChanged(LinphoneAccount* account, LinphoneRegistrationState state)
{
    noteActivity();
    if (account != m_account)
        return;
    switch (state) {
    case LinphoneRegistrationProgress:
        if (!m_registrationSent) {
            m_registrationSent = std::chrono::steady_clock::now();
            m_timeoutReported = false;
        }
        break;
    case LinphoneRegistrationOk:
        m_registrationSent.reset();
        m_keeper.registered();
        m_engine.m_registered.store(true);
        reportRegistration(200, QStringLiteral("OK"));
        break;
    case LinphoneRegistrationFailed: {
        m_registrationSent.reset();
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
        if (noAnswer) {
            m_keeper.failed(408, std::chrono::steady_clock::now());
            if (!m_timeoutReported)
                reportRegistration(408, QStringLiteral("Request Timeout"));
            m_timeoutReported = false;
            break;
        }
        m_keeper.failed(code, std::chrono::steady_clock::now());
        if (m_keeper.isRefused())
            stopRegistering();
        reportRegistration(code, phrase);
        break;
    }
    default:
        break;
    }
}

void EngineSession::reportRegistration(int code, const QString& text)
{
    if (m_engine.m_listener)
        m_engine.m_listener->onRegistrationStatus(m_accountUri, code, text);
}

// ---- calls ---------------------------------------------------------------------------------

void EngineSession::inviteCall(const QByteArray& destination, const QString& wideDestination)
{
    m_destination = wideDestination;
    if (!m_engine.m_registered.load())
        throw Exception(QStringLiteral("[VoipEngine::inviteCall] Client is not registered"));
    const LinphoneAddressRef address(
        isSipUri(destination)
            ? linphone_factory_create_address(linphone_factory_get(), destination.constData())
            : nullptr);
    if (!address)
        throw Exception(u"[VoipEngine::inviteCall] Invalid URL for invite call, error = %d", -1);
    if (m_call)
        throw Exception(u"[VoipEngine::inviteCall] Error making call, error = %d", -2);
    const LinphoneCallParamsRef params(linphone_core_create_call_params(m_core, nullptr));
    linphone_call_params_enable_video(params, FALSE);
    // The call is the core's; the engine keeps a reference of its own.
    LinphoneCall* call = linphone_core_invite_address_with_params(m_core, address, params);
    if (!call)
        throw Exception(u"[VoipEngine::inviteCall] Error making call, error = %d", -1);
    m_call.reset(linphone_call_ref(call));
    m_mediaStarted = false;
    m_engine.m_callState.store(CallState::Calling);
}

void EngineSession::answerCall()
{
    if (m_call && m_engine.m_callState.load() == CallState::Incoming)
        linphone_call_accept(m_call);
}

void EngineSession::hangupCall()
{
    if (m_engine.m_callState.load() != CallState::Idle)
        linphone_core_terminate_all_calls(m_core);
}

void EngineSession::sendDtmf(const QByteArray& digits)
{
    if (!m_call || m_engine.m_callState.load() != CallState::Connected)
        return;
    m_dtmfQueue.insert(m_dtmfQueue.end(), digits.begin(), digits.end());
    pumpDtmf(std::chrono::steady_clock::now()); // the first digit leaves at once
}

void EngineSession::onCallStateChanged(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state,
                                       const char*)
{
    if (EngineSession* session = from(core))
        session->callChanged(call, state);
}

void EngineSession::onDtmfReceived(LinphoneCore*, LinphoneCall*, int dtmf)
{
    logInfo(u"Received DTMF digit '%c'", dtmf);
}

void EngineSession::callChanged(LinphoneCall* call, LinphoneCallState state)
{
    noteActivity();
    if (state == LinphoneCallStateIncomingReceived) {
        incomingCall(call);
        return;
    }
    if (state == LinphoneCallStateReleased) {
        std::erase_if(m_closingCalls,
                      [call](const LinphoneCallRef& closing) { return closing.get() == call; });
        return;
    }
    if (call != m_call)
        return; // a call turned away, or one that already ended
    switch (state) {
    case LinphoneCallStateOutgoingRinging:
        // 180 without SDP: ringback, unless media already runs.
        if (m_engine.m_callState.load() == CallState::Calling && !m_mediaStarted)
            startTones(TonePlayer::ringback());
        break;
    case LinphoneCallStateOutgoingEarlyMedia:
    case LinphoneCallStateIncomingEarlyMedia:
    case LinphoneCallStateStreamsRunning:
        mediaStarted();
        break;
    case LinphoneCallStateConnected:
        m_engine.m_callStartTick.store(VoipEngine::tickCount());
        stopTonesAfterTheStack();
        m_engine.m_callState.store(CallState::Connected);
        if (m_engine.m_listener)
            m_engine.m_listener->onCallConfirmed(m_destination);
        break;
    case LinphoneCallStateEnd:
    case LinphoneCallStateError:
        callEnded();
        break;
    default:
        break;
    }
}

void EngineSession::incomingCall(LinphoneCall* call)
{
    if (m_call || m_engine.m_callState.load() != CallState::Idle) {
        // One call at a time: a second one is turned away at once, the window is not told.
        linphone_call_decline(call, LinphoneReasonBusy);
        return;
    }
    m_call.reset(linphone_call_ref(call));
    m_mediaStarted = false;
    startTones(TonePlayer::ring());
    m_engine.m_callState.store(CallState::Incoming);
    QString remote;
    if (const LinphoneAddress* address = linphone_call_get_remote_address(call)) {
        const LinphoneText text(linphone_address_as_string(address));
        remote = fromStack(text);
    }
    // The caller as a From header writes it: an address without a display name still comes in
    // angle brackets, which the window's caller text relies on.
    if (!remote.isEmpty() && !remote.contains(u'<'))
        remote = u'<' + remote + u'>';
    if (m_engine.m_listener)
        m_engine.m_listener->onIncomingCall(remote);
}

void EngineSession::mediaStarted()
{
    m_mediaStarted = true;
    stopTonesAfterTheStack();
    // The echo loop pauses while a call's media runs; setEchoTest keeps the wish.
    m_echo->stop();
}

void EngineSession::callEnded()
{
    // An outgoing call that the server or the far end turned away before it was answered (busy,
    // not found, declined, unavailable): the window names the reason. A call the customer
    // cancelled ends with 487 Request Terminated, which is no reason to show.
    int code = 0;
    QString phrase;
    if (m_engine.m_callState.load() == CallState::Calling) {
        if (const LinphoneErrorInfo* error = linphone_call_get_error_info(m_call)) {
            code = linphone_error_info_get_protocol_code(error);
            phrase = fromStack(linphone_error_info_get_phrase(error));
        }
    }
    stopTones();
    m_dtmfQueue.clear();
    m_closingCalls.push_back(std::move(m_call));
    m_mediaStarted = false;
    if (m_echoWanted)
        startEchoGraph();
    m_engine.m_callState.store(CallState::Idle);
    m_engine.m_txLevel.store(0);
    m_engine.m_rxLevel.store(0);
    if (m_engine.m_listener) {
        if (code >= 400 && code != requestTerminated)
            m_engine.m_listener->onCallFailed(code, phrase);
        m_engine.m_listener->onCallDisconnected();
    }
}

// A cadence started now replaces one that was to stop after the stack's turn.
void EngineSession::startTones(const TonePlayer::Cadence& cadence)
{
    m_stopTonesAfterTheStack = false;
    m_tones->start(soundCard(false), cadence);
}

void EngineSession::stopTones()
{
    m_stopTonesAfterTheStack = false;
    m_tones->stop();
}

void EngineSession::stopTonesAfterTheStack()
{
    m_stopTonesAfterTheStack = true;
}

// ---- echo test and levels -----------------------------------------------------------------

void EngineSession::setEchoTest(bool on)
{
    m_echoWanted = on;
    if (!on)
        m_echo->stop();
    else if (!m_mediaStarted)
        startEchoGraph();
}

void EngineSession::startEchoGraph()
{
    m_echo->start(soundCard(true), soundCard(false));
}

void EngineSession::publishLevels()
{
    float played = MS_VOLUME_DB_LOWEST;
    float recorded = MS_VOLUME_DB_LOWEST;
    if (m_call && m_mediaStarted) {
        played = linphone_call_get_play_volume(m_call);
        recorded = linphone_call_get_record_volume(m_call);
    } else if (m_echo->isRunning()) {
        played = recorded = m_echo->levelDbm0();
    }
    m_engine.m_txLevel.store(signalLevelFromDbm0(played), std::memory_order_relaxed);
    m_engine.m_rxLevel.store(signalLevelFromDbm0(recorded), std::memory_order_relaxed);
}
