/*
 * Plays call, registration, credit and sound device events into a CallPanel and checks what it
 * then wants shown. The panel remembers what the events told it, while the engine's current state
 * is passed to view() at each call, so a test can make the two disagree, as when the engine is
 * ahead of its events. An optional view field left at nullopt means that what is on screen stays.
 * Times and the text lookup are passed in as well, so the tests need neither waiting nor language
 * tables, except the last one, which runs the real tables through a whole day of events.
 */
#include "calls/CallPanel.h"

#include "app/FormatText.h"
#include "app/LanguageEntry.h"
#include "app/VoipLangText.h"
#include "engine/VoipEngineListener.h"

#include <QDateTime>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace std::chrono_literals;

namespace {

using Clock = CallPanel::Clock;
using Buttons = CallPanel::Buttons;

// Short formats that show which text was chosen and with what.
QString fakeText(const char* key)
{
    // Placeholders are part of the formats, so a test sees both which key was picked and which
    // values went in, in what order. A key that is not listed comes back as its own name; the
    // tests for the secure connection and the lock compare against exactly that, so adding their
    // keys here would break them.
    static const std::map<QByteArray, QString> formats{
        {"IDS_REGISTRATION_PROCESS", QStringLiteral("registering")},
        {"IDS_REGISTRATION_STATUS", QStringLiteral("registration %s")},
        {"IDS_CREDIT", QStringLiteral("credit %g")},
        {"IDS_VERIFYING_CALL", QStringLiteral("checking %s")},
        {"IDS_INCOMMING_CALL", QStringLiteral("call from %s")},
        {"IDS_INVITING_CALL", QStringLiteral("calling (%s) %s %g")},
        {"IDS_SUCCESS_INVITE", QStringLiteral("connected (%s) %s %g cost %.2f")},
        {"IDS_HANGUP_CALL", QStringLiteral("ended")},
        {"IDS_MISSED_CALL", QStringLiteral("missed %s %s")},
        {"IDS_FIRST_CALL", QStringLiteral("first")},
        {"IDS_SELECT_CONTACT", QStringLiteral("select")},
        {"IDS_CALL_TIMER", QStringLiteral("%2.2d:%2.2d:%2.2d")},
        {"IDS_SOUND_DEVICE_LOST", QStringLiteral("lost %s")},
        {"IDS_LINK_QUALITY", QStringLiteral("link %d %s")},
        {"IDS_CALL_BUSY", QStringLiteral("busy %d %s")},
        {"IDS_CALL_DECLINED", QStringLiteral("declined %d %s")},
        {"IDS_CALL_ERROR", QStringLiteral("call error %s")},
        {"IDS_INCOMMING_ERROR", QStringLiteral("answer error %s")},
    };
    const auto found = formats.find(QByteArray(key));
    return found != formats.end() ? found->second : QString::fromLatin1(key);
}

// The clock's epoch. Times are written as distances from it, such as t0 + 4999ms, and given to the
// panel, so the limits of a hold can be hit to the millisecond.
const Clock::time_point t0{};
const QDateTime missedTime(QDate(2026, 3, 14), QTime(9, 26, 53));
const QString missedStamp = QStringLiteral("14.03.2026 09:26:53");

// The first minute is charged whole and each second after it singly: 1 s costs 2.40, 61 s cost
// 2.44. The status texts expected below depend on these numbers.
CallInfo tariff()
{
    CallInfo info;
    info.callText = QStringLiteral("Česko");
    info.pricePerMinute = 2.4;
    info.firstInterval = 60;
    info.nextInterval = 1;
    return info;
}

// Leaves `encrypted` at its default; a test that needs it sets it on the returned value.
CallPanel::Engine engine(CallState call, bool registered = true)
{
    return {registered, call, QStringLiteral("PCMA")};
}

CallPanel newPanel(std::chrono::milliseconds noticeHold = 5s)
{
    return CallPanel(fakeText, CallPanel::Options{noticeHold});
}

// The steps of an outgoing call up to its confirmation.
void connectOutgoing(CallPanel& panel)
{
    panel.callCheckStarted(QStringLiteral("420910000002"));
    panel.callPriced(tariff());
    panel.callPlaced();
    panel.callInviting();
    panel.callConfirmed();
}

// The call ends and its end text's time is up.
void endCall(CallPanel& panel)
{
    // The result, whether the desktop should be told of a missed call, is of no interest here and
    // dropped on purpose. Both calls are needed: until hangupTextElapsed() the status stays on the
    // end text and the idle hints don't show.
    static_cast<void>(panel.callDisconnected(missedTime));
    panel.hangupTextElapsed(t0);
}

// There is no callConfirmed() between the two, so the panel takes the call for a missed one.
void ringAndEnd(CallPanel& panel, const QString& remote)
{
    panel.incomingCall(remote);
    endCall(panel);
}

} // namespace

