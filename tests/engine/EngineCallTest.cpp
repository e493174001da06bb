/*
 * Runs one or more engines in a single process against the fixture's SIP server and checks calls
 * from placing to ending. Each engine reports to its own listener; a test acts at one end, waits
 * for the event at the other, then compares call states and event texts. What the listeners do not
 * carry, such as codecs, DTMF digits and the size of an INVITE, is parsed out of the log, which
 * the engines share. Tests that place several calls in a row note each listener's event count
 * first, so that an event of an earlier call cannot end a wait.
 */
#include "app/Exception.h"
#include "support/EngineFixture.h"

#include <QRegularExpression>
#include <map>

// The helpers are protected because EngineCodecTest derives from this class and uses them too. The
// log helpers count on both ends of a call writing to the same log.
class EngineCallTest : public EngineFixture
{
protected:
    // alice calls bob and bob answers; both confirmed.
    void connect(VoipEngine& caller, RecordingListener& callerEvents, VoipEngine& callee,
                 RecordingListener& calleeEvents, const QString& calleeUser)
    {
        // These waits pass no starting count, so they look at the listener's events from its
        // beginning. The tests use this helper only for the first call of both listeners; a later
        // call needs the counts taken beforehand. The function returns void because the ASSERT
        // macros leave it with a plain return.
        caller.inviteCall(m_sip->uriOf(calleeUser));
        ASSERT_TRUE(calleeEvents.waitFor(QStringLiteral("incoming")));
        EXPECT_EQ(callee.getCallState(), CallState::Incoming);
        // Answering an idle engine does nothing, as HangupAndDtmfWhileIdleDoNothing shows, so the
        // incoming event has to be seen before this line.
        callee.answerCall();
        ASSERT_TRUE(callerEvents.waitFor(QStringLiteral("confirmed")));
        ASSERT_TRUE(calleeEvents.waitFor(QStringLiteral("confirmed")));
        EXPECT_EQ(caller.getCallState(), CallState::Connected);
        EXPECT_EQ(callee.getCallState(), CallState::Connected);
    }

    // The event texts after the registration reports.
    static QStringList callEvents(const RecordingListener& listener)
    {
        QStringList list = listener.texts();
        // Registration reports are not part of a call, so they are dropped wherever they stand in
        // the list and the order of the rest is kept. For example "registration 200 OK",
        // "inviting", "confirmed" becomes "inviting", "confirmed".
        list.removeIf([](const QString& text) { return text.startsWith(u"registration"); });
        return list;
    }

    // The codecs named first in the SDP of the log: the first offer, then the first answer (the
    // first media line on another port).
    std::pair<QString, QString> firstCodecsOfferedAndAnswered()
    {
        const QString log = QString::fromLatin1(logBytes());
        const QRegularExpression media(QStringLiteral("m=audio (\\d+) RTP/AVP (\\d+)"));
        // The port tells the two sides apart. With "m=audio 4000 RTP/AVP 8 0" the offer port
        // becomes 4000 and type 8 is the offered codec; further lines with port 4000 are the same
        // offer logged again and are passed over; the first line with another port, say 4010, is
        // the answer and ends the search. Without such a line the second name stays empty, and a
        // comparison with a codec name fails.
        QString offerPort;
        std::pair<QString, QString> result;
        for (auto it = media.globalMatch(log); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            if (offerPort.isEmpty()) {
                offerPort = match.captured(1);
                result.first = codecName(log, match.captured(2));
            } else if (match.captured(1) != offerPort) {
                result.second = codecName(log, match.captured(2));
                break;
            }
        }
        return result;
    }

    // Turns an RTP payload type into "name/rate". The fixed types come from the table, since SDP
    // may name them without an rtpmap line; any other type is looked up in the first matching
    // rtpmap line of the given text. A type found in neither place comes back as its bare number,
    // which matches no codec name.
    static QString codecName(const QString& log, const QString& type)
    {
        static const std::map<QString, QString> staticTypes{
            {"0", "PCMU/8000"}, {"3", "GSM/8000"}, {"8", "PCMA/8000"}, {"9", "G722/8000"}};
        if (const auto it = staticTypes.find(type); it != staticTypes.end())
            return it->second;
        // The blank after the number keeps type 9 from matching a line for type 98. The capture
        // stops after the rate, so "speex/8000/1" gives "speex/8000", the same form as the table's
        // names.
        const QRegularExpression map(QStringLiteral("a=rtpmap:%1 ([^/\\s]+/\\d+)").arg(type));
        const QRegularExpressionMatch mapped = map.match(log);
        return mapped.hasMatch() ? mapped.captured(1) : type;
    }
};

