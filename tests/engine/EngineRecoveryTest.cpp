// The registration kept alive: renewal, a silent or restarted server, refusals and broken
// answers, and the network-change and wake-up inputs.

#include "engine/NetworkChangeWatch.h"
#include "engine/WakeWatch.h"
#include "support/EngineFixture.h"
#include "support/SipResponder.h"

#include <QElapsedTimer>
#include <QRegularExpression>

class EngineRecoveryTest : public EngineFixture
{
protected:
    // Registrations renewed every few seconds (the server takes no less than 5 s), so that a test
    // sees a server's outage at once, a REGISTER without answer reported after a short wait, and
    // the engine's own tries after a failure a twentieth of the program's waits apart: 250 ms
    // doubling up to 3 s.
    static VoipEngine::Options quickOptions()
    {
        VoipEngine::Options options = testOptions();
        options.watchSystem = false;
        options.registrationInterval = 6s;
        options.registrationNoAnswer = 2s;
        options.registrationFirstWait = 250ms;
        options.registrationLongestWait = 3s;
        return options;
    }

    std::unique_ptr<VoipEngine> registered(RecordingListener& listener, const QString& user,
                                           const VoipEngine::Options& options = quickOptions())
    {
        auto engine = makeEngine(listener, options);
        engine->registerSIPAccount(m_sip->domain(), QString::fromLatin1(KamailioServer::realm), user,
                                   user + QStringLiteral("-pw"));
        EXPECT_TRUE(listener.waitFor(QStringLiteral("registration 200")))
            << listener.texts().join(u'|').toStdString();
        return engine;
    }

    // bob calls alice: the call reaches her within `limit`.
    void callReaches(RecordingListener& aliceEvents, std::chrono::milliseconds limit)
    {
        RecordingListener bobEvents;
        auto bob = registered(bobEvents, QStringLiteral("bob"));
        const std::size_t before = aliceEvents.count();
        bob->inviteCall(m_sip->uriOf(QStringLiteral("alice")));
        EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("incoming"), limit, before))
            << aliceEvents.texts().join(u'|').toStdString();
        bob->hangupCall();
        EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 10s, before));
    }

    int registrationsOf(const RecordingListener& listener, const QString& prefix) const
    {
        return static_cast<int>(listener.texts().filter(QRegularExpression(u'^' + prefix)).size());
    }
};

TEST_F(EngineRecoveryTest, RegistrationAsksForFiveMinutesByDefault)
{
    RecordingListener listener;
    VoipEngine::Options options = testOptions();
    options.watchSystem = false;
    auto engine = registered(listener, QStringLiteral("alice"), options);
    EXPECT_TRUE(m_sip->output().contains("REGISTER received for alice expires 300"))
        << m_sip->output().toStdString();
}

// The server stops answering for longer than the stack waits for one REGISTER (32 s), then goes
// on; what was sent meanwhile waits in its socket.
TEST_F(EngineRecoveryTest, ASilentServerIsReportedTriedAgainAndRecovered)
{
    RecordingListener aliceEvents;
    auto alice = registered(aliceEvents, QStringLiteral("alice"));
    const std::size_t before = aliceEvents.count();
    m_sip->pause();
    // The next renewal (within 6 s) goes unanswered.
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("registration 408"), 45s, before))
        << aliceEvents.texts().join(u'|').toStdString();
    const std::size_t failed = aliceEvents.count();
    m_sip->resume();
    // Back with the stack's next retransmission of the renewal (every 4 s at most) or the engine's
    // next try.
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("registration 200"), 10s, failed))
        << aliceEvents.texts().join(u'|').toStdString();
    std::printf("registered again %lld ms after the server went on\n", back.elapsed());
    callReaches(aliceEvents, 5s);
}

