// The engine against the operator's SIP server as operators run it: GRUUs handed out, the
// registrations kept across a restart, and a far end (sipp, from a scenario of far-end/) that
// reaches the engine through the server in the middle of a call.
#include "support/EngineFixture.h"
#include "support/SoundCheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gmock/gmock.h>
#include <sys/prctl.h>

namespace {

constexpr double farEndTone = 1000;

// One sipp process playing a scenario of far-end/ against the server, in a folder of its own
// (where its tone files and traces lie); killed with the test.
class FarEnd
{
public:
    FarEnd(const QString& scenario, const QStringList& arguments, quint16 serverPort)
    {
        writeTones();
        m_process.setWorkingDirectory(m_dir.path());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_port = freeUdpPort();
        m_process.start(
            QStringLiteral("sipp"),
            QStringList{QStringLiteral("-sf"), QStringLiteral(KAVREN_FAR_END_SCENARIOS "/") + scenario,
                        QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                        QString::number(m_port), QStringLiteral("-mp"), QString::number(freeUdpPort()),
                        QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-nostdin"),
                        QStringLiteral("-timeout"), QStringLiteral("60"), QStringLiteral("-trace_err"),
                        QStringLiteral("-error_file"), m_dir.filePath(QStringLiteral("errors.log")),
                        QStringLiteral("-trace_msg"), QStringLiteral("-message_file"),
                        m_dir.filePath(QStringLiteral("messages.log"))} +
                arguments + QStringList{QStringLiteral("127.0.0.1:%1").arg(serverPort)});
    }

    quint16 port() const { return m_port; }