// The status line's one order: a notice, then the call, then the idle hints (missed call, the
// last call's failure, first call, select contact); while unregistered or ahead of its events
// the engine leaves the line as it is.
TEST(CallPanel, TheStatusLineFollowsOneOrder)
{
    const QString alice = QStringLiteral("\"Alice\" <sip:420910000002@127.0.0.1>");
    const QString aliceShown = QStringLiteral("\"Alice\" <sip:420910000002>");
    struct Case
    {
        const char* name;
        std::function<void(CallPanel&)> steps;
        CallPanel::Engine engine;
        // nullopt stands for "leave the line as it is", which is not the same as an empty text
        // that would clear it.
        std::optional<QString> status;
    };
    const Case cases[] = {
        {"fresh, not registered", [](CallPanel&) {}, engine(CallState::Idle, false), std::nullopt},
        {"fresh, registered", [](CallPanel&) {}, engine(CallState::Idle), QStringLiteral("first")},
        {"idle, the engine ahead with a ringing call", [](CallPanel&) {}, engine(CallState::Incoming),
         std::nullopt},
        {"a number checked", [](CallPanel& p) { p.callCheckStarted(QStringLiteral("5000")); },
         engine(CallState::Idle), QStringLiteral("checking 5000")},
        {"a refused number",
         [](CallPanel& p) {
             p.callCheckStarted(QStringLiteral("5002"));
             p.callCheckEnded();
         },
         engine(CallState::Idle), QStringLiteral("first")},
        {"a call placed",
         [](CallPanel& p) {
             p.callCheckStarted(QStringLiteral("5000"));
             p.callPriced(tariff());
             p.callPlaced();
         },
         engine(CallState::Calling), QStringLiteral("calling (PCMA) Česko 2.4")},
        {"connected, before the first tick", connectOutgoing, engine(CallState::Connected),
         QStringLiteral("connected (PCMA) Česko 2.4 cost 0.00")},
        {"connected at 61 s",
         [](CallPanel& p) {
             connectOutgoing(p);
             p.callSecond(61, t0);
         },
         engine(CallState::Connected), QStringLiteral("connected (PCMA) Česko 2.4 cost 2.44")},
        {"a check that outlives a call that rang meanwhile",
         [&](CallPanel& p) {
             // The check was started before the call rang and gets no callCheckEnded(), so it is
             // still running afterwards; its text outranks the missed call that ringAndEnd()
             // leaves behind.
             p.callCheckStarted(QStringLiteral("5000"));
             ringAndEnd(p, alice);
         },
         engine(CallState::Idle), QStringLiteral("checking 5000")},
        {"ringing", [&](CallPanel& p) { p.incomingCall(alice); }, engine(CallState::Incoming),
         QStringLiteral("call from ") + aliceShown},
        {"an answered incoming call has no price",
         [&](CallPanel& p) {
             // The outgoing call first leaves a tariff in the panel. The answered call must not
             // pick that up, or the line would show a price and a cost for a call the user did not
             // place.
             connectOutgoing(p);
             endCall(p);
             p.incomingCall(alice);
             p.callConfirmed();
             p.callSecond(30, t0);
         },
         engine(CallState::Connected), QStringLiteral("call from ") + aliceShown},
        {"the end text",
         [](CallPanel& p) {
             // Stops before hangupTextElapsed(), unlike endCall(), so the end text is still up.
             connectOutgoing(p);
             static_cast<void>(p.callDisconnected(missedTime));
         },
         engine(CallState::Idle), QStringLiteral("ended")},
        {"after the end text",
         [](CallPanel& p) {
             connectOutgoing(p);
             endCall(p);
         },
         engine(CallState::Idle), QStringLiteral("select")},
        {"unregistered, the line keeps its text",
         [](CallPanel& p) {
             // The panel does have a hint to show, the same as in the case before; only the
             // missing registration holds it back.
             connectOutgoing(p);
             endCall(p);
         },
         engine(CallState::Idle, false), std::nullopt},
        {"turned away: the reason stays after the end",
         [](CallPanel& p) {
             p.callCheckStarted(QStringLiteral("5001"));
             p.callPriced(tariff());
             p.callPlaced();
             p.callInviting();
             // The failure is reported before the call's end and has to survive it, since the end
             // text takes the line in between.
             p.callFailed(486, QStringLiteral("Busy Here"));
             endCall(p);
         },
         engine(CallState::Idle), QStringLiteral("busy 486 Busy Here")},
        {"the reason goes with the next call",
         [](CallPanel& p) {
             // The later call drops the stored reason, so what is left is the hint for someone who
             // has called before.
             p.callFailed(486, QStringLiteral("Busy Here"));
             endCall(p);
             connectOutgoing(p);
             endCall(p);
         },
         engine(CallState::Idle), QStringLiteral("select")},
        {"a missed call before the reason of an earlier failure",
         [&](CallPanel& p) {
             p.callFailed(603, QStringLiteral("Decline"));
             endCall(p);
             ringAndEnd(p, alice);
         },
         engine(CallState::Idle), QStringLiteral("missed %1 %2").arg(missedStamp, aliceShown)},
        {"a missed call stays through a check that was refused",
         [&](CallPanel& p) {
             ringAndEnd(p, alice);
             p.callCheckStarted(QStringLiteral("5002"));
             // Ending the refused check brings the missed call back to the line: a check alone
             // does not clear it, but a call that is placed does, as the next case shows.
             p.callCheckEnded();
         },
         engine(CallState::Idle), QStringLiteral("missed %1 %2").arg(missedStamp, aliceShown)},
        {"an outgoing call clears the missed call",
         [&](CallPanel& p) {
             ringAndEnd(p, alice);
             connectOutgoing(p);
             endCall(p);
         },
         engine(CallState::Idle), QStringLiteral("select")},
        {"a notice before a connected call",
         [](CallPanel& p) {
             connectOutgoing(p);
             p.soundDeviceLost(QStringLiteral("Headset"), t0);
         },
         engine(CallState::Connected), QStringLiteral("lost Headset")},
        {"a notice while unregistered",
         [](CallPanel& p) { p.soundDeviceLost(QStringLiteral("Headset"), t0); },
         engine(CallState::Idle, false), QStringLiteral("lost Headset")},
    };
    for (const Case& c : cases) {
        // A new panel for each case: the steps leave failures, missed calls and prices behind that
        // would leak into the next row.
        CallPanel panel = newPanel();
        c.steps(panel);
        EXPECT_EQ(panel.view(c.engine).status, c.status) << c.name;
    }
}

