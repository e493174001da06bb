// The simulator's test numbers (kavren-peer) against the program's engine, over a real Kamailio
// and private PulseAudio servers.

#include "support/EngineFixture.h"
#include "support/OperatorSimProcess.h"
#include "support/ToneProbe.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr double toneFrequency = 1000;
// A control frequency that is no multiple of the tone: noise spread over the spectrum would raise
// the share of both, while a real echo raises only the first.
constexpr double otherFrequency = 1450;

} // namespace

// Runs a test number as a separate process and the engine in the test process, both registered at
// the same SIP server. A test starts the peer first, then the caller, then dials, because the
// number must be registered before a call can reach it. What happened is read from two sides: the
// engine's events in m_listener and the text the peer prints.
class TestPeerTest : public EngineFixture
{
protected:
    // The names and passwords must match those the tests pass to startPeer() and startCaller(), or
    // the registration is refused.
    std::vector<KamailioServer::Account> accounts() const override
    {
        return {{QStringLiteral("alice"), QStringLiteral("alice-pw")},
                {QStringLiteral("5000"), QStringLiteral("echo-pw")},
                {QStringLiteral("5001"), QStringLiteral("ring-pw")},
                {QStringLiteral("5003"), QStringLiteral("back-pw")}};
    }
    void TearDown() override
    {
        // The engine is destroyed before the base class tears down, so that it does not outlive
        // the servers it is registered and playing on.
        m_engine.reset();
        EngineFixture::TearDown();
    }

    // A registered test number (on `options`' transport and encryption).
    std::unique_ptr<TestProcess> startPeer(const QString& role, const QString& number,
                                           const QString& password, const QStringList& extra = {},
                                           const VoipEngine::Options& options = testOptions())
    {
        // The password reaches the peer through a file; naming it after the number keeps peers of
        // different numbers from overwriting each other's.
        QFile file(m_dir.filePath(number + QStringLiteral(".password")));
        // EXPECT rather than ASSERT, because the fatal macros return without a value and this
        // method returns a pointer. A failure here is recorded, but the peer is still started and
        // returned.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(password.toUtf8());
        // The text must be on disk before the peer process opens the file.
        file.close();
        // Domain, transport and encryption all come from `options`. A test that gives the same
        // options to startCaller() gets two ends that agree on them; SRTP is mandatory on the peer
        // as soon as any encryption is asked for.
        auto peer = std::make_unique<TestProcess>(
            QStringLiteral(KAVREN_PEER),
            QStringList{QStringLiteral("--role"), role, QStringLiteral("--user"), number,
                        QStringLiteral("--password-file"), file.fileName(), QStringLiteral("--domain"),
                        domainFor(options), QStringLiteral("--realm"),
                        QString::fromLatin1(KamailioServer::realm), QStringLiteral("--transport"),
                        QString::fromLatin1(transportParameter(options.transport)),
                        QStringLiteral("--media-encryption"),
                        options.mediaEncryption == MediaEncryption::None ? QStringLiteral("none")
                                                                         : QStringLiteral("srtp-mandatory"),
                        QStringLiteral("--ca-file"), m_sip->caFile()} +
                extra);
        // A peer starts a sound server and a SIP stack of its own: under a sanitizer on a loaded
        // machine that alone has taken over 20 s.
        EXPECT_TRUE(peer->waitUntil([&] { return peer->output().contains("registered"); }, 60s))
            << peer->output().toStdString();
        return peer;
    }

    // The program's engine, registered as alice, on the test microphone and speaker.
    void startCaller(const VoipEngine::Options& options = testOptions())
    {
        // A failed ASSERT in this method leaves only this method, so the tests call it inside
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        m_engine = makeEngine(m_listener, options);
        // Device ids are looked up by name at run time; -1 stands for a missing device and is
        // caught by the checks below before it could reach setAudioDevices().
        const auto find = [](const std::vector<AudioDevice>& devices, const char* name) {
            for (const AudioDevice& device : devices)
                if (device.name == QLatin1String(name))
                    return device.id;
            return -1;
        };
        const int capture = find(m_engine->getCaptureDevices(), PulseAudioServer::microphoneName);
        const int playback = find(m_engine->getPlaybackDevices(), PulseAudioServer::speakerName);
        ASSERT_GE(capture, 0);
        ASSERT_GE(playback, 0);
        // The devices are chosen before registering, so they are in place before any call can
        // start.
        m_engine->setAudioDevices(capture, playback);
        m_engine->registerSIPAccount(domainFor(options), QString::fromLatin1(KamailioServer::realm),
                                     QStringLiteral("alice"), QStringLiteral("alice-pw"));
        ASSERT_TRUE(m_listener.waitFor(QStringLiteral("registration 200")))
            << m_listener.texts().join(u'|').toStdString();
    }

