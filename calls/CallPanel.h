#pragma once

#include "account/CallInfo.h"
#include "engine/CallState.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// What the main window shows of the account and its calls, and the decisions behind it, with no
// widget and no clock of its own. The window hands it the engine's events, the account service's
// answers, the customer's presses and its timers' ticks (with the time where it matters), and
// draws view() after each of them.
//
// The status line, one rule in this order:
//   1. a notice about the sound devices, for at least its hold against the call's own texts;
//   2. the call: the number being checked, the incoming caller, the call being placed, the
//      connected call (its cost, or the caller of an answered incoming call), the end of the
//      call (the reason it was turned away, or the end text) until the end text's time is up;
//   3. idle, registered and with the engine idle: the missed call with the time it was missed,
//      else the reason the last call was turned away, else the first-call hint, else the
//      select-contact hint;
//   4. otherwise the line keeps what it shows.
// An event of the call (a check, a ring, a call placed, confirmed or ended) replaces a notice at
// once; the cost line's ticks and the registration's reports replace it only after its hold.
class CallPanel
{
public:
    using Clock = std::chrono::steady_clock;
    // The language text of a key ("IDS_CREDIT").
    using TextLookup = std::function<QString(const char* key)>;

    struct Options
    {
        // How long a notice about the sound devices holds the line against the cost line and the
        // idle hints: long enough for the customer to read it.
        std::chrono::milliseconds noticeHold{5000};
    };

    // The engine's published state when the window draws.
    struct Engine
    {
        bool registered = false;
        CallState call = CallState::Idle;
        QString codecLabel;     // of the codec offered first
        bool encrypted = false; // the call's media runs encrypted
    };

    // The lock beside the call's line during an encrypted call, with its texts.
    struct Lock
    {
        QString accessibleName;
        QString toolTip;

        bool operator==(const Lock&) const = default;
    };

    // What the tray and the like show of the whole.
    enum class Presence
    {
        Unregistered,
        Registered,
        InCall,
    };

    // Which of Call and Hangup can be pressed.
    struct Buttons
    {
        bool call = false;
        bool hangup = false;

        bool operator==(const Buttons&) const = default;
    };

    // What is empty here leaves its control as it is.
    struct View
    {
        std::optional<QString> status;
        QString registration;
        std::optional<QString> credit;
        std::optional<QString> linkQuality;
        std::optional<QString> callTimer;
        std::optional<Buttons> buttons; // kept while the end text shows
        std::optional<Lock> lock;       // none: no lock shows
        Presence presence = Presence::Unregistered;
    };

    // What Call does now.
    struct CallPress
    {
        enum class Action
        {
            Answer,     // the ringing call
            Check,      // the number, with the account service first
            StartsNone, // a number is being checked already
        };
        Action action;
        QString number; // Check: the typed text without blanks and "-"
    };

    enum class HangupAction
    {
        CancelCheck, // give up on the number being checked
        HangUp,      // end the call, ringing, calling or connected
        None,
    };

    enum class DialAction
    {
        Type,     // the key goes into the number box
        SendDtmf, // the key goes to the far end
        None,
    };

    CallPanel(TextLookup texts, Options options);

    View view(const Engine& engine) const;

    // The hangup button is to take the focus once: a call has just started or connected.
    bool takeHangupFocusWish();

    // --- The customer ---
    CallPress callPressed(CallState engine, const QString& typed) const;
    // The service checks `number`; Call waits, Hangup gives up.
    void callCheckStarted(const QString& number);
    // The check is over with no call placed: refused, failed, given up, or a call came in meanwhile.
    void callCheckEnded();
    // The service priced the number and the call is about to be placed with this tariff.
    void callPriced(const CallInfo& tariff);
    // The engine took the call.
    void callPlaced();
    HangupAction hangupPressed(CallState engine);
    static DialAction dialKeyPressed(CallState engine);
    // The ringing call was turned away here (the incoming-call window or the desktop's notification).
    void turnedAwayHere();
    // The text of the error window for a failed Call press.
    QString callErrorText(const QString& message, CallState engine) const;