TEST(CallPanel, ButtonsFollowTheEngineAndTheCheckAndStayWhileTheEndTextShows)
{
    struct Case
    {
        bool registered;
        CallState call;
        bool checking;
        Buttons buttons;
        CallPanel::Presence presence;
    };
    using P = CallPanel::Presence;
    // In a pair the first flag is for calling or answering, the second for hanging up. Without
    // registration both are off even while a call rings. A running check swaps the two, since
    // hanging up then cancels the check, and a ringing call turns both on with or without a check.
    const Case cases[] = {
        {false, CallState::Idle, false, {false, false}, P::Unregistered},
        {false, CallState::Incoming, false, {false, false}, P::Unregistered},
        {true, CallState::Idle, false, {true, false}, P::Registered},
        {true, CallState::Idle, true, {false, true}, P::Registered},
        {true, CallState::Calling, false, {false, true}, P::InCall},
        {true, CallState::Connected, false, {false, true}, P::InCall},
        {true, CallState::Incoming, false, {true, true}, P::InCall},
        {true, CallState::Incoming, true, {true, true}, P::InCall},
    };
    for (const Case& c : cases) {
        CallPanel panel = newPanel();
        if (c.checking)
            panel.callCheckStarted(QStringLiteral("5000"));
        const CallPanel::View view = panel.view(engine(c.call, c.registered));
        EXPECT_EQ(view.buttons, c.buttons) << c.registered << int(c.call) << c.checking;
        EXPECT_EQ(view.presence, c.presence) << c.registered << int(c.call) << c.checking;
    }

    // While the end text shows, the buttons are nullopt, that is, kept as they were; they switch
    // back to calling only with hangupTextElapsed(), though the engine is already idle.
    CallPanel panel = newPanel();
    connectOutgoing(panel);
    static_cast<void>(panel.callDisconnected(missedTime));
    EXPECT_EQ(panel.view(engine(CallState::Idle)).buttons, std::nullopt);
    panel.hangupTextElapsed(t0);
    EXPECT_EQ(panel.view(engine(CallState::Idle)).buttons, (Buttons{true, false}));
}