    static bool waitForOutput(TestProcess& process, const QByteArray& text, std::chrono::milliseconds timeout)
    {
        // This is a substring search in the peer's output, so text printed before the wait began
        // also satisfies it, and "ended" is met by "ended after" too.
        return process.waitUntil([&] { return process.output().contains(text); }, timeout);
    }

    // Stops the peer and checks that its sound server went with it.
    static void stopAndCheckNothingIsLeft(TestProcess& peer)
    {
        // A peer that has already ended has no id, and the processes below "no process" are all.
        ASSERT_GT(peer.processId(), 0)
            << "the peer ended before it was stopped: " << peer.output().toStdString();
        // The children must be listed while the peer still runs: once it has exited, they are no
        // longer its descendants and could not be found through its id.
        const std::vector<qint64> children = descendantProcesses(peer.processId());
        // Without this check an empty list would make the checks below pass without testing
        // anything.
        EXPECT_FALSE(children.empty()) << "the peer runs its own sound server";
        peer.stop();
        // The children get up to 10 s to go. The result of the poll is not used, because the loop
        // after it checks each process again and names the one that stayed.
        pollUntil(
            [&] {
                return std::none_of(children.begin(), children.end(),
                                    [](qint64 child) { return processIsAlive(child); });
            },
            10s);
        for (const qint64 child : children)
            EXPECT_FALSE(processIsAlive(child)) << "process " << child << " outlived the peer";
    }

    void callEchoAndHearTheTone(const VoipEngine::Options& options);

    QTemporaryDir m_dir;
    RecordingListener m_listener;
    // Declared after m_listener, which the engine reports to, so that it is destroyed before it
    // even if TearDown() has not reset it.
    std::unique_ptr<VoipEngine> m_engine;
};

// The caller calls the echo number on `options`' transport and hears its tone come back; on tls
// with SRTP its lock shows.
void TestPeerTest::callEchoAndHearTheTone(const VoipEngine::Options& options)
{
    // The expected state of the lock in both directions: a call without media encryption must not
    // show as encrypted.
    const bool encrypted = options.mediaEncryption != MediaEncryption::None;
    auto peer =
        startPeer(QStringLiteral("echo"), QStringLiteral("5000"), QStringLiteral("echo-pw"), {}, options);
    ASSERT_NO_FATAL_FAILURE(startCaller(options));
    m_engine->inviteCall(m_sip->uriOf(QStringLiteral("5000")));
    ASSERT_TRUE(m_listener.waitFor(QStringLiteral("confirmed")))
        << m_listener.texts().join(u'|').toStdString() << "\npeer: " << peer->output().toStdString();
    // The caller's "confirmed" covers only its own side; sound can come back once the peer is
    // connected as well.
    ASSERT_TRUE(waitForOutput(*peer, "connected", 5s)) << peer->output().toStdString();

    ToneProbe probe(m_pulse->environment());
    // A recording made before the tone starts shows that the speaker is quiet, so that what is
    // heard later comes from the tone.
    const QByteArray quiet = probe.record(QStringLiteral("speaker.monitor"), 1s);
    // The tone goes in at the microphone, through the engine to the peer, and back to the speaker,
    // whose monitor is recorded.
    ASSERT_TRUE(probe.startTone(QStringLiteral("micfeed"), toneFrequency));
    const auto toneStart = std::chrono::steady_clock::now();
    const QByteArray echoed =
        probe.recordUntilTone(QStringLiteral("speaker.monitor"), toneFrequency, 20s, 2s);
    // The waiting time is only printed for whoever reads the log; no check depends on it.
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - toneStart);
    probe.stopTone();

    const double quietShare = ToneProbe::toneShare(quiet, toneFrequency);
    const double echoShare = ToneProbe::toneShare(echoed, toneFrequency);
    const double otherShare = ToneProbe::toneShare(echoed, otherFrequency);
    std::printf("echo: quiet rms %.0f share %.3f; echoed rms %.0f share %.3f (other %.3f) after %lld ms\n",
                ToneProbe::rms(quiet), quietShare, ToneProbe::rms(echoed), echoShare, otherShare,
                static_cast<long long>(waited.count()));
    EXPECT_LT(ToneProbe::rms(quiet), 200);
    // Loudness alone could be noise, and a high share alone could be a faint trace, so the echo
    // has to pass both: an rms above 500 and more than half of it at the tone's frequency.
    EXPECT_GT(ToneProbe::rms(echoed), 500);
    EXPECT_GT(echoShare, 0.5) << peer->output().toStdString();
    EXPECT_LT(otherShare, 0.05);
    EXPECT_EQ(m_engine->isCallEncrypted(), encrypted);

    m_engine->hangupCall();
    EXPECT_TRUE(m_listener.waitFor(QStringLiteral("disconnected")));
    // Waiting for the peer to report the end shows that the hang-up reached it, before stopping
    // the process could end the call by itself.
    EXPECT_TRUE(waitForOutput(*peer, "ended after", 5s)) << peer->output().toStdString();
    stopAndCheckNothingIsLeft(*peer);
}