    // True when sipp played its scenario through and every check of it held.
    bool succeeded(std::chrono::milliseconds timeout)
    {
        return m_process.waitForFinished(static_cast<int>(timeout.count())) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // What went wrong and the SIP messages that went by, for a failure's message.
    std::string report()
    {
        const auto read = [this](const char* name) {
            QFile file(m_dir.filePath(QString::fromLatin1(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        return (read("errors.log") + read("messages.log")).right(12000).toStdString();
    }

private:
    // A second of a 1 kHz tone as the far end's G.711 samples, µ-law and A-law, which sipp sends
    // as its RTP.
    void writeTones() const
    {
        for (const char* format : {"ul", "al"}) {
            const QString file = m_dir.filePath(QStringLiteral("tone.%1law").arg(QLatin1Char(format[0])));
            QProcess::execute(QStringLiteral("sox"),
                              {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                               QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-t"),
                               QString::fromLatin1(format), file, QStringLiteral("synth"),
                               QStringLiteral("1"), QStringLiteral("sine"), QString::number(farEndTone),
                               QStringLiteral("vol"), QStringLiteral("0.5")});
        }
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace

class EngineOperatorServerTest : public EngineFixture
{
protected:
    std::vector<KamailioServer::Account> accounts() const override
    {
        return {{QStringLiteral("alice"), QStringLiteral("alice-pw")},
                {QStringLiteral("bob"), QStringLiteral("bob-pw")},
                {QStringLiteral("far"), QStringLiteral("far-pw")}};
    }

    // The far end as a callee: a sipp scenario (with its `arguments`) on its own port, registered
    // as "far" there.
    std::unique_ptr<FarEnd> registeredCallee(const QString& scenario, const QStringList& arguments = {})
    {
        auto callee = std::make_unique<FarEnd>(scenario, arguments, m_sip->port());
        FarEnd registration(QStringLiteral("register.xml"),
                            {QStringLiteral("-s"), QStringLiteral("far"), QStringLiteral("-au"),
                             QStringLiteral("far"), QStringLiteral("-ap"), QStringLiteral("far-pw"),
                             QStringLiteral("-key"), QStringLiteral("contact_port"),
                             QString::number(callee->port())},
                            m_sip->port());
        EXPECT_TRUE(registration.succeeded(15s)) << registration.report();
        return callee;
    }

    // The event texts after the registration reports.
    static QStringList callEvents(const RecordingListener& listener)
    {
        QStringList events = listener.texts();
        events.removeIf([](const QString& text) { return text.startsWith(u"registration"); });
        return events;
    }

    std::string sipLog()
    {
        flushStackLines();
        return logBytes().right(20000).toStdString();
    }
};

// What the engine asks of the registrar: no GRUU, so that its Contact stays the address that a
// far end's requests reach. (The far end's scenarios check the Contact of the INVITE.)
TEST_F(EngineOperatorServerTest, TheRegistrarHandsOutNoGruuToTheEngine)
{
    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    flushStackLines();
    const QString log = QString::fromUtf8(logBytes());
    const QRegularExpression supported(QStringLiteral("^(Supported|k):([^\\r\\n]*)"),
                                       QRegularExpression::MultilineOption |
                                           QRegularExpression::CaseInsensitiveOption);
    int headers = 0;
    for (auto it = supported.globalMatch(log); it.hasNext(); ++headers) {
        const QString tags = it.next().captured(2);
        EXPECT_FALSE(tags.contains(u"gruu", Qt::CaseInsensitive)) << tags.toStdString();
    }
    EXPECT_GT(headers, 0) << "no SIP message in the log";
    EXPECT_FALSE(log.contains(u"pub-gruu", Qt::CaseInsensitive)) << sipLog();
    EXPECT_FALSE(log.contains(u";gr=", Qt::CaseInsensitive)) << sipLog();
}

// A registered phone stays reachable across a restart of a server that keeps its registrations,
// and is lost by one that keeps them in memory.
TEST_F(EngineOperatorServerTest, RegistrationsSurviveARestartUnlessVolatile)
{
    for (const bool isVolatile : {false, true}) {
        SCOPED_TRACE(isVolatile ? "volatile registrations" : "registrations in the database");
        KamailioServer::Options options;
        options.volatileRegistrations = isVolatile;
        m_sip = &m_world->replaceSip(accounts(), options);
        ASSERT_TRUE(m_sip->isReady()) << m_sip->output().toStdString();
        RecordingListener aliceEvents, bobEvents;
        auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
        const std::size_t before = aliceEvents.count();

        m_sip->stop();
        ASSERT_TRUE(m_sip->restart()) << m_sip->output().toStdString();
        // The caller registers after the restart; alice's binding (renewed only after 270 s) is
        // the one the server kept or lost.
        auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
        bob->inviteCall(m_sip->uriOf(QStringLiteral("alice")));
        if (isVolatile) {
            EXPECT_TRUE(bobEvents.waitFor(QStringLiteral("failed 404")))
                << bobEvents.texts().join(u'|').toStdString();
            EXPECT_EQ(aliceEvents.count(), before) << aliceEvents.texts().join(u'|').toStdString();
        } else {
            EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("incoming"), 10s, before))
                << bobEvents.texts().join(u'|').toStdString() << m_sip->output().right(3000).toStdString();
            bob->hangupCall();
            EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 10s, before));
        }
    }
}

// The far end calls the engine, holds the call twice (sendonly, then inactive), resumes it and
// hangs up: every re-INVITE and the BYE reach the engine through the server, the engine answers
// each direction with its counterpart, and its call ends with the BYE, not with a media timeout.
TEST_F(EngineOperatorServerTest, TheFarEndHoldsResumesAndHangsUpThroughTheServer)
{
    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    FarEnd caller(QStringLiteral("hold-resume-bye.xml"),
                  {QStringLiteral("-s"), QStringLiteral("alice"), QStringLiteral("-key"),
                   QStringLiteral("far_user"), QStringLiteral("far"), QStringLiteral("-au"),
                   QStringLiteral("far"), QStringLiteral("-ap"), QStringLiteral("far-pw")},
                  m_sip->port());
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("incoming"))) << caller.report();
    alice->answerCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed"))) << caller.report();

    ASSERT_TRUE(caller.succeeded(30s)) << caller.report() << sipLog();
    // The BYE got its 200 from the engine: its call is over now, not after the media timeout.
    EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 2s))
        << aliceEvents.texts().join(u'|').toStdString();
    EXPECT_EQ(alice->getCallState(), CallState::Idle);
    // Held and resumed, the call went on to the far end's BYE.
    const QStringList events = callEvents(aliceEvents);
    EXPECT_EQ(events, (QStringList{"incoming", "confirmed", "disconnected"}));
}

// The far end answers the engine's offer with PCMU alone: the call is confirmed and the far end's
// sound, PCMU, is heard; the engine's BYE reaches the far end through the server.
TEST_F(EngineOperatorServerTest, APcmuOnlyAnswerIsHeard)
{
    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto callee = registeredCallee(QStringLiteral("answer-pcmu.xml"));
    SoundCheck sound(*m_pulse);

    alice->inviteCall(m_sip->uriOf(QStringLiteral("far")));
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed"))) << callee->report() << sipLog();
    EXPECT_TRUE(sound.recordUntilTone(farEndTone, farEndTone, 10s)) << callee->report();
    EXPECT_EQ(alice->getCallState(), CallState::Connected);

    alice->hangupCall();
    EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected")));
    EXPECT_TRUE(callee->succeeded(10s)) << callee->report() << sipLog();
}