TEST_F(EngineCallTest, CallBetweenTwoEnginesReportsItsEventsInOrderOnTheirThreads)
{
    // Locals are destroyed in reverse order, so with the listeners declared first each engine ends
    // before the listener it reports to. The other tests keep this order as well.
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    // Kept for the checks at the end, where each recorded event must carry a thread id other than
    // this one.
    const auto testThread = std::this_thread::get_id();

    const QString bobUri = m_sip->uriOf(QStringLiteral("bob"));
    alice->inviteCall(bobUri);
    EXPECT_EQ(alice->getCallState(), CallState::Calling);
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("incoming")));
    const QString caller = bobEvents.argumentOf(QStringLiteral("incoming"));
    // Only the scheme, the user and the angle brackets are compared, which leaves open how the
    // host part is written.
    EXPECT_TRUE(caller.startsWith(u"<sip:alice@") && caller.endsWith(u'>')) << caller.toStdString();
    bob->answerCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed")));
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("confirmed")));
    EXPECT_EQ(aliceEvents.argumentOf(QStringLiteral("confirmed")), bobUri);
    EXPECT_NE(alice->getCallStartTick(), 0u);
    EXPECT_LE(VoipEngine::tickCount() - alice->getCallStartTick(), 5000u);

    alice->hangupCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected")));
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("disconnected")));
    EXPECT_EQ(alice->getCallState(), CallState::Idle);
    EXPECT_EQ(bob->getCallState(), CallState::Idle);

    EXPECT_EQ(callEvents(aliceEvents), (QStringList{"inviting", "confirmed", "disconnected"}));
    EXPECT_EQ(callEvents(bobEvents), (QStringList{"incoming", "confirmed", "disconnected"}));
    // Every event on the engine's thread, so none can overtake another.
    for (const auto& event : aliceEvents.events())
        EXPECT_NE(event.thread, testThread) << event.text.toStdString();
    for (const auto& event : bobEvents.events())
        EXPECT_NE(event.thread, testThread) << event.text.toStdString();
}

TEST_F(EngineCallTest, EitherSideEndsTheCallAndTheEngineCallsAgain)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));

    connect(*alice, aliceEvents, *bob, bobEvents, QStringLiteral("bob"));
    bob->hangupCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected")));
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("disconnected")));

    // The other direction, and the callee rejecting while it rings.
    const std::size_t aliceBefore = aliceEvents.count();
    // From here on the waits start at these counts. Without them the "disconnected" of the first
    // call, still in both lists, would satisfy the waits below before the second call had ended.
    const std::size_t bobBefore = bobEvents.count();
    bob->inviteCall(m_sip->uriOf(QStringLiteral("alice")));
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("incoming"), 10s, aliceBefore));
    alice->hangupCall();
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("disconnected"), 10s, bobBefore));
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 10s, aliceBefore));
    // The first call left three events in each list, so mid(3) leaves those of the second call.
    // This works because callEvents has already taken out the registration reports; one more of
    // them would otherwise shift the position.
    EXPECT_EQ(callEvents(bobEvents).mid(3), (QStringList{"inviting", "failed 603 Decline", "disconnected"}));
    EXPECT_EQ(callEvents(aliceEvents).mid(3), (QStringList{"incoming", "disconnected"}));
    EXPECT_EQ(alice->getCallState(), CallState::Idle);
    EXPECT_EQ(bob->getCallState(), CallState::Idle);
}

