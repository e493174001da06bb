#include "calls/CallPanel.h"

#include "app/FormatText.h"
#include "calls/CallDisplay.h"

#include <utility>

namespace {

// The missed call's time as the status line writes it.
const QString missedTimeFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");

} // namespace

CallPanel::CallPanel(TextLookup texts, Options options)
    : m_texts(std::move(texts))
    , m_options(options)
{}

QString CallPanel::text(const char* key) const
{
    return m_texts(key);
}

CallPanel::View CallPanel::view(const Engine& engine) const
{
    View view;
    view.status = statusText(engine);
    view.registration = m_registrationStatus
                            ? formatText(text("IDS_REGISTRATION_STATUS"), *m_registrationStatus)
                            : text("IDS_REGISTRATION_PROCESS");
    if (m_credit)
        view.credit = formatText(text("IDS_CREDIT"), *m_credit);
    view.linkQuality = m_linkQuality;
    view.callTimer = callTimerText(engine);
    view.buttons = buttons(engine);
    // A clear-text call shows nothing new.
    const bool inCall = m_phase == Phase::Calling || m_phase == Phase::Connected;
    if (inCall && engine.encrypted && engine.call != CallState::Idle)
        view.lock = Lock{text("IDS_ENCRYPTED_CALL"), text("IDS_ENCRYPTED_CALL_TIP")};
    if (!engine.registered)
        view.presence = Presence::Unregistered;
    else
        view.presence = engine.call == CallState::Idle ? Presence::Registered : Presence::InCall;
    return view;
}

std::optional<CallPanel::Buttons> CallPanel::buttons(const Engine& engine) const
{
    if (m_phase == Phase::Ended)
        return std::nullopt;
    if (!engine.registered)
        return Buttons{false, false};
    switch (engine.call) {
    case CallState::Idle:
        // While a number is checked, Hangup gives up on it.
        return Buttons{!m_checking, m_checking};
    case CallState::Calling:
    case CallState::Connected:
        return Buttons{false, true};
    case CallState::Incoming: // Call answers, Hangup turns the call away
        return Buttons{true, true};
    }
    return Buttons{};
}

std::optional<QString> CallPanel::statusText(const Engine& engine) const
{
    if (m_notice)
        return m_notice->text;
    switch (m_phase) {
    case Phase::Checking:
        return formatText(text("IDS_VERIFYING_CALL"), m_checkedNumber);
    case Phase::Ringing:
        return announcement();
    case Phase::Calling:
        return formatText(text("IDS_INVITING_CALL"), engine.codecLabel, m_tariff.callText,
                          m_tariff.pricePerMinute);
    case Phase::Connected:
        return callText(engine);
    case Phase::Ended:
        return m_failure.isEmpty() ? text("IDS_HANGUP_CALL") : m_failure;
    case Phase::Idle:
        break;
    }
    // The engine may be ahead of the events the window has taken: its state decides.
    if (!engine.registered || engine.call != CallState::Idle)
        return std::nullopt;
    return idleHint();
}

QString CallPanel::idleHint() const
{
    if (!m_missedCaller.isEmpty())
        return formatText(text("IDS_MISSED_CALL"), m_missedAt.toString(missedTimeFormat), m_missedCaller);
    if (!m_failure.isEmpty())
        return m_failure;
    return text(m_firstCall ? "IDS_FIRST_CALL" : "IDS_SELECT_CONTACT");
}

// An outgoing call shows its destination, price per minute and cost so far; an answered incoming
// call has no price of its own and shows who called (its duration runs in the call timer).
QString CallPanel::callText(const Engine& engine) const
{
    if (!m_caller.isEmpty())
        return announcement();
    const double cost = CallDisplay::estimatedCost(m_elapsedSeconds.value_or(0), m_tariff);
    return formatText(text("IDS_SUCCESS_INVITE"), engine.codecLabel, m_tariff.callText,
                      m_tariff.pricePerMinute, cost);
}

std::optional<QString> CallPanel::callTimerText(const Engine& engine) const
{
    if ((m_phase == Phase::Connected || m_phase == Phase::Ended) && m_elapsedSeconds) {
        const std::uint32_t s = *m_elapsedSeconds;
        const int hours = int(s / 3600);
        return formatText(text("IDS_CALL_TIMER"), hours, int(s / 60) - hours * 60, int(s % 60));
    }
    if (m_phase == Phase::Idle && engine.registered && engine.call == CallState::Idle)
        return QString();
    return std::nullopt;
}

QString CallPanel::announcement() const
{
    return formatText(text("IDS_INCOMMING_CALL"), m_caller);
}

bool CallPanel::takeHangupFocusWish()
{
    return std::exchange(m_hangupFocusWish, false);
}

void CallPanel::dropNoticeAfterHold(Clock::time_point now)
{
    if (m_notice && now >= m_notice->until)
        m_notice.reset();
}

// --- The customer ---

CallPanel::CallPress CallPanel::callPressed(CallState engine, const QString& typed) const
{
    if (engine == CallState::Incoming)
        return {CallPress::Action::Answer, {}};
    if (isChecking())
        return {CallPress::Action::StartsNone, {}};
    return {CallPress::Action::Check, CallDisplay::cleanNumber(typed)};
}

void CallPanel::callCheckStarted(const QString& number)
{
    m_checkedNumber = number;
    m_checking = true;
    m_phase = Phase::Checking;
    m_notice.reset();
}

void CallPanel::callCheckEnded()
{
    m_checking = false;
    if (m_phase == Phase::Checking)
        m_phase = Phase::Idle;
}

