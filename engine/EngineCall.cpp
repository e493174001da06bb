#include "engine/EngineCall.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "engine/EngineLoop.h"
#include "engine/EngineStatus.h"
#include "engine/SdesKey.h"
#include "engine/SignalLevel.h"
#include "engine/StackDevices.h"
#include "engine/StackText.h"
#include "engine/VoipEngine.h"
#include "engine/VoipEngineListener.h"

#include <algorithm>
#include <mediastreamer2/msvolume.h>
#include <utility>

namespace {

// The final answer to an INVITE that its caller cancelled.
constexpr int requestTerminated = 487;
// The answer to an offer whose media cannot be taken (SIP's own word for it).
constexpr int notAcceptableHere = 488;

// One RFC 4733 event lasts 100 ms; the next may start after a short pause. Sent closer, the
// stack drops the digit that finds the previous one still running.
constexpr std::chrono::milliseconds dtmfSpacing{150};

// "sip:"/"sips:" URIs only: the engine never dials anything else.
bool isSipUri(const QByteArray& uri)
{
    return uri.startsWith("sip:") || uri.startsWith("sips:") || uri.startsWith("SIP:") ||
           uri.startsWith("SIPS:");
}

} // namespace

EngineCall::EngineCall(LinphoneCore* core, StackDevices& devices, EngineStatus& status,
                       VoipEngineListener* listener, std::chrono::seconds shortestSessionTimer)
    : m_core(core)
    , m_devices(devices)
    , m_status(status)
    , m_listener(listener)
    , m_sessionTimer(shortestSessionTimer)
    , m_tones(linphone_core_get_ms_factory(core))
    , m_echo(linphone_core_get_ms_factory(core))
{}

void EngineCall::invite(const QByteArray& uri, const QString& destination, bool registered)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_destination = destination;
    if (!registered)
        throw Exception(QStringLiteral("[VoipEngine::inviteCall] Client is not registered"));
    const LinphoneAddressRef address(
        isSipUri(uri) ? linphone_factory_create_address(linphone_factory_get(), uri.constData()) : nullptr);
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
    setState(CallState::Calling);
}

void EngineCall::answer()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    if (m_call && m_state == CallState::Incoming)
        linphone_call_accept(m_call);
}

void EngineCall::hangup()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    if (m_state != CallState::Idle)
        linphone_core_terminate_all_calls(m_core);
}

void EngineCall::sendDtmf(const QByteArray& digits)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    if (!m_call || m_state != CallState::Connected)
        return;
    m_dtmfQueue.insert(m_dtmfQueue.end(), digits.begin(), digits.end());
    pumpDtmf(Clock::now()); // the first digit leaves at once
}

void EngineCall::setState(CallState state)
{
    m_state = state;
    m_status.setCallState(state);
}

void EngineCall::changed(LinphoneCall* call, LinphoneCallState state)
{
    Q_ASSERT(EngineLoop::isEngineThread());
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
        if (m_state == CallState::Calling && !m_mediaStarted)
            startTones(TonePlayer::ringback());
        break;
    case LinphoneCallStateOutgoingEarlyMedia:
    case LinphoneCallStateIncomingEarlyMedia:
        mediaStarted();
        break;
    case LinphoneCallStateStreamsRunning:
        mediaStarted();
        sessionRefreshed(Clock::now());
        break;
    case LinphoneCallStatePaused:
    case LinphoneCallStatePausedByRemote:
        // Set up, or a re-INVITE or UPDATE of either side answered (also on hold): the session
        // is refreshed.
        sessionRefreshed(Clock::now());
        break;
    case LinphoneCallStateConnected:
        if (m_state == CallState::Calling && !isEncryptedEnough(call)) {
            refuseClearMedia();
            break;
        }
        m_status.setCallStartTick(VoipEngine::tickCount());
        m_stopTonesAtTick = true;
        setState(CallState::Connected);
        if (m_listener)
            m_listener->onCallConfirmed(m_destination);
        break;
    case LinphoneCallStateEnd:
    case LinphoneCallStateError:
        callEnded();
        break;
    default:
        break;
    }
}

// With mandatory encryption the answer's media is SRTP, or there is no call. (An incoming call
// that offers no SRTP is turned away by the stack before it rings.)
bool EngineCall::isEncryptedEnough(LinphoneCall* call) const
{
    if (!linphone_core_is_media_encryption_mandatory(m_core))
        return true;
    // The answer as the far end wrote it: the call's own parameters take the negotiated
    // encryption only once its streams start, after it is told connected.
    const LinphoneCallParams* answer = linphone_call_get_remote_params(call);
    return answer && linphone_call_params_get_media_encryption(answer) != LinphoneMediaEncryptionNone;
}