// A customer presses Call again the moment the last call ended, however it ended: the next
// call goes out at once.
TEST_F(EngineCallTest, ACallPlacedRightAfterAnEndGoesOut)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    const QString bobUri = m_sip->uriOf(QStringLiteral("bob"));

    enum class End
    {
        CallerHangsUp,
        CalleeHangsUp,
        CalleeRejects,
        CallerCancels,
        Refused
    };
    // The order is part of the test: each entry is placed directly after the end of the one
    // before. Two refusals follow each other, and the last entry makes a full call after a
    // refusal, so a refusal that left something behind in the engine would show there.
    const std::pair<End, const char*> ends[] = {{End::CallerHangsUp, "caller hangs up"},
                                                {End::CalleeHangsUp, "callee hangs up"},
                                                {End::CalleeRejects, "callee rejects"},
                                                {End::CallerCancels, "caller cancels"},
                                                {End::Refused, "nobody there"},
                                                {End::Refused, "nobody there again"},
                                                {End::CallerHangsUp, "caller hangs up after a refusal"}};
    for (const auto& [end, name] : ends) {
        SCOPED_TRACE(name);
        const std::size_t aliceBefore = aliceEvents.count();
        const std::size_t bobBefore = bobEvents.count();
        if (end == End::Refused) {
            // Not registered at the server: refused there, the far end never hears of it.
            ASSERT_NO_THROW(alice->inviteCall(m_sip->uriOf(QStringLiteral("carol"))));
            // Only alice is waited for: bob has no part in this call, and a wait on his listener
            // would run into its time limit.
            ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 10s, aliceBefore));
            EXPECT_EQ(alice->getCallState(), CallState::Idle);
            continue;
        }
        ASSERT_NO_THROW(alice->inviteCall(bobUri));
        ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("incoming"), 10s, bobBefore));
        // The same hangupCall rejects a ringing call when the callee uses it and cancels it when
        // the caller does. Both happen before an answer, so no "confirmed" is awaited on this
        // path.
        if (end == End::CalleeRejects || end == End::CallerCancels) {
            (end == End::CalleeRejects ? *bob : *alice).hangupCall();
        } else {
            bob->answerCall();
            ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed"), 10s, aliceBefore));
            ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("confirmed"), 10s, bobBefore));
            (end == End::CallerHangsUp ? *alice : *bob).hangupCall();
        }
        // Both ends must have reported the end before the next round. The states are then read
        // without a further wait, so an engine has to be idle by the time its listener has the
        // event, and the next call follows with no pause.
        ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 10s, aliceBefore));
        ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("disconnected"), 10s, bobBefore));
        EXPECT_EQ(alice->getCallState(), CallState::Idle);
        EXPECT_EQ(bob->getCallState(), CallState::Idle);
    }
    // And the far end calls back at once too.
    const std::size_t aliceBefore = aliceEvents.count();
    ASSERT_NO_THROW(bob->inviteCall(m_sip->uriOf(QStringLiteral("alice"))));
    EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("incoming"), 10s, aliceBefore));
}

// A call turned away names the reason the server or the far end gave; a call the caller cancels
// or one that was answered ends without one.
TEST_F(EngineCallTest, ACallTurnedAwayReportsTheServersCodeAndPhrase)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    const QString bobUri = m_sip->uriOf(QStringLiteral("bob"));

    // A busy callee is SecondIncomingCallIsTurnedAwayWithoutAnEvent.
    enum class Far
    {
        Unknown,  // no such subscriber at the server
        Rejects,  // bob turns the ringing call away
        Answers,  // bob answers, alice hangs up
        Cancelled // alice hangs up while it rings
    };
    // Pairs a way for the call to end with the complete list of events alice must see, so a
    // missing, extra or misplaced "failed" fails the comparison.
    struct Case
    {
        Far far;
        QStringList events;
    };
    const QList<Case> cases = {
        {Far::Unknown, {"inviting", "failed 404 Not Found", "disconnected"}},
        {Far::Rejects, {"inviting", "failed 603 Decline", "disconnected"}},
        {Far::Answers, {"inviting", "confirmed", "disconnected"}},
        {Far::Cancelled, {"inviting", "disconnected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events.join(u'|').toStdString());
        const std::size_t aliceBefore = aliceEvents.count();
        const std::size_t bobBefore = bobEvents.count();
        switch (c.far) {
        case Far::Unknown:
            alice->inviteCall(m_sip->uriOf(QStringLiteral("dave")));
            break;
        case Far::Rejects:
        case Far::Cancelled:
            alice->inviteCall(bobUri);
            ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("incoming"), 10s, bobBefore));
            (c.far == Far::Rejects ? *bob : *alice).hangupCall();
            break;
        case Far::Answers:
            alice->inviteCall(bobUri);
            ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("incoming"), 10s, bobBefore));
            bob->answerCall();
            ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed"), 10s, aliceBefore));
            alice->hangupCall();
            break;
        }
        ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 10s, aliceBefore));
        // The count is a position in the unfiltered texts, so the list is cut first and filtered
        // afterwards. With one registration report and three events from the first case the count
        // is 4; on a filtered list mid(4) would also drop the "inviting" of the second case.
        QStringList events = aliceEvents.texts().mid(static_cast<qsizetype>(aliceBefore));
        events.removeIf([](const QString& text) { return text.startsWith(u"registration"); });
        EXPECT_EQ(events, c.events);
        // Above, only alice's "disconnected" was awaited, and bob may still be ending his side.
        // The next case may call him, and an engine with a call up turns a second one away as
        // busy, so both must be idle first.
        ASSERT_TRUE(waitUntil([&] {
            return alice->getCallState() == CallState::Idle && bob->getCallState() == CallState::Idle;
        }));
    }
}