// The hangup button takes the focus when a call starts or connects, once each, not at every
// report that comes during the call.
TEST(CallPanel, TheHangupButtonWantsTheFocusOnceWhenACallStartsOrConnects)
{
    // Reading the wish also clears it, so each EXPECT_TRUE here uses up one wish and a second read
    // gives false.
    CallPanel panel = newPanel();
    EXPECT_FALSE(panel.takeHangupFocusWish());
    // A check alone raises no wish, although hangup could cancel it; placing, inviting and
    // confirming each raise one of their own.
    panel.callCheckStarted(QStringLiteral("5000"));
    EXPECT_FALSE(panel.takeHangupFocusWish());
    panel.callPriced(tariff());
    panel.callPlaced();
    EXPECT_TRUE(panel.takeHangupFocusWish());
    EXPECT_FALSE(panel.takeHangupFocusWish());
    panel.callInviting();
    EXPECT_TRUE(panel.takeHangupFocusWish());
    panel.callConfirmed();
    EXPECT_TRUE(panel.takeHangupFocusWish());
    static_cast<void>(panel.registrationReported(200, QStringLiteral("OK"), t0));
    panel.callSecond(1, t0);
    EXPECT_FALSE(panel.takeHangupFocusWish());
}

// The engine reports every failed try of an outage: one error window for it, one for each new
// kind of failure, none while one is open; the registration line follows every report.
TEST(CallPanel, TheRegistrationErrorWindowIsDueOncePerOutage)
{
    // `windowDue` is what the report itself must return; `closeWindow` closes the window after it,
    // so a row with false there leaves an open window to the rows that follow.
    struct Step
    {
        int code;
        const char* phrase;
        bool windowDue;
        bool closeWindow;
    };
    // The first 408 opens a window, the second is the same failure and stays silent, then 200 ends
    // the outage and 408 is news again. While that window stays open neither 503 nor 403 gets one,
    // and they do not count as shown: the first 403 after the closing is due, the next is not, and
    // 500 is a new kind.
    const Step steps[] = {
        {408, "Request Timeout", true, true},
        {408, "Request Timeout", false, true},
        {200, "OK", false, true},
        {408, "Request Timeout", true, false}, // its window stays open ...
        {503, "Service Unavailable", false, false},
        {403, "Forbidden", false, true}, // ... until here
        {403, "Forbidden", true, true},  // came while the last window was open: a window of its own
        {403, "Forbidden", false, true},
        {500, "Server Internal Error", true, true},
    };
    CallPanel panel = newPanel();
    EXPECT_EQ(panel.view(engine(CallState::Idle, false)).registration, QStringLiteral("registering"));
    for (const Step& step : steps) {
        const QString phrase = QString::fromLatin1(step.phrase);
        const std::optional<QString> due = panel.registrationReported(step.code, phrase, t0);
        EXPECT_EQ(due.has_value(), step.windowDue) << step.code;
        if (due) {
            // This text is fixed Czech with the phrase at its end; it does not come from
            // fakeText(), unlike the registration line below.
            EXPECT_EQ(*due, QStringLiteral("Nastala chyba během SIP registrace, funkce telefonu budou "
                                           "omezeny\n\nChyba: ") +
                                phrase);
        }
        // The engine is passed as registered even after a failure: the line follows the last
        // report, not that flag.
        EXPECT_EQ(panel.view(engine(CallState::Idle)).registration, QStringLiteral("registration ") + phrase);
        if (step.closeWindow)
            panel.registrationErrorClosed();
    }
}

// A secure connection that failed is named in the customer's language, in the registration line
// and in its own error window; the stack's reason that comes with it is not shown.
TEST(CallPanel, AFailedSecureConnectionIsNamedInTheCustomersLanguage)
{
    struct Case
    {
        int code;
        const char* key;
    };
    for (const Case& test : {Case{VoipEngineListener::serverCertificateRefused, "IDS_TLS_CERTIFICATE_ERROR"},
                             Case{VoipEngineListener::secureConnectionFailed, "IDS_TLS_CONNECTION_ERROR"}}) {
        CallPanel panel = newPanel();
        const QString reason = QStringLiteral("X509 - Certificate verification failed (expired)");
        const std::optional<QString> due = panel.registrationReported(test.code, reason, t0);
        // The window holds the key's text alone, with neither the general introduction nor
        // `reason`; fakeText() has no such key and returns its name.
        EXPECT_EQ(due, QString::fromLatin1(test.key));
        EXPECT_EQ(panel.view(engine(CallState::Idle, false)).registration,
                  QStringLiteral("registration ") + QString::fromLatin1(test.key));
        // The engine's next try fails the same way: no second window.
        EXPECT_FALSE(panel.registrationReported(test.code, reason, t0 + 5s));
        // Closing the window does not end the outage: the same code stays silent after it, as no
        // success came between.
        panel.registrationErrorClosed();
        EXPECT_FALSE(panel.registrationReported(test.code, reason, t0 + 15s));
    }
}

