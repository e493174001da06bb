/*
 * Registers an engine with a SIP server, or with a port where none answers, and checks which code
 * and phrase the listener gets. The outcome is reported from another thread, so the tests wait on
 * the listener before they read its events or ask isRegistered(). The listener is declared before
 * the engine in each test: locals are destroyed in reverse order, so the engine goes first and
 * does not outlive the object it reports to.
 */
#include "support/Capability.h"
#include "support/EngineFixture.h"

#include <QUdpSocket>

class EngineRegistrationTest : public EngineFixture
{};

TEST_F(EngineRegistrationTest, RegistersAndReportsOkOnTheEngineThread)
{
    RecordingListener listener;
    auto engine = makeEngine(listener);
    // Checked before the request, so that the true at the end can only come from this
    // registration.
    EXPECT_FALSE(engine->isRegistered());
    engine->registerSIPAccount(m_sip->domain(), QStringLiteral("kavren"), QStringLiteral("alice"),
                               QStringLiteral("alice-pw"));
    ASSERT_TRUE(listener.waitFor(QStringLiteral("registration")));
    const auto events = listener.events();
    EXPECT_EQ(events.front().text, QStringLiteral("registration 200 OK"));
    EXPECT_NE(events.front().thread, std::this_thread::get_id());
    EXPECT_EQ(listener.argumentOf(QStringLiteral("registration")), m_sip->uriOf(QStringLiteral("alice")));
    EXPECT_TRUE(engine->isRegistered());
}

TEST_F(EngineRegistrationTest, WrongPasswordIsRefusedWithTheServersCodeAndPhrase)
{
    RecordingListener listener;
    auto engine = makeEngine(listener);
    engine->registerSIPAccount(m_sip->domain(), QStringLiteral("kavren"), QStringLiteral("alice"),
                               QStringLiteral("wrong"));
    ASSERT_TRUE(listener.waitFor(QStringLiteral("registration")));
    // Takes the first event, not just a matching one, so a different failure reported ahead of the
    // 403 breaks the test.
    EXPECT_EQ(listener.texts().front(), QStringLiteral("registration 403 Forbidden"));
    EXPECT_FALSE(engine->isRegistered());
}

// A server that is up but refuses service answers 503 itself: that is no time-out.
TEST_F(EngineRegistrationTest, ServersOwnServiceUnavailableKeepsItsCodeAndPhrase)
{
    RecordingListener listener;
    auto engine = makeEngine(listener);
    engine->registerSIPAccount(m_sip->domain(), QStringLiteral("kavren"),
                               QString::fromLatin1(KamailioServer::unavailableNumber),
                               QStringLiteral("any-pw"));
    ASSERT_TRUE(listener.waitFor(QStringLiteral("registration"), 10s));
    EXPECT_EQ(listener.texts().front(), QStringLiteral("registration 503 Service Unavailable"));
    EXPECT_FALSE(engine->isRegistered());
}

// Nothing answers on the port: a bound socket that swallows every datagram.
TEST_F(EngineRegistrationTest, ServerThatNeverAnswersGivesRequestTimeout)
{
    QUdpSocket silent;
    ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
    RecordingListener listener;
    VoipEngine::Options options = testOptions();
    // SIP's usual transaction timeout is 32 s, so a 408 within the 5 s checked below shows that
    // this shorter limit is in force.
    options.registrationNoAnswer = 2s;
    auto engine = makeEngine(listener, options);
    const auto started = std::chrono::steady_clock::now();
    engine->registerSIPAccount(QStringLiteral("127.0.0.1:%1").arg(silent.localPort()),
                               QStringLiteral("kavren"), QStringLiteral("alice"), QStringLiteral("alice-pw"));
    ASSERT_TRUE(listener.waitFor(QStringLiteral("registration"), 10s));
    EXPECT_EQ(listener.texts().front(), QStringLiteral("registration 408 Request Timeout"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(engine->isRegistered());
}

// Nothing listens on the port at all.
TEST_F(EngineRegistrationTest, ServerThatIsDownGivesRequestTimeout)
{
    RecordingListener listener;
    VoipEngine::Options options = testOptions();
    options.registrationNoAnswer = 2s;
    auto engine = makeEngine(listener, options);
    const ClosedPort closed;
    engine->registerSIPAccount(QStringLiteral("127.0.0.1:%1").arg(closed.port()), QStringLiteral("kavren"),
                               QStringLiteral("alice"), QStringLiteral("alice-pw"));
    ASSERT_TRUE(listener.waitFor(QStringLiteral("registration"), 10s));
    // Loopback may answer a closed port with an ICMP error at once, unlike the silent socket
    // above, yet the listener must be told the same 408.
    EXPECT_EQ(listener.texts().front(), QStringLiteral("registration 408 Request Timeout"));
}

TEST_F(EngineRegistrationTest, LinkProbeRepliesReachTheListenerAsLinkQuality)
{
    RecordingListener listener;
    VoipEngine::Options options = testOptions();
    options.startProbe = true;
    options.probeAddress = "127.0.0.1";
    // Without an ICMP socket no reply could arrive, so this is settled before an engine is made
    // and ten seconds are spent waiting.
    KAVREN_REQUIRE_CAPABILITY("ICMP", icmpSocketAvailable(), icmpHowTo);
    auto engine = makeEngine(listener, options);
    ASSERT_TRUE(listener.waitForLinkQuality(10s)) << logBytes().toStdString();
    const auto [ms, text] = listener.linkQuality().front();
    // The number and the text must agree: 3 goes with "3 ms".
    EXPECT_EQ(text, QStringLiteral("%1 ms").arg(ms));
    // Started after a reply has come, so the limit covers only the teardown of an engine whose
    // probe is running.
    const auto started = std::chrono::steady_clock::now();
    engine.reset(); // stops the probe after the stack
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}