// The far end answers 183 with SDP and plays an announcement: the engine plays it while the call
// is still unanswered; the far end then answers and hangs up.
TEST_F(EngineOperatorServerTest, EarlyMediaOfA183IsHeardBeforeTheAnswer)
{
    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto callee = registeredCallee(QStringLiteral("early-media.xml"));
    SoundCheck sound(*m_pulse);

    alice->inviteCall(m_sip->uriOf(QStringLiteral("far")));
    // Within the announcement's 12 s.
    EXPECT_TRUE(sound.recordUntilTone(farEndTone, farEndTone, 9s)) << callee->report() << sipLog();
    EXPECT_EQ(alice->getCallState(), CallState::Calling);

    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed"), 20s)) << callee->report() << sipLog();
    EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"))) << callee->report() << sipLog();
    EXPECT_TRUE(callee->succeeded(10s)) << callee->report() << sipLog();
    EXPECT_EQ(callEvents(aliceEvents), (QStringList{"inviting", "confirmed", "disconnected"}));
}

// Session timers (RFC 4028) that the far end asks for, scaled from 90 s to 6 s: the far end's
// answer names the engine as the refresher.
class EngineSessionTimerTest : public EngineOperatorServerTest
{
protected:
    static constexpr int scaledInterval = 6;

    VoipEngine::Options sessionOptions() const
    {
        VoipEngine::Options options = testOptions();
        options.shortestSessionTimer = 2s;
        return options;
    }

    // alice, registered with `options`, calls the far end, which plays `scenario` with the session
    // timer `expires`; returns once the call is confirmed.
    std::unique_ptr<FarEnd> call(VoipEngine& alice, RecordingListener& aliceEvents, const QString& scenario,
                                 const QString& expires)
    {
        auto callee =
            registeredCallee(scenario, {QStringLiteral("-key"), QStringLiteral("expires"), expires});
        alice.inviteCall(m_sip->uriOf(QStringLiteral("far")));
        EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed"))) << callee->report() << sipLog();
        return callee;
    }

    std::unique_ptr<VoipEngine> registeredWith(RecordingListener& listener,
                                               const VoipEngine::Options& options)
    {
        auto engine = makeEngine(listener, options);
        engine->registerSIPAccount(m_sip->domain(), QString::fromLatin1(KamailioServer::realm),
                                   QStringLiteral("alice"), QStringLiteral("alice-pw"));
        EXPECT_TRUE(listener.waitFor(QStringLiteral("registration 200")));
        return engine;
    }

    // The requests of a method the engines sent, as the stack logged them.
    int sent(const QByteArray& method)
    {
        flushStackLines();
        const QByteArray log = logBytes();
        int count = 0;
        for (qsizetype at = log.indexOf("message sent to"); at >= 0;
             at = log.indexOf("message sent to", at + 1))
            count += log.mid(log.indexOf('\n', at) + 1, method.size() + 1) == method + ' ' ? 1 : 0;
        return count;
    }
};

// The far end asks for a timer in its answer: the engine, whose build asks for none of its own,
// refreshes the session at half the interval, again and again, and the call goes on.
TEST_F(EngineSessionTimerTest, TheFarEndsTimerIsRefreshedAtHalfItsInterval)
{
    RecordingListener aliceEvents;
    auto alice = registeredWith(aliceEvents, sessionOptions());
    auto callee =
        call(*alice, aliceEvents, QStringLiteral("session-timer.xml"), QString::number(scaledInterval));
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    ASSERT_TRUE(waitUntil([&] { return sent("UPDATE") >= 1; }, 10s)) << sipLog();
    const qint64 firstRefreshMs = sinceAnswer.elapsed();
    std::printf("first refresh of a %d s session timer after %lld ms\n", scaledInterval,
                static_cast<long long>(firstRefreshMs));
    EXPECT_GT(firstRefreshMs, scaledInterval * 1000 / 2 - 1000);
    EXPECT_LT(firstRefreshMs, scaledInterval * 1000 / 2 + 1000);
    // Past the interval the call is still up, refreshed once more.
    EXPECT_TRUE(waitUntil([&] { return sent("UPDATE") >= 2; }, 5s)) << sipLog();
    EXPECT_EQ(alice->getCallState(), CallState::Connected);
    flushStackLines();
    const QByteArray log = logBytes();
    const qsizetype invite = log.indexOf("INVITE sip:far@");
    // Its own offer is a day long: no timer that is ever refreshed.
    EXPECT_TRUE(log.mid(invite, log.indexOf("\r\n\r\n", invite) - invite).contains("Session-Expires: 86400"));
    alice->hangupCall();
    EXPECT_TRUE(callee->succeeded(10s)) << callee->report() << sipLog();
}

// The far end stops answering the refreshes: the engine ends the call (a BYE) before the session
// runs out, and reports its end.
TEST_F(EngineSessionTimerTest, AnUnansweredRefreshEndsTheCall)
{
    RecordingListener aliceEvents;
    auto alice = registeredWith(aliceEvents, sessionOptions());
    auto callee = call(*alice, aliceEvents, QStringLiteral("session-timer-silent.xml"),
                       QString::number(scaledInterval));
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), std::chrono::seconds(scaledInterval + 2)))
        << aliceEvents.texts().join(u'|').toStdString() << sipLog();
    std::printf("call ended %lld ms after its answer\n", static_cast<long long>(sinceAnswer.elapsed()));
    EXPECT_LE(sinceAnswer.elapsed(), scaledInterval * 1000);
    EXPECT_TRUE(callee->succeeded(10s)) << callee->report() << sipLog();
    EXPECT_TRUE(logBytes().contains("The call's session was not refreshed within its 6 s: the call ends"));
}