// The lock shows while an encrypted call is placed or connected, with its texts, and never for a
// clear-text call, a ringing one or once the call has ended.
TEST(CallPanel, TheLockShowsDuringAnEncryptedCallOnly)
{
    // Varies only what the engine reports, so that one panel in one state can be asked with and
    // without encryption.
    const auto lockOf = [](const CallPanel& panel, CallState call, bool encrypted) {
        CallPanel::Engine facts = engine(call);
        facts.encrypted = encrypted;
        return panel.view(facts).lock;
    };
    const CallPanel::Lock lock{QStringLiteral("IDS_ENCRYPTED_CALL"),
                               QStringLiteral("IDS_ENCRYPTED_CALL_TIP")};
    CallPanel panel = newPanel();
    static_cast<void>(panel.registrationReported(200, QStringLiteral("OK"), t0));
    EXPECT_FALSE(lockOf(panel, CallState::Idle, false));
    panel.callPriced(tariff());
    panel.callPlaced();
    EXPECT_FALSE(lockOf(panel, CallState::Calling, false)); // no media yet, or media in the clear
    EXPECT_EQ(lockOf(panel, CallState::Calling, true), lock);
    panel.callConfirmed();
    EXPECT_EQ(lockOf(panel, CallState::Connected, true), lock);
    EXPECT_FALSE(lockOf(panel, CallState::Connected, false));
    static_cast<void>(panel.callDisconnected(missedTime));
    // The engine still says encrypted here, and the lock goes all the same, because the call state
    // has to allow it too.
    EXPECT_FALSE(lockOf(panel, CallState::Idle, true)); // the end text shows
    panel.hangupTextElapsed(t0);
    panel.incomingCall(QStringLiteral("<sip:bob@x>"));
    EXPECT_FALSE(lockOf(panel, CallState::Incoming, true));
    panel.callConfirmed();
    EXPECT_EQ(lockOf(panel, CallState::Connected, true), lock);
}

// A missed call shows the time it was missed however often the line is drawn again; the desktop
// is told of a call that rang unanswered, not of one turned away, answered or placed here.
TEST(CallPanel, AMissedCallKeepsItsTimeAndIsNotifiedOnlyWhenMissed)
{
    const QString remote = QStringLiteral("sip:bob@kavren.example");
    CallPanel panel = newPanel();
    panel.incomingCall(remote);
    EXPECT_TRUE(panel.isIncomingWindowWanted());
    EXPECT_EQ(panel.announcement(), QStringLiteral("call from sip:bob>"));
    EXPECT_TRUE(panel.callDisconnected(missedTime));
    EXPECT_FALSE(panel.isIncomingWindowWanted());
    panel.hangupTextElapsed(t0);
    const QString missed = QStringLiteral("missed %1 sip:bob>").arg(missedStamp);
    // Asks again at 5 s and 60 s with a report before each look, as a redraw would: the stamp must
    // be the one handed to callDisconnected(), not the time of drawing.
    for (const auto later : {t0 + 5s, t0 + 60s}) {
        static_cast<void>(panel.registrationReported(200, QStringLiteral("OK"), later));
        EXPECT_EQ(panel.view(engine(CallState::Idle)).status, missed);
    }
    EXPECT_EQ(panel.missedAt(), missedTime);

    struct Case
    {
        const char* name;
        std::function<void(CallPanel&)> steps;
        bool notified;
    };
    const Case cases[] = {
        {"rang until the caller gave up", [&](CallPanel& p) { p.incomingCall(remote); }, true},
        {"turned away here",
         [&](CallPanel& p) {
             p.incomingCall(remote);
             p.turnedAwayHere();
         },
         false},
        {"hung up while ringing",
         [&](CallPanel& p) {
             p.incomingCall(remote);
             // Pressing hangup on a ringing call is enough to mark it as turned away; no
             // turnedAwayHere() is needed along with it.
             EXPECT_EQ(p.hangupPressed(CallState::Incoming), CallPanel::HangupAction::HangUp);
         },
         false},
        {"answered",
         [&](CallPanel& p) {
             p.incomingCall(remote);
             p.callConfirmed();
         },
         false},
        {"an outgoing call", connectOutgoing, false},
    };
    for (const Case& c : cases) {
        CallPanel fresh = newPanel();
        c.steps(fresh);
        // The return value is the decision to notify: true only if the call rang and was neither
        // answered nor turned away.
        EXPECT_EQ(fresh.callDisconnected(missedTime), c.notified) << c.name;
    }
    // A call turned away here is still a missed call in the status line.
    CallPanel rejected = newPanel();
    rejected.incomingCall(remote);
    rejected.turnedAwayHere();
    endCall(rejected);
    EXPECT_EQ(rejected.view(engine(CallState::Idle)).status, missed);
}