TEST_F(EngineCallTest, InviteIsRefusedBeforeRegistrationAndForNonSipAddresses)
{
    RecordingListener listener;
    auto engine = makeEngine(listener);
    // The refusal is an exception, not an event. FAIL returns from the test without throwing, so
    // the handler below runs only for what inviteCall throws.
    try {
        engine->inviteCall(m_sip->uriOf(QStringLiteral("bob")));
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), QStringLiteral("[VoipEngine::inviteCall] Client is not registered"));
    }
    EXPECT_EQ(engine->getCallState(), CallState::Idle);

    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    // One address for each kind of mistake: another telephone scheme, no scheme at all, a web
    // address, and the right scheme with nothing after it. Alice is registered, so the
    // registration check tested above cannot be what refuses them.
    for (const QString& bad : {QStringLiteral("tel:+420123"), QStringLiteral("bob"),
                               QStringLiteral("http://x/"), QStringLiteral("sip:")}) {
        try {
            alice->inviteCall(bad);
            FAIL() << "no exception for " << bad.toStdString();
        } catch (const Exception& error) {
            EXPECT_TRUE(
                error.message().startsWith(u"[VoipEngine::inviteCall] Invalid URL for invite call, error = "))
                << error.message().toStdString();
        }
        EXPECT_EQ(alice->getCallState(), CallState::Idle);
    }
    // The address is checked before anything is reported: not even an "inviting" comes out of the
    // four attempts.
    EXPECT_EQ(callEvents(aliceEvents), QStringList());
}

TEST_F(EngineCallTest, SecondIncomingCallIsTurnedAwayWithoutAnEvent)
{
    RecordingListener aliceEvents, bobEvents, carolEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    auto carol = registeredEngine(carolEvents, QStringLiteral("carol"));
    connect(*alice, aliceEvents, *bob, bobEvents, QStringLiteral("bob"));

    carol->inviteCall(m_sip->uriOf(QStringLiteral("bob")));
    ASSERT_TRUE(carolEvents.waitFor(QStringLiteral("disconnected")));
    // Turned away as busy: the caller hears why.
    EXPECT_EQ(callEvents(carolEvents), (QStringList{"inviting", "failed 486 Busy here", "disconnected"}));
    // Carol's call is over by now, so bob's engine has already dealt with it. His list still ends
    // with the first call's "confirmed", which shows that the second call neither reached his
    // listener nor disturbed the call with alice.
    EXPECT_EQ(callEvents(bobEvents), (QStringList{"incoming", "confirmed"}));
    EXPECT_EQ(bob->getCallState(), CallState::Connected);
    EXPECT_EQ(alice->getCallState(), CallState::Connected);
}

TEST_F(EngineCallTest, HangupAndDtmfWhileIdleDoNothing)
{
    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    alice->hangupCall();
    alice->sendDTMF(QStringLiteral("1"));
    alice->answerCall();
    std::this_thread::sleep_for(200ms); // nothing happens meanwhile: the time is the test
    EXPECT_EQ(alice->getCallState(), CallState::Idle);
    EXPECT_EQ(callEvents(aliceEvents), QStringList());
}