    // --- The engine ---
    // The text of the registration error window when one is due now: at the first failure of an
    // outage, and for each new kind of failure, never while one is open. A secure connection that
    // failed (a refused certificate, a failed handshake) is told in the customer's language.
    std::optional<QString> registrationReported(int statusCode, const QString& statusText,
                                                Clock::time_point now);
    void registrationErrorClosed();
    void incomingCall(const QString& remoteInfo);
    void callInviting();
    void callConfirmed();
    void callFailed(int statusCode, const QString& reasonPhrase);
    // True when the desktop is to be told of a missed call: the call rang and ended here unanswered
    // and not turned away. `localNow` is the missed call's time.
    [[nodiscard]] bool callDisconnected(const QDateTime& localNow);
    void linkQuality(int roundTripMs);
    // A device in use went away (the sound moved to the server's default).
    void soundDeviceLost(const QString& device, Clock::time_point now);

    // --- Ticks ---
    // The call timer: whole seconds since the call was confirmed.
    void callSecond(std::uint32_t elapsedSeconds, Clock::time_point now);
    // The end text's time is up.
    void hangupTextElapsed(Clock::time_point now);

    // --- The credit ---
    void creditKnown(double credit);
    // A refresh's answer (empty: the service did not answer); true when the refreshes end: the
    // credit was asked for after the call, when the call is billed.
    [[nodiscard]] bool creditAnswered(std::optional<double> credit, bool askedInCall, CallState engine);

    // --- Facts for the window ---
    bool isChecking() const { return m_checking; }
    bool isIncomingWindowWanted() const { return m_incomingWindowWanted; }
    // The incoming call's announcement: the status line's and the incoming-call window's text.
    QString announcement() const;
    // The caller of the latest incoming call, as shown.
    const QString& caller() const { return m_caller; }
    const QString& missedCaller() const { return m_missedCaller; }
    const QDateTime& missedAt() const { return m_missedAt; }
    bool isFirstCall() const { return m_firstCall; }

private:
    enum class Phase
    {
        Idle,
        Checking,  // the service checks the number
        Ringing,   // an incoming call is announced
        Calling,   // an outgoing call is placed
        Connected, // a call is confirmed
        Ended,     // the end text shows
    };

    struct Notice
    {
        QString text;
        Clock::time_point until;
    };

    QString text(const char* key) const;
    std::optional<QString> statusText(const Engine& engine) const;
    QString idleHint() const;
    QString callText(const Engine& engine) const;
    std::optional<QString> callTimerText(const Engine& engine) const;
    std::optional<Buttons> buttons(const Engine& engine) const;
    // The cost line and the registration reports replace a notice only once it has held.
    void dropNoticeAfterHold(Clock::time_point now);

    TextLookup m_texts;
    Options m_options;

    Phase m_phase = Phase::Idle;
    bool m_checking = false; // a number is being checked (also when a call rings meanwhile)
    QString m_checkedNumber;
    CallInfo m_tariff;
    QString m_caller;       // of the latest incoming call; empty once a call goes out
    QString m_missedCaller; // the incoming call not answered; empty once a call goes out or connects
    QDateTime m_missedAt;   // when it ended unanswered
    bool m_ringing = false; // an incoming call rings, neither answered nor turned away here
    bool m_incomingWindowWanted = false;
    QString m_failure;       // why the last outgoing call was turned away; shown until the next call
    bool m_firstCall = true; // until the first call of any kind ends
    std::optional<std::uint32_t> m_elapsedSeconds; // of the connected call, from its first tick
    std::optional<Notice> m_notice;
    bool m_hangupFocusWish = false;

    std::optional<QString> m_registrationStatus; // the latest report's text
    int m_registrationFailure = 0;               // whose error window was shown; 0 once registered
    bool m_registrationErrorOpen = false;
    std::optional<double> m_credit;
    std::optional<QString> m_linkQuality;
};