TEST_F(EngineRecoveryTest, ARestartedServerHasTheRegistrationBackWithinTheWait)
{
    RecordingListener aliceEvents;
    auto alice = registered(aliceEvents, QStringLiteral("alice"));
    const std::size_t before = aliceEvents.count();
    m_sip->stop();
    // The next renewal (within 6 s) goes unanswered; the stack gives it up after 32 s.
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("registration 408"), 45s, before))
        << aliceEvents.texts().join(u'|').toStdString();
    // The server stays away a while longer: a try of the engine's own fails as well.
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("registration 408"), 15s, aliceEvents.count()))
        << aliceEvents.texts().join(u'|').toStdString();
    const std::size_t failed = aliceEvents.count();
    ASSERT_TRUE(m_sip->restart());
    // The engine's try under way (retransmitted by the stack) or its next one registers again.
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("registration 200"), 10s, failed))
        << aliceEvents.texts().join(u'|').toStdString();
    std::printf("registered again %lld ms after the server started again\n", back.elapsed());
    callReaches(aliceEvents, 5s);
}

// A registrar that keeps its bindings in memory restarts between two renewals and forgets them.
// The engine's check of its binding (an OPTIONS to its own address, relayed back to it while the
// binding exists) gets 404 and registers again at once: a call reaches it again within the
// check's period, not at the renewal minutes later. The period is scaled down from 25 s.
TEST_F(EngineRecoveryTest, ABindingLostInARestartIsRegisteredAgainWithinTheCheckPeriod)
{
    KamailioServer::Options volatileServer;
    volatileServer.volatileRegistrations = true;
    m_sip = &m_world->replaceSip(accounts(), volatileServer);
    ASSERT_TRUE(m_sip->isReady()) << m_sip->output().toStdString();
    VoipEngine::Options options = quickOptions();
    options.registrationInterval = 300s;
    options.bindingCheckPeriod = 2s;
    options.bindingCheckAnswerWait = 1s;
    RecordingListener aliceEvents;
    auto alice = registered(aliceEvents, QStringLiteral("alice"), options);
    // While the binding exists the check comes back from the engine's own stack.
    ASSERT_TRUE(waitUntil(
        [&] {
            flushStackLines();
            return logBytes().contains("The check of the registration was answered: the registration holds");
        },
        5s))
        << m_sip->output().right(3000).toStdString();
    const int registers = m_sip->registersReceived(QStringLiteral("alice"));
    const std::size_t before = aliceEvents.count();

    ASSERT_TRUE(m_sip->restart());
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    ASSERT_TRUE(
        aliceEvents.waitFor(QStringLiteral("registration 200"), options.bindingCheckPeriod + 3s, before))
        << aliceEvents.texts().join(u'|').toStdString() << m_sip->output().right(3000).toStdString();
    const qint64 registeredMs = sinceRestart.elapsed();
    std::printf("registered again %lld ms after the registrar restarted (checks every %lld ms)\n",
                static_cast<long long>(registeredMs),
                static_cast<long long>(options.bindingCheckPeriod.count()));
    EXPECT_GT(m_sip->registersReceived(QStringLiteral("alice")), registers);
    EXPECT_TRUE(
        logBytes().contains("The registrar has lost the registration (404 Not Found): registering again"));
    callReaches(aliceEvents, 5s);
}

// During a call the registrar is asked nothing extra: the call's own messages are all there is.
TEST_F(EngineRecoveryTest, NoBindingChecksDuringACall)
{
    VoipEngine::Options options = quickOptions();
    options.registrationInterval = 300s;
    options.bindingCheckPeriod = 500ms;
    RecordingListener aliceEvents;
    RecordingListener bobEvents;
    auto alice = registered(aliceEvents, QStringLiteral("alice"), options);
    auto bob = registered(bobEvents, QStringLiteral("bob"), quickOptions());
    bob->inviteCall(m_sip->uriOf(QStringLiteral("alice")));
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("incoming"), 10s));
    alice->answerCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed"), 10s));
    const auto checks = [&] { return m_sip->output().count("OPTIONS received for alice"); };
    const qsizetype inCall = checks();
    // Four periods in the call: the time is the test.
    std::this_thread::sleep_for(4 * options.bindingCheckPeriod);
    EXPECT_EQ(checks(), inCall);
    alice->hangupCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 10s));
    EXPECT_TRUE(waitUntil([&] { return checks() > inCall; }, 3s));
}