TEST_F(TestPeerTest, EchoNumberSendsTheCallersToneBack)
{
    callEchoAndHearTheTone(testOptions());
}

// As the demo build runs it: the test number and the caller on tls with SRTP.
TEST_F(TestPeerTest, EchoNumberOverTlsSendsTheToneBackEncrypted)
{
    callEchoAndHearTheTone(tlsOptions());
}

TEST_F(TestPeerTest, RingingNumberNeverAnswers)
{
    auto peer = startPeer(QStringLiteral("ringForever"), QStringLiteral("5001"), QStringLiteral("ring-pw"));
    ASSERT_NO_FATAL_FAILURE(startCaller());
    m_engine->inviteCall(m_sip->uriOf(QStringLiteral("5001")));
    // The peer has to see the call first, so that the three seconds below are spent ringing and
    // not on the way there.
    ASSERT_TRUE(waitForOutput(*peer, "incoming", 5s)) << peer->output().toStdString();
    std::this_thread::sleep_for(3s); // no answer meanwhile: the time is the test
    // Both sides are asked: the engine must still be calling, and the peer must not have reported
    // an answer.
    EXPECT_EQ(m_engine->getCallState(), CallState::Calling);
    EXPECT_FALSE(peer->output().contains("answered"));
    // The call was never answered, so this hang-up cancels it, and both ends must still notice.
    m_engine->hangupCall();
    EXPECT_TRUE(m_listener.waitFor(QStringLiteral("disconnected")));
    EXPECT_TRUE(waitForOutput(*peer, "ended", 5s)) << peer->output().toStdString();
    stopAndCheckNothingIsLeft(*peer);
}

TEST_F(TestPeerTest, CallBackNumberTurnsTheCallAwayAndCallsBack)
{
    auto peer = startPeer(QStringLiteral("callBack"), QStringLiteral("5003"), QStringLiteral("back-pw"),
                          {QStringLiteral("--call-back-delay"), QStringLiteral("1")});
    ASSERT_NO_FATAL_FAILURE(startCaller());
    m_engine->inviteCall(m_sip->uriOf(QStringLiteral("5003")));
    // The test has not hung up, so this end comes from the far side.
    ASSERT_TRUE(m_listener.waitFor(QStringLiteral("disconnected")))
        << m_listener.texts().join(u'|').toStdString();
    // An empty argument stands for no "confirmed" event so far.
    EXPECT_EQ(m_listener.argumentOf(QStringLiteral("confirmed")), QString()) << "turned away unanswered";

    ASSERT_TRUE(m_listener.waitFor(QStringLiteral("incoming"), 10s)) << peer->output().toStdString();
    // The call back must come from the number that was dialled, not just from anyone.
    EXPECT_TRUE(m_listener.argumentOf(QStringLiteral("incoming")).contains(QStringLiteral("sip:5003@")))
        << m_listener.argumentOf(QStringLiteral("incoming")).toStdString();
    m_engine->answerCall();
    EXPECT_TRUE(m_listener.waitFor(QStringLiteral("confirmed")));
    EXPECT_TRUE(waitForOutput(*peer, "connected", 5s)) << peer->output().toStdString();
    // The listener already holds a "disconnected" from the call that was turned away. Counting the
    // events first makes the wait below accept only a new one.
    const std::size_t seen = m_listener.count();
    m_engine->hangupCall();
    EXPECT_TRUE(m_listener.waitFor(QStringLiteral("disconnected"), 10s, seen));
    // The hang-up reached the peer (requests inside the dialog find it).
    EXPECT_TRUE(waitForOutput(*peer, "ended after", 5s)) << peer->output().toStdString();
    stopAndCheckNothingIsLeft(*peer);
}