// Intervals the stack would refresh without pause (0, 1 s, past 32 bits): the call ends at once
// with a line in the log, after a handful of refreshes at most.
TEST_F(EngineSessionTimerTest, IntervalsOutOfRangeEndTheCallWithALineInTheLog)
{
    for (const char* expires : {"0", "1", "4294967296"}) {
        SCOPED_TRACE(expires);
        RecordingListener aliceEvents;
        auto alice = registeredWith(aliceEvents, testOptions());
        const int updatesBefore = sent("UPDATE");
        auto callee =
            call(*alice, aliceEvents, QStringLiteral("session-timer.xml"), QString::fromLatin1(expires));
        ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 5s))
            << aliceEvents.texts().join(u'|').toStdString() << sipLog();
        EXPECT_TRUE(callee->succeeded(10s)) << callee->report() << sipLog();
        // The stack passes on what it could read of the header (it drops a delta it cannot).
        EXPECT_TRUE(logBytes().contains("is out of range (shortest 90 s): the call ends"));
        EXPECT_LE(sent("UPDATE") - updatesBefore, 3);
    }
}

// SRTP is mandatory on tls: a far end that answers with plain RTP gets no call, and the caller
// reads why; a far end that offers plain RTP is turned away before anything rings.
TEST_F(EngineOperatorServerTest, AFarEndWithoutSrtpGetsNoCall)
{
    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"), tlsOptions());
    {
        auto callee = registeredCallee(QStringLiteral("answer-pcmu.xml"));
        alice->inviteCall(m_sip->uriOf(QStringLiteral("far")));
        ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 15s)) << callee->report() << sipLog();
        EXPECT_EQ(callEvents(aliceEvents),
                  (QStringList{"inviting", "failed 488 Not Acceptable Here", "disconnected"}));
        EXPECT_EQ(alice->getCallState(), CallState::Idle);
        // The far end's call ends too.
        EXPECT_TRUE(waitUntil([&] { return callee->report().find("BYE sip:far@") != std::string::npos; }))
            << callee->report() << sipLog();
    }

    const std::size_t before = aliceEvents.count();
    FarEnd caller(QStringLiteral("hold-resume-bye.xml"),
                  {QStringLiteral("-s"), QStringLiteral("alice"), QStringLiteral("-key"),
                   QStringLiteral("far_user"), QStringLiteral("far"), QStringLiteral("-au"),
                   QStringLiteral("far"), QStringLiteral("-ap"), QStringLiteral("far-pw")},
                  m_sip->port());
    EXPECT_FALSE(caller.succeeded(15s)) << caller.report();
    EXPECT_THAT(caller.report(), ::testing::HasSubstr("SIP/2.0 488")) << sipLog();
    EXPECT_EQ(aliceEvents.count(), before) << aliceEvents.texts().join(u'|').toStdString();
}

// An offer of SRTP media whose crypto line is missing, malformed, of an unknown suite or has a key
// of the wrong length cannot be taken: the far end gets 488, nothing rings, no media flows.
TEST_F(EngineOperatorServerTest, BadCryptoLinesAreRefusedWithoutRinging)
{
    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"), tlsOptions());
    const std::size_t before = aliceEvents.count();
    const char* const lines[] = {
        "a=label:no-crypto-line",
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80",
        "a=crypto:x ### inline",
        "a=crypto:1 NOT_A_SUITE_128 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz",
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:c2hvcnQ=",
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
        "inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODk=",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        FarEnd caller(QStringLiteral("offer-crypto.xml"),
                      {QStringLiteral("-s"), QStringLiteral("alice"), QStringLiteral("-key"),
                       QStringLiteral("far_user"), QStringLiteral("far"), QStringLiteral("-key"),
                       QStringLiteral("crypto_line"), QString::fromLatin1(line), QStringLiteral("-au"),
                       QStringLiteral("far"), QStringLiteral("-ap"), QStringLiteral("far-pw")},
                      m_sip->port());
        // The far end's scenario ends once it is refused (or gives up).
        static_cast<void>(caller.succeeded(15s));
        EXPECT_THAT(caller.report(), ::testing::HasSubstr("SIP/2.0 488")) << sipLog();
        EXPECT_EQ(aliceEvents.count(), before) << aliceEvents.texts().join(u'|').toStdString();
        EXPECT_EQ(alice->getCallState(), CallState::Idle);
    }
}