// The far end answered with media in the clear: the customer hears no call and reads why it
// failed, as for a far end that turned it away. The stack ends such a call itself right after
// telling it connected; should it not, the next tick ends it (not from inside the stack's news).
void EngineCall::refuseClearMedia()
{
    logError(u"[VoipEngine] The far end answered without SRTP, which this build requires: the call ends");
    m_clearMediaRefused = true;
}

// The offer's SDES key (its first crypto line, the one the stack takes first) has the length of
// its suite.
bool EngineCall::isOfferedKeySound(LinphoneCall* call)
{
    const LinphoneCallParams* offer = linphone_call_get_remote_params(call);
    if (!offer || linphone_call_params_get_media_encryption(offer) != LinphoneMediaEncryptionSRTP)
        return true;
    const char* crypto =
        linphone_call_params_get_custom_sdp_media_attribute(offer, LinphoneStreamTypeAudio, "crypto");
    return !crypto || sdesKeyFitsSuite(QByteArray(crypto));
}

void EngineCall::incomingCall(LinphoneCall* call)
{
    if (m_call || m_state != CallState::Idle) {
        // One call at a time: a second one is turned away at once, the window is not told.
        linphone_call_decline(call, LinphoneReasonBusy);
        return;
    }
    if (!isOfferedKeySound(call)) {
        logError(u"[VoipEngine] An incoming call offers an SRTP key of the wrong length: it is turned away");
        linphone_call_decline(call, LinphoneReasonNotAcceptable);
        return;
    }
    m_call.reset(linphone_call_ref(call));
    m_mediaStarted = false;
    startTones(TonePlayer::ring());
    setState(CallState::Incoming);
    QString remote;
    if (const LinphoneAddress* address = linphone_call_get_remote_address(call)) {
        const LinphoneText text(linphone_address_as_string(address));
        remote = fromStack(text);
    }
    // The caller as a From header writes it: an address without a display name still comes in
    // angle brackets, which the window's caller text relies on.
    if (!remote.isEmpty() && !remote.contains(u'<'))
        remote = u'<' + remote + u'>';
    if (m_listener)
        m_listener->onIncomingCall(remote);
}

void EngineCall::mediaStarted()
{
    m_mediaStarted = true;
    const LinphoneCallParams* params = linphone_call_get_current_params(m_call);
    m_status.setCallEncrypted(params && linphone_call_params_get_media_encryption(params) !=
                                            LinphoneMediaEncryptionNone);
    m_stopTonesAtTick = true;
    // The echo loop pauses while a call's media runs; setEchoTest keeps the wish.
    m_echo.stop();
}

void EngineCall::sessionRefreshed(Clock::time_point now)
{
    const LinphoneCallParams* remote = linphone_call_get_remote_params(m_call);
    const char* header = remote ? linphone_call_params_get_custom_header(remote, "Session-Expires") : nullptr;
    const QByteArray sessionExpires(header ? header : "");
    const bool wasRunning = m_sessionTimer.isRunning();
    const std::chrono::seconds wasInterval = m_sessionTimer.currentInterval();
    if (m_sessionTimer.refreshed(sessionExpires, now) == SessionTimerWatch::Verdict::Unusable) {
        logError(u"[VoipEngine] The call's session timer '%s' is out of range (shortest %d s): the call ends",
                 QString::fromUtf8(sessionExpires), static_cast<int>(m_sessionTimer.shortest().count()));
        linphone_call_terminate(m_call);
        return;
    }
    if (m_sessionTimer.isRunning() && (!wasRunning || wasInterval != m_sessionTimer.currentInterval()))
        logInfo(u"[VoipEngine] The call's session is refreshed every %d s at the latest ('%s')",
                static_cast<int>(m_sessionTimer.currentInterval().count()),
                QString::fromUtf8(sessionExpires));
}