// The password changed on the operator's side: the server refuses the account from now on.
TEST_F(EngineRecoveryTest, ARefusedAccountIsNotOfferedAgainUntilAsked)
{
    RecordingListener aliceEvents;
    auto alice = registered(aliceEvents, QStringLiteral("alice"));
    const std::size_t before = aliceEvents.count();
    ASSERT_TRUE(m_sip->restart({{QStringLiteral("alice"), QStringLiteral("changed-pw")}}));
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("registration 403 Forbidden"), 15s, before))
        << aliceEvents.texts().join(u'|').toStdString();
    const int offered = m_sip->registersReceived(QStringLiteral("alice"));
    // Longer than a renewal (6 s) and than the engine's first four waits together (3.75 s), in
    // which nothing may be offered: the time is the test.
    std::this_thread::sleep_for(quickOptions().registrationInterval + 2s);
    EXPECT_EQ(m_sip->registersReceived(QStringLiteral("alice")), offered);
    EXPECT_EQ(registrationsOf(aliceEvents, QStringLiteral("registration 403")), 1)
        << aliceEvents.texts().join(u'|').toStdString();

    // Asked for, the engine offers it once more (and is refused again).
    const std::size_t refused = aliceEvents.count();
    alice->refreshRegistration();
    EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("registration 403"), 10s, refused));
    EXPECT_GT(m_sip->registersReceived(QStringLiteral("alice")), offered);
}

// Servers that answer with an error, or with something that is no SIP answer: the reason is
// reported and the engine asks again only after its growing waits.
TEST_F(EngineRecoveryTest, ErrorAnswersAreReportedAndRetriedWithoutHaste)
{
    struct Case
    {
        const char* answer;
        const char* report;
    };
    const Case cases[] = {
        {"SIP/2.0 500 Server Internal Error", "registration 500 Server Internal Error"},
        {"SIP/2.0 200 OK\r\nthis is not a header\r\n\r\n", "registration 408 Request Timeout"},
        {"\x01\x02 garbage", "registration 408 Request Timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        SipResponder server{QByteArray(c.answer)};
        ASSERT_TRUE(server.isReady());
        RecordingListener listener;
        auto engine = makeEngine(listener, quickOptions());
        engine->registerSIPAccount(QStringLiteral("127.0.0.1:%1").arg(server.port()),
                                   QString::fromLatin1(KamailioServer::realm), QStringLiteral("alice"),
                                   QStringLiteral("alice-pw"));
        ASSERT_TRUE(listener.waitFor(QString::fromLatin1(c.report), 10s))
            << listener.texts().join(u'|').toStdString();
        // Tries at 0 s and after waits of 250 ms, 500 ms, 1 s and 2 s; a broken answer brings the
        // stack's retransmissions of its try instead (at 0.5, 1.5 and 3.5 s). Counted over a fixed
        // time: the time is the test.
        std::this_thread::sleep_for(4s);
        EXPECT_GE(server.requestsReceived(), 3);
        EXPECT_LE(server.requestsReceived(), 40);
        EXPECT_FALSE(engine->isRegistered());
    }
}

TEST_F(EngineRecoveryTest, NetworkChangeAndWakeUpEachRegisterWithinASecond)
{
    RecordingListener aliceEvents;
    VoipEngine::Options options = quickOptions();
    options.registrationInterval = 300s;
    auto alice = registered(aliceEvents, QStringLiteral("alice"), options);
    const auto registersAfter = [&](const std::function<void()>& input) {
        const int before = m_sip->registersReceived(QStringLiteral("alice"));
        input();
        return waitUntil([&] { return m_sip->registersReceived(QStringLiteral("alice")) > before; }, 1s);
    };
    // Another medium while the network is up, then the network back after a loss.
    EXPECT_TRUE(registersAfter(
        [&] { alice->networkChangeWatch()->networkChanged(true, QStringLiteral("Ethernet")); }));
    alice->networkChangeWatch()->networkChanged(false, QStringLiteral("Ethernet"));
    EXPECT_TRUE(registersAfter(
        [&] { alice->networkChangeWatch()->networkChanged(true, QStringLiteral("Ethernet")); }));
    EXPECT_TRUE(registersAfter([&] { alice->wakeWatch()->prepareForSleep(false); }));
    // Going to sleep, and a report of what was already known, change nothing.
    EXPECT_FALSE(registersAfter([&] {
        alice->wakeWatch()->prepareForSleep(true);
        alice->networkChangeWatch()->networkChanged(true, QStringLiteral("Ethernet"));
    }));
}