// A device lost in a call stays readable for its hold, then the cost line returns at the next
// tick; the registration's reports wait for the hold too; an event of the call replaces it at once.
TEST(CallPanel, ALostDeviceIsReadableForItsHold)
{
    const QString lost = QStringLiteral("lost Headset");
    struct Case
    {
        const char* name;
        std::function<void(CallPanel&)> after;
        CallState call;
        bool stillShown;
    };
    // The hold is 5 s and its end is exclusive: at t0 + 4999ms the lost device still shows, at t0
    // + 5s the cost line is back. Credit and link quality have view fields of their own and leave
    // the status alone. The end of the call and a new one don't wait for the hold.
    const Case cases[] = {
        {"the cost line within the hold", [](CallPanel& p) { p.callSecond(4, t0 + 4999ms); },
         CallState::Connected, true},
        {"the cost line after the hold", [](CallPanel& p) { p.callSecond(5, t0 + 5s); }, CallState::Connected,
         false},
        {"a registration within the hold",
         [](CallPanel& p) { static_cast<void>(p.registrationReported(200, QStringLiteral("OK"), t0 + 1s)); },
         CallState::Connected, true},
        {"a registration after the hold",
         [](CallPanel& p) { static_cast<void>(p.registrationReported(200, QStringLiteral("OK"), t0 + 6s)); },
         CallState::Connected, false},
        {"the credit",
         [](CallPanel& p) { static_cast<void>(p.creditAnswered(9.5, true, CallState::Connected)); },
         CallState::Connected, true},
        {"the link quality", [](CallPanel& p) { p.linkQuality(20); }, CallState::Connected, true},
        {"the call ends", [](CallPanel& p) { static_cast<void>(p.callDisconnected(missedTime)); },
         CallState::Idle, false},
        {"a call comes in", [](CallPanel& p) { p.incomingCall(QStringLiteral("sip:bob@x")); },
         CallState::Incoming, false},
    };
    for (const Case& c : cases) {
        CallPanel panel = newPanel();
        connectOutgoing(panel);
        panel.callSecond(0, t0);
        panel.soundDeviceLost(QStringLiteral("Headset"), t0);
        c.after(panel);
        const std::optional<QString> status = panel.view(engine(c.call)).status;
        // A nullopt status counts as not shown; value_or() is there only to make the message
        // printable.
        EXPECT_EQ(status == lost, c.stillShown) << c.name << ": " << status.value_or("(kept)").toStdString();
    }

    // The hold comes from the options: a test's short one, and the cost line back after it.
    CallPanel quick = newPanel(20ms);
    connectOutgoing(quick);
    quick.soundDeviceLost(QStringLiteral("Headset"), t0);
    quick.callSecond(1, t0 + 19ms);
    EXPECT_EQ(quick.view(engine(CallState::Connected)).status, lost);
    // Exactly at the end of the hold the tick gets through. 2 s cost 2.40 because the first 60 s
    // are billed whole.
    quick.callSecond(2, t0 + 20ms);
    EXPECT_EQ(quick.view(engine(CallState::Connected)).status,
              QStringLiteral("connected (PCMA) Česko 2.4 cost 2.40"));
}

TEST(CallPanel, TheCallTimerRunsInTheCallAndClearsWhenIdle)
{
    CallPanel panel = newPanel();
    // An empty text clears the timer, nullopt leaves it: an idle engine clears it, but only while
    // registered.
    EXPECT_EQ(panel.view(engine(CallState::Idle)).callTimer, QString());
    EXPECT_EQ(panel.view(engine(CallState::Idle, false)).callTimer, std::nullopt);
    connectOutgoing(panel);
    EXPECT_EQ(panel.view(engine(CallState::Connected)).callTimer, std::nullopt);
    // 3661 s are 3600 + 60 + 1, so each field shows 01. The time stays readable beside the end
    // text and is cleared when that is over.
    panel.callSecond(3661, t0);
    EXPECT_EQ(panel.view(engine(CallState::Connected)).callTimer, QStringLiteral("01:01:01"));
    static_cast<void>(panel.callDisconnected(missedTime));
    EXPECT_EQ(panel.view(engine(CallState::Idle)).callTimer, QStringLiteral("01:01:01"));
    panel.hangupTextElapsed(t0);
    EXPECT_EQ(panel.view(engine(CallState::Idle)).callTimer, QString());
    // The next call starts from nothing, not from the last call's time.
    panel.incomingCall(QStringLiteral("sip:bob@x"));
    panel.callConfirmed();
    EXPECT_EQ(panel.view(engine(CallState::Connected)).callTimer, std::nullopt);
}