TEST_F(EngineCallTest, DtmfDigitsReachTheFarEnd)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    connect(*alice, aliceEvents, *bob, bobEvents, QStringLiteral("bob"));
    ASSERT_TRUE(waitForStreams(2)); // the media streams run a moment after confirmation

    // One key after the other, each once the one before has arrived.
    for (const QString& digit :
         {QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("#"), QStringLiteral("*")}) {
        // The four digits differ from one another, so finding a digit's line anywhere in the log
        // proves that this very key arrived.
        alice->sendDTMF(digit);
        const QByteArray line = "Received DTMF digit '" + digit.toLatin1() + "'";
        EXPECT_TRUE(waitUntil([&] { return logBytes().contains(line); })) << line.constData();
    }
    const QByteArray log = logBytes();
    const qsizetype one = log.indexOf("Received DTMF digit '1'");
    const qsizetype nine = log.indexOf("Received DTMF digit '9'");
    const qsizetype hash = log.indexOf("Received DTMF digit '#'");
    // indexOf gives -1 for a missing line, so this check and the two comparisons after it prove
    // both that the lines are there and that they stand in the order of the keys.
    EXPECT_GE(one, 0);
    EXPECT_GT(nine, one);
    EXPECT_GT(hash, nine);
}

// Keys typed faster than one event lasts (PIN entry, menus): none is lost, none overtakes another.
TEST_F(EngineCallTest, TenDigitsTypedSixtyMillisecondsApartAllArriveInOrder)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    connect(*alice, aliceEvents, *bob, bobEvents, QStringLiteral("bob"));
    ASSERT_TRUE(waitForStreams(2)); // the media streams run a moment after confirmation

    // The digit 1 occurs three times, twice in a row near the end. Searching the log for single
    // digits would miss a lost or merged repeat, so the whole received string is rebuilt and
    // compared.
    const QString typed = QStringLiteral("0815*4711#");
    for (const QChar digit : typed) {
        alice->sendDTMF(QString(digit));
        std::this_thread::sleep_for(60ms); // the typing pace is the test
    }
    const auto received = [&] {
        QString digits;
        for (const QByteArray& line : logLines()) {
            const qsizetype at = line.indexOf("Received DTMF digit '");
            // The searched text is 21 characters long, so the character at that distance from its
            // start is the digit itself: a line with "Received DTMF digit '8'" adds 8.
            if (at >= 0)
                digits += QChar::fromLatin1(line.at(at + 21));
        }
        return digits;
    };
    // The wait also ends when more digits than typed have come in; the comparison at the end then
    // fails on the surplus.
    EXPECT_TRUE(waitUntil([&] { return received().size() >= typed.size(); }, 10s))
        << received().toStdString();
    std::this_thread::sleep_for(500ms); // nothing more, nothing doubled: the time is the test
    EXPECT_EQ(received(), typed);
}

TEST_F(EngineCallTest, CodecTableLeavesOutWhatTheStackLacks)
{
    RecordingListener listener;
    auto engine = makeEngine(listener);
    const auto& codecs = engine->getCodecs();
    // iLBC is not in this stack: its row is left out and the leaving out is logged.
    ASSERT_EQ(codecs.size(), 4u);
    const QStringList labels{"PCMA - 64Kbit", "Speex - 48Kbit", "G722 - 48Kbit", "GSM - 29Kbit"};
    const QStringList ids{"PCMA/8000/1", "speex/8000/1", "G722/8000/1", "GSM/8000/1"};
    const QStringList keys{"IDS_PCMA_TEXT", "IDS_SPEEX_TEXT", "IDS_G722_TEXT", "IDS_GSM_TEXT"};
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        EXPECT_EQ(codecs[i].label, labels[static_cast<qsizetype>(i)]);
        EXPECT_EQ(codecs[i].id, ids[static_cast<qsizetype>(i)]);
        EXPECT_EQ(codecs[i].description, keys[static_cast<qsizetype>(i)]);
    }
    // Compares addresses, not contents: the selected codec is a pointer into the engine's own
    // table, and before any choice is made it is the first row.
    EXPECT_EQ(engine->getSelectedCodec(), &codecs[0]);
    EXPECT_TRUE(logBytes().contains("Codec iLBC/8000/1 is not available"));
    // The default codec must carry the same mark in the log that EngineCodecTest looks for after
    // choosing a codec itself.
    EXPECT_TRUE(logBytes().contains("[255] [PCMA/8000/1]"));
}