void EngineCall::callEnded()
{
    // An outgoing call that the server or the far end turned away before it was answered (busy,
    // not found, declined, unavailable): the window names the reason. A call the customer
    // cancelled ends with 487 Request Terminated, which is no reason to show.
    int code = 0;
    QString phrase;
    if (std::exchange(m_clearMediaRefused, false)) {
        code = notAcceptableHere;
        phrase = QStringLiteral("Not Acceptable Here");
    } else if (m_state == CallState::Calling) {
        if (const LinphoneErrorInfo* error = linphone_call_get_error_info(m_call)) {
            code = linphone_error_info_get_protocol_code(error);
            phrase = fromStack(linphone_error_info_get_phrase(error));
        }
    }
    stopTones();
    m_dtmfQueue.clear();
    m_closingCalls.push_back(std::move(m_call));
    m_mediaStarted = false;
    m_sessionTimer.reset();
    if (m_echoWanted)
        startEchoGraph();
    setState(CallState::Idle);
    m_status.setCallEncrypted(false);
    m_status.setLevels(0, 0);
    if (m_listener) {
        if (code >= 400 && code != requestTerminated)
            m_listener->onCallFailed(code, phrase);
        m_listener->onCallDisconnected();
    }
}

// A cadence started now replaces one that was to stop at the next tick.
void EngineCall::startTones(const TonePlayer::Cadence& cadence)
{
    m_stopTonesAtTick = false;
    m_tones.start(m_devices.soundCard(false), cadence);
}

void EngineCall::stopTones()
{
    m_stopTonesAtTick = false;
    m_tones.stop();
}

void EngineCall::tick(Clock::time_point now)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    if (m_stopTonesAtTick)
        stopTones();
    if (m_clearMediaRefused && m_call && linphone_call_get_state(m_call) == LinphoneCallStateConnected)
        linphone_call_terminate(m_call);
    m_tones.tick(now);
    pumpDtmf(now);
    publishLevels();
    if (m_call && m_sessionTimer.tick(now) == SessionTimerWatch::Verdict::Expired) {
        logError(u"[VoipEngine] The call's session was not refreshed within its %d s: the call ends",
                 static_cast<int>(m_sessionTimer.currentInterval().count()));
        m_sessionTimer.reset();
        linphone_call_terminate(m_call);
    }
}

bool EngineCall::isTimed() const
{
    return !m_dtmfQueue.empty() || m_tones.isPlaying();
}

bool EngineCall::hasMedia() const
{
    return m_call || m_echo.isRunning();
}

bool EngineCall::isSoundIdle() const
{
    return !m_call && !m_echo.isRunning() && !m_tones.isPlaying();
}

void EngineCall::pumpDtmf(Clock::time_point now)
{
    if (m_dtmfQueue.empty() || now < m_nextDtmf)
        return;
    if (!m_call || m_state != CallState::Connected) {
        m_dtmfQueue.clear();
        return;
    }
    const char digit = m_dtmfQueue.front();
    m_dtmfQueue.pop_front();
    linphone_call_send_dtmf(m_call, digit);
    m_nextDtmf = now + dtmfSpacing;
}

// ---- echo test and levels -----------------------------------------------------------------

void EngineCall::setEchoTest(bool on)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_echoWanted = on;
    m_status.setEchoTest(on);
    if (!on)
        m_echo.stop();
    else if (!m_mediaStarted)
        startEchoGraph();
}

void EngineCall::devicesChanged()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    if (m_echo.isRunning())
        startEchoGraph();
}

void EngineCall::startEchoGraph()
{
    m_echo.start(m_devices.soundCard(true), m_devices.soundCard(false));
}

void EngineCall::publishLevels()
{
    float played = MS_VOLUME_DB_LOWEST;
    float recorded = MS_VOLUME_DB_LOWEST;
    if (m_call && m_mediaStarted) {
        played = linphone_call_get_play_volume(m_call);
        recorded = linphone_call_get_record_volume(m_call);
    } else if (m_echo.isRunning()) {
        played = recorded = m_echo.levelDbm0();
    }
    m_status.setLevels(signalLevelFromDbm0(played), signalLevelFromDbm0(recorded));
}

// ---- the end of the engine ----------------------------------------------------------------

void EngineCall::endAll()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    if (m_call)
        m_closingCalls.push_back(std::move(m_call));
    linphone_core_terminate_all_calls(m_core);
    m_tones.stop();
    m_echo.stop();
}

// The stack forgets a call as soon as it has ended, but the call's INVITE may still wait for its
// final answer (a CANCEL just sent); stopped then, the stack throws away the call's SIP dialog and
// messages without freeing them.
bool EngineCall::closing() const
{
    return std::any_of(m_closingCalls.begin(), m_closingCalls.end(), [](const LinphoneCallRef& call) {
        return linphone_call_get_state(call) != LinphoneCallStateReleased;
    });
}