void CallPanel::callPriced(const CallInfo& tariff)
{
    m_tariff = tariff;
    m_caller.clear();
    m_failure.clear();
}

void CallPanel::callPlaced()
{
    m_checking = false;
    m_phase = Phase::Calling;
    m_hangupFocusWish = true;
}

CallPanel::HangupAction CallPanel::hangupPressed(CallState engine)
{
    if (isChecking()) {
        callCheckEnded();
        return HangupAction::CancelCheck;
    }
    if (engine == CallState::Incoming)
        turnedAwayHere();
    return engine == CallState::Idle ? HangupAction::None : HangupAction::HangUp;
}

CallPanel::DialAction CallPanel::dialKeyPressed(CallState engine)
{
    switch (engine) {
    case CallState::Idle:
        return DialAction::Type;
    case CallState::Connected:
        return DialAction::SendDtmf;
    default:
        return DialAction::None;
    }
}

void CallPanel::turnedAwayHere()
{
    m_ringing = false;
}

QString CallPanel::callErrorText(const QString& message, CallState engine) const
{
    return formatText(text(engine == CallState::Incoming ? "IDS_INCOMMING_ERROR" : "IDS_CALL_ERROR"),
                      message);
}

// --- The engine ---

// The engine keeps trying after a failure: the same failure again, or any failure while the error
// window is open, only updates the registration line, so an outage brings one error window.
std::optional<QString> CallPanel::registrationReported(int statusCode, const QString& statusText,
                                                       Clock::time_point now)
{
    // A secure connection that failed is named in the customer's language; the stack's reason
    // that comes with it is in the log.
    const char* secureKey = CallDisplay::secureConnectionKey(statusCode);
    m_registrationStatus = secureKey ? text(secureKey) : statusText;
    dropNoticeAfterHold(now);
    if (statusCode == 200) {
        m_registrationFailure = 0;
        return std::nullopt;
    }
    if (statusCode == m_registrationFailure || m_registrationErrorOpen)
        return std::nullopt;
    m_registrationFailure = statusCode;
    m_registrationErrorOpen = true;
    if (secureKey)
        return m_registrationStatus;
    // The same Czech text in every language.
    return formatText(u"Nastala chyba během SIP registrace, funkce telefonu budou omezeny\n\nChyba: %s",
                      statusText);
}

void CallPanel::registrationErrorClosed()
{
    m_registrationErrorOpen = false;
}

void CallPanel::incomingCall(const QString& remoteInfo)
{
    m_caller = CallDisplay::callerOf(remoteInfo);
    m_missedCaller = m_caller;
    m_missedAt = QDateTime();
    // An incoming call has no price of its own: the last outgoing call's is not shown for it.
    m_tariff = CallInfo{};
    m_failure.clear();
    m_phase = Phase::Ringing;
    m_ringing = true;
    m_incomingWindowWanted = true;
    m_notice.reset();
}

void CallPanel::callInviting()
{
    m_phase = Phase::Calling;
    m_missedCaller.clear();
    m_missedAt = QDateTime();
    m_hangupFocusWish = true;
    m_notice.reset();
}

void CallPanel::callConfirmed()
{
    m_phase = Phase::Connected;
    m_elapsedSeconds.reset();
    m_missedCaller.clear();
    m_missedAt = QDateTime();
    m_ringing = false;
    m_incomingWindowWanted = false;
    m_hangupFocusWish = true;
    m_notice.reset();
}

// The server's reason stays in the status line until the next call, so that a customer who looks
// up after the ringing stopped still reads why.
void CallPanel::callFailed(int statusCode, const QString& reasonPhrase)
{
    m_failure = formatText(text(CallDisplay::failureKey(statusCode)), statusCode, reasonPhrase);
}

bool CallPanel::callDisconnected(const QDateTime& localNow)
{
    m_phase = Phase::Ended;
    m_firstCall = false;
    m_incomingWindowWanted = false;
    m_notice.reset();
    if (!m_missedCaller.isEmpty() && !m_missedAt.isValid())
        m_missedAt = localNow;
    return std::exchange(m_ringing, false);
}

void CallPanel::linkQuality(int roundTripMs)
{
    m_linkQuality =
        formatText(text("IDS_LINK_QUALITY"), roundTripMs, text(CallDisplay::qualityKey(roundTripMs)));
}

void CallPanel::soundDeviceLost(const QString& device, Clock::time_point now)
{
    m_notice = Notice{formatText(text("IDS_SOUND_DEVICE_LOST"), device), now + m_options.noticeHold};
}

// --- Ticks ---

void CallPanel::callSecond(std::uint32_t elapsedSeconds, Clock::time_point now)
{
    m_elapsedSeconds = elapsedSeconds;
    dropNoticeAfterHold(now);
}

void CallPanel::hangupTextElapsed(Clock::time_point now)
{
    // A number checked while a call rang and ended is still being checked.
    if (m_phase == Phase::Ended)
        m_phase = m_checking ? Phase::Checking : Phase::Idle;
    dropNoticeAfterHold(now);
}

// --- The credit ---

void CallPanel::creditKnown(double credit)
{
    m_credit = credit;
}

// The operator bills a call when it ends, so an answer asked for during the call may come after it
// and still lack the bill: only an answer asked for after the call ends the refreshes.
bool CallPanel::creditAnswered(std::optional<double> credit, bool askedInCall, CallState engine)
{
    if (!credit)
        return false;
    m_credit = credit;
    return !askedInCall && engine == CallState::Idle;
}