// What Call, Hangup and the dial pad do, by the engine's state and the check.
TEST(CallPanel, PressesDependOnTheEngineAndTheCheck)
{
    using Action = CallPanel::CallPress::Action;
    struct CallCase
    {
        CallState call;
        bool checking;
        Action action;
    };
    // A second press during a check must not start another, but a ringing call is answered even
    // then. The number passed in has blanks and a hyphen to show that callPressed() cleans it
    // before it is checked.
    const CallCase calls[] = {
        {CallState::Idle, false, Action::Check},
        {CallState::Idle, true, Action::StartsNone},
        {CallState::Incoming, false, Action::Answer},
        {CallState::Incoming, true, Action::Answer},
    };
    for (const CallCase& c : calls) {
        CallPanel panel = newPanel();
        if (c.checking)
            panel.callCheckStarted(QStringLiteral("5000"));
        const CallPanel::CallPress press = panel.callPressed(c.call, QStringLiteral(" 420 910-000 002 "));
        EXPECT_EQ(press.action, c.action) << int(c.call) << c.checking;
        if (press.action == Action::Check) {
            EXPECT_EQ(press.number, QStringLiteral("420910000002"));
        }
    }

    using Hangup = CallPanel::HangupAction;
    struct HangupCase
    {
        CallState call;
        bool checking;
        Hangup action;
    };
    // A running check goes first: with a call ringing as well, the press cancels the check and
    // leaves the call alone, so it takes a second press to hang up.
    const HangupCase hangups[] = {
        {CallState::Idle, false, Hangup::None},           {CallState::Idle, true, Hangup::CancelCheck},
        {CallState::Incoming, true, Hangup::CancelCheck}, {CallState::Incoming, false, Hangup::HangUp},
        {CallState::Calling, false, Hangup::HangUp},      {CallState::Connected, false, Hangup::HangUp},
    };
    for (const HangupCase& c : hangups) {
        CallPanel panel = newPanel();
        if (c.checking)
            panel.callCheckStarted(QStringLiteral("5000"));
        EXPECT_EQ(panel.hangupPressed(c.call), c.action) << int(c.call) << c.checking;
        // Holds for each row: the press that cancels a check also ends it inside the panel, with
        // no callCheckEnded() needed.
        EXPECT_FALSE(panel.isChecking());
    }

    using Dial = CallPanel::DialAction;
    const std::pair<CallState, Dial> dials[] = {
        {CallState::Idle, Dial::Type},
        {CallState::Calling, Dial::None},
        {CallState::Incoming, Dial::None},
        {CallState::Connected, Dial::SendDtmf},
    };
    for (const auto& [call, action] : dials)
        EXPECT_EQ(CallPanel::dialKeyPressed(call), action) << int(call);

    const CallPanel panel = newPanel();
    // The %s in the error must come out as it went in: the error is a value for the format, never
    // a format itself.
    EXPECT_EQ(panel.callErrorText(QStringLiteral("Špatné číslo %s"), CallState::Idle),
              QStringLiteral("call error Špatné číslo %s"));
    EXPECT_EQ(panel.callErrorText(QStringLiteral("x"), CallState::Incoming),
              QStringLiteral("answer error x"));
}

// The refreshes end with the first credit asked for after the call: the operator bills the call
// when it ends. A failed refresh keeps the credit shown.
TEST(CallPanel, TheCreditRefreshEndsWithAnAnswerAskedAfterTheCall)
{
    struct Case
    {
        std::optional<double> credit;
        bool askedInCall;
        CallState call;
        bool ends;
        std::optional<QString> shown;
    };
    // `ends` needs three things at once: an answer with a credit, asked for outside the call, and
    // no call running when it comes. 99.5 asked for in the call and answered after it does not end
    // the refreshes, since it may predate the billing. The failed row falls back to the 152.5 set
    // by creditKnown().
    const Case cases[] = {
        {99.5, true, CallState::Connected, false, QStringLiteral("credit 99.5")},
        {99.5, true, CallState::Idle, false, QStringLiteral("credit 99.5")},
        {97.25, false, CallState::Idle, true, QStringLiteral("credit 97.25")},
        {97.25, false, CallState::Connected, false, QStringLiteral("credit 97.25")},
        {std::nullopt, false, CallState::Idle, false, QStringLiteral("credit 152.5")},
    };
    for (const Case& c : cases) {
        CallPanel panel = newPanel();
        EXPECT_EQ(panel.view(engine(CallState::Idle)).credit, std::nullopt);
        panel.creditKnown(152.5);
        EXPECT_EQ(panel.creditAnswered(c.credit, c.askedInCall, c.call), c.ends);
        EXPECT_EQ(panel.view(engine(c.call)).credit, c.shown);
    }
}