// The far end freezes mid-call (its media and its signalling stop, as when the network drops):
// the call ends on its own once no media arrived for a while, and the next call works.
TEST_F(TestPeerTest, ACallWhoseMediaStopsEndsAndTheNextCallWorks)
{
    auto peer = startPeer(QStringLiteral("echo"), QStringLiteral("5000"), QStringLiteral("echo-pw"));
    ASSERT_NO_FATAL_FAILURE(startCaller());
    m_engine->inviteCall(m_sip->uriOf(QStringLiteral("5000")));
    ASSERT_TRUE(m_listener.waitFor(QStringLiteral("confirmed")))
        << m_listener.texts().join(u'|').toStdString() << "\npeer: " << peer->output().toStdString();
    ASSERT_TRUE(waitForOutput(*peer, "connected", 5s)) << peer->output().toStdString();
    ASSERT_TRUE(waitForStreams(1)); // media flows before the far end freezes

    const auto peerProcess = static_cast<pid_t>(peer->processId());
    // Only events after this mark count as the end of the call.
    const std::size_t before = m_listener.count();
    ::kill(peerProcess, SIGSTOP);
    const auto frozen = std::chrono::steady_clock::now();
    // The result is kept and asserted after SIGCONT. Asserting here would leave the test with the
    // peer still stopped, unable to react to being ended.
    const bool ended = m_listener.waitFor(QStringLiteral("disconnected"), 20s, before);
    // Measured before the peer is woken, so the time covers only the silence.
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - frozen);
    ::kill(peerProcess, SIGCONT);
    ASSERT_TRUE(ended) << m_listener.texts().join(u'|').toStdString();
    std::printf("the call ended %lld ms after the far end froze\n", static_cast<long long>(after.count()));
    // Together with the 20 s limit of the wait, this places the end between 14 and about 20
    // seconds after the freeze.
    EXPECT_GE(after, 14s) << "a short gap in the media does not end a call";
    EXPECT_EQ(m_engine->getCallState(), CallState::Idle);

    // The peer learns of the end from the hang-up that waited for it, or from its own media
    // time-out; then it takes the next call.
    ASSERT_TRUE(waitForOutput(*peer, "ended after", 25s)) << peer->output().toStdString();
    // A new mark, because the first call already left a "confirmed" and a "disconnected"; it
    // serves both waits of the second call.
    const std::size_t ready = m_listener.count();
    m_engine->inviteCall(m_sip->uriOf(QStringLiteral("5000")));
    EXPECT_TRUE(m_listener.waitFor(QStringLiteral("confirmed"), 10s, ready))
        << m_listener.texts().join(u'|').toStdString();
    m_engine->hangupCall();
    EXPECT_TRUE(m_listener.waitFor(QStringLiteral("disconnected"), 10s, ready));
}

TEST_F(TestPeerTest, AnsweredCallIsBilledWhenItEnds)
{
    QFile data(m_dir.filePath(QStringLiteral("data.json")));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write(
        R"({"accounts": [{"pin": "1234567890", "sipUser": "alice", "passwordPiece": "x", "domain": "127.0.0.1",
                    "realm": "kavren", "credit": 10, "language": "cz", "contacts": []}],
                   "numbers": [{"number": "5000", "role": "echo", "pricePerMinute": 6, "firstInterval": 10,
                                "nextInterval": 5, "text": "Echo"}]})");
    // The simulator reads this file when it starts, so its content has to be flushed first.
    data.close();
    OperatorSimProcess sim({QStringLiteral(KAVREN_OPERATOR_SIM),
                            data.fileName(),
                            m_dir.filePath(QStringLiteral("reports")),
                            {},
                            {}},
                           StartMode::Wait);
    // The simulator must be listening before its address is handed to the peer as the billing URL.
    ASSERT_TRUE(sim.isListening()) << sim.output().toStdString();

    // The peer reports the finished call to this URL. The account is found by the caller's SIP
    // user, which is why the data above names alice.
    auto peer = startPeer(QStringLiteral("echo"), QStringLiteral("5000"), QStringLiteral("echo-pw"),
                          {QStringLiteral("--billing-url"), sim.baseUrl() + QStringLiteral("/sim/bill")});
    ASSERT_NO_FATAL_FAILURE(startCaller());
    m_engine->inviteCall(m_sip->uriOf(QStringLiteral("5000")));
    ASSERT_TRUE(m_listener.waitFor(QStringLiteral("confirmed")))
        << m_listener.texts().join(u'|').toStdString();
    // Any length above 0 and up to 10 s gives the same bill, so a slow machine has some seconds to
    // spare before a second step would make it 15 s.
    std::this_thread::sleep_for(2s); // the call's length is what is billed
    m_engine->hangupCall();

    // About two seconds fall in the first ten-second step: 10 s at 6 a minute.
    ASSERT_TRUE(waitForOutput(*peer, "billed:", 10s)) << peer->output().toStdString();
    // The account starts at 10 and the call costs 1, which leaves 9. The simulator's output is
    // polled because it comes from another process and may arrive after the peer's line.
    EXPECT_TRUE(pollUntil([&] { return sim.output().contains("billed=10 cost=1.0000 credit=9.0000"); }, 5s))
        << sim.output().toStdString();
    // The measured seconds differ from run to run, so the text is matched only up to them.
    EXPECT_TRUE(sim.output().contains("bill account=alice number=5000 seconds="))
        << sim.output().toStdString();
}