// The parameter is a row number in the engine's codec table. A class of its own is needed because
// the tests of EngineCallTest run without a parameter.
class EngineCodecTest : public EngineCallTest, public ::testing::WithParamInterface<int>
{};

TEST_P(EngineCodecTest, SelectedCodecIsOfferedFirstAndNegotiated)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    // The pointer leads into alice's table and is valid only while her engine lives. A row number
    // beyond the table makes at() throw, so the test fails instead of reading past the end.
    const CodecInfo* codec = &alice->getCodecs().at(static_cast<std::size_t>(GetParam()));
    alice->setPreferredCodec(codec);
    alice->setPreferredCodec(codec); // twice is the same as once
    EXPECT_EQ(alice->getSelectedCodec(), codec);

    connect(*alice, aliceEvents, *bob, bobEvents, QStringLiteral("bob"));
    // Cuts the channel count off, because codecName gives names without it: "G722/8000/1" becomes
    // "G722/8000".
    const QString expected = codec->id.section(u'/', 0, 1);
    const auto [offered, answered] = firstCodecsOfferedAndAnswered();
    EXPECT_EQ(offered, expected);
    // Bob keeps his default selection, so for each row but the first this shows that the answer
    // follows the caller's choice and not the callee's.
    EXPECT_EQ(answered, expected);
    EXPECT_TRUE(logBytes().contains(("[255] [" + codec->id + "]").toLatin1()));
}

// The values are the rows of the four-codec table whose size CodecTableLeavesOutWhatTheStackLacks
// checks. A codec added to the table needs its row number here to be covered.
INSTANTIATE_TEST_SUITE_P(EveryCodec, EngineCodecTest, ::testing::Values(0, 1, 2, 3));

TEST_F(EngineCallTest, TeardownWithACallUpEndsItAtTheFarEnd)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    connect(*alice, aliceEvents, *bob, bobEvents, QStringLiteral("bob"));
    const auto started = std::chrono::steady_clock::now();
    // No hangupCall comes first, so the "disconnected" that bob gets below can only come from the
    // engine ending its call as it is destroyed. The time limit covers the whole teardown.
    alice.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(bobEvents.waitFor(QStringLiteral("disconnected")));
    EXPECT_EQ(bob->getCallState(), CallState::Idle);
}