// Every line of a whole day, with every language's texts: each key exists, and each text takes
// the values it is given (a wrong key or argument shows as empty or as the mismatch marker). The
// missed call is looked at where the language has a text for it.
TEST(CallPanel, EveryLanguageFormatsEveryLine)
{
    for (const LanguageEntry& language : makeLanguageList()) {
        VoipLangText texts;
        texts.init(language);
        // The lookup holds a reference to `texts`, so that has to live as long as the panel; it is
        // declared first in the same scope and therefore goes last.
        CallPanel panel([&](const char* key) { return texts.getText(key); }, CallPanel::Options{});
        QStringList lines;
        const auto look = [&](CallState call) {
            const CallPanel::View view = panel.view(engine(call));
            for (const auto& line : {view.status, view.credit, view.linkQuality})
                if (line)
                    lines << *line;
            // The timer is an empty text when idle, which the check for empty lines at the end
            // would take for a missing key, so it is collected in a connected call only.
            if (view.callTimer && call == CallState::Connected)
                lines << *view.callTimer;
            lines << view.registration;
        };
        look(CallState::Idle);
        for (const int code :
             {VoipEngineListener::serverCertificateRefused, VoipEngineListener::secureConnectionFailed})
            if (const std::optional<QString> window =
                    panel.registrationReported(code, QStringLiteral("x"), t0)) {
                lines << *window;
                // Needed inside the loop: with the first window still open, the second code would
                // get none and its text would go unchecked.
                panel.registrationErrorClosed();
            }
        look(CallState::Idle);
        static_cast<void>(panel.registrationReported(200, QStringLiteral("OK"), t0));
        panel.creditKnown(152.5);
        panel.linkQuality(120);
        look(CallState::Idle);
        panel.callCheckStarted(QStringLiteral("5000"));
        look(CallState::Idle);
        panel.callPriced(tariff());
        panel.callPlaced();
        look(CallState::Calling);
        panel.callConfirmed();
        panel.callSecond(61, t0);
        look(CallState::Connected);
        // look() passes an engine without encryption set, so the lock's two texts are asked for
        // separately.
        CallPanel::Engine encrypted = engine(CallState::Connected);
        encrypted.encrypted = true;
        if (const std::optional<CallPanel::Lock> lock = panel.view(encrypted).lock)
            lines << lock->accessibleName << lock->toolTip;
        else
            ADD_FAILURE() << "no lock in an encrypted call";
        // Comes after the look() at 61 s because the notice takes the status line from the cost
        // text, which has to be collected first.
        panel.soundDeviceLost(QStringLiteral("Headset"), t0);
        look(CallState::Connected);
        // The failure is set here so that two texts are seen after the call: the end text first,
        // then, once hangupTextElapsed() is through, the busy reason.
        panel.callFailed(486, QStringLiteral("Busy Here"));
        static_cast<void>(panel.callDisconnected(missedTime));
        look(CallState::Idle);
        panel.hangupTextElapsed(t0);
        look(CallState::Idle);
        panel.incomingCall(QStringLiteral("\"Žofie\" <sip:420910000002@x>"));
        look(CallState::Incoming);
        endCall(panel);
        // The Russian and Vietnamese tables have no missed-call text: the line is empty there.
        if (!texts.getText("IDS_MISSED_CALL").isEmpty())
            look(CallState::Idle);
        // The call state picks the text, a failed call when idle and a failed answer when one
        // rings, so both are collected.
        lines << panel.callErrorText(QStringLiteral("x"), CallState::Idle)
              << panel.callErrorText(QStringLiteral("x"), CallState::Incoming);
        for (const QString& line : lines) {
            EXPECT_FALSE(line.trimmed().isEmpty()) << language.name.toStdString();
            EXPECT_FALSE(line.contains(formatMismatchMarker))
                << language.name.toStdString() << ": " << line.toStdString();
        }
    }
}