// RFC 3261 §18.1.1: a request within 200 bytes of the path's MTU (1500) goes over a connection;
// the stack sends it over UDP whatever its size, so the program's INVITE must stay under 1300
// bytes. Measured on loopback and carried over to the largest real case: the operator's SIP domain
// of 40 characters, a public address of 15, 12-digit user names, and the credentials of the
// proxy's challenge.
TEST_F(EngineCallTest, TheInviteStaysUnder1300BytesWithALongDomainAndAPublicAddress)
{
    RecordingListener aliceEvents;
    RecordingListener bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    alice->inviteCall(m_sip->uriOf(QStringLiteral("bob")));
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("incoming")));
    alice->hangupCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected")));
    flushStackLines();

    // The log turns each line end of the stack into CR LF: a message's own CR LF is CR CR LF.
    QByteArray log = logBytes();
    // The order of the three steps matters. The message's own line ends are parked as a single
    // byte, the log's are reduced to LF, and then the parked ones are restored: "a CR CR LF b CR
    // LF" becomes "a CR LF b LF". Replacing CR LF first would also hit the message's own line
    // ends, and the byte count below would be wrong.
    log.replace("\r\r\n", "\x01").replace("\r\n", "\n").replace('\x01', "\r\n");
    QByteArray invite; // the largest INVITE sent: the one with the credentials
    for (qsizetype at = log.indexOf("message sent to"); at >= 0;
         at = log.indexOf("message sent to", at + 1)) {
        // The message begins on the line after the one that announces it. Other requests and the
        // responses are skipped by their first words.
        const qsizetype start = log.indexOf('\n', at) + 1;
        if (!QByteArrayView(log).sliced(start).startsWith("INVITE sip:"))
            continue;
        // After the replacements above only a message has CR LF line ends, so this finds the blank
        // line that closes its headers and not an empty line of the log.
        const qsizetype headersEnd = log.indexOf("\r\n\r\n", start);
        ASSERT_GT(headersEnd, start);
        const QRegularExpression lengthHeader(QStringLiteral("\r\nContent-Length: *(\\d+)"),
                                              QRegularExpression::CaseInsensitiveOption);
        const QString headers = QString::fromUtf8(log.mid(start, headersEnd - start));
        const QRegularExpressionMatch length = lengthHeader.match(headers);
        ASSERT_TRUE(length.hasMatch()) << headers.toStdString();
        // The size is the headers with the four bytes of the blank line, plus the body length the
        // message states. With a start at 100, the blank line at 900 and a Content-Length of 300
        // that is 804 + 300 = 1104 bytes; log text after the body is not counted.
        const QByteArray message = log.mid(start, headersEnd + 4 - start + length.captured(1).toInt());
        if (message.size() > invite.size())
            invite = message;
    }
    ASSERT_FALSE(invite.isEmpty()) << log.right(3000).constData();
    // Makes sure that the measured INVITE is the one sent after the proxy's challenge; the first
    // attempt is shorter and would make the limit look easier to keep.
    ASSERT_TRUE(invite.contains("Proxy-Authorization:")) << invite.constData();

    // The offer names the codec table's codecs, PCMU and the DTMF events, nothing else.
    const QRegularExpressionMatch media =
        QRegularExpression(QStringLiteral("m=audio \\d+ RTP/AVP ([\\d ]+)")).match(QString::fromUtf8(invite));
    ASSERT_TRUE(media.hasMatch());
    const QStringList offered{QStringLiteral("PCMA/8000"), QStringLiteral("speex/8000"),
                              QStringLiteral("G722/8000"), QStringLiteral("GSM/8000"),
                              QStringLiteral("PCMU/8000"), QStringLiteral("telephone-event/8000")};
    // Types are looked up in the INVITE itself, not in the whole log, where another message could
    // give the same number to a different codec. A type without a mapping comes back as a number
    // and fails here too.
    for (const QString& type : media.captured(1).split(u' ', Qt::SkipEmptyParts))
        EXPECT_TRUE(offered.contains(codecName(QString::fromUtf8(invite), type))) << type.toStdString();

    // The SIP domain is "127.0.0.1:<port>" here, written without the port where the stack leaves
    // it out (From, To); every other 127.0.0.1 is the program's own address (Via, Contact, SDP).
    const QString longDomain = QStringLiteral("registrar01.sip.customers.kavren.example");
    // Keeps the name at the length the limit is worked out for: a shorter one put in its place
    // would make the test easier without anyone noticing.
    ASSERT_EQ(longDomain.size(), 40);
    QString carried = QString::fromUtf8(invite);
    // The replacements go from the most specific to the most general. First the domain with its
    // port, then the bare domain after an @, where the lookahead keeps the following character and
    // leaves alone an address followed by a port; what remains is the program's own address. Run
    // first, the general one would turn the domain into an address too. Each own address grows by
    // 6 bytes, each "alice" by 7 and each "bob" by 9.
    carried.replace(u'@' + m_sip->domain(), u'@' + longDomain)
        .replace(QRegularExpression(QStringLiteral("@127\\.0\\.0\\.1(?=[>;\\s])")), u'@' + longDomain)
        .replace(QStringLiteral("127.0.0.1"), QStringLiteral("203.119.101.254"))
        .replace(QStringLiteral("alice"), QStringLiteral("420910000001"))
        .replace(QStringLiteral("bob"), QStringLiteral("420910000002"));
    // Printed on success as well, so a run shows how much room is left below the limit. The casts
    // match the %lld format.
    std::printf("INVITE: %lld bytes on loopback, %lld bytes with a 40-character domain, a public address "
                "and 12-digit users\n",
                static_cast<long long>(invite.size()), static_cast<long long>(carried.toUtf8().size()));
    EXPECT_LT(carried.toUtf8().size(), 1300) << carried.toStdString();
}
