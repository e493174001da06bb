// The engine on tls with mandatory SRTP against the operator's SIP server (Kamailio's TLS
// listener): what an eavesdropper on the path reads of a call, and the certificates the engine
// refuses.
#include "support/Capability.h"
#include "support/EngineFixture.h"
#include "support/LoopbackCapture.h"
#include "support/SoundCheck.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

namespace {

// A tone no other test plays, so that a capture of the whole loopback finds only this test's.
constexpr int callTone = 1777;

std::int16_t alawToLinear(unsigned char code)
{
    code ^= 0x55;
    int value = (code & 0x0f) << 4;
    const int segment = (code & 0x70) >> 4;
    value += segment == 0 ? 8 : 0x108;
    if (segment > 1)
        value <<= segment - 1;
    return static_cast<std::int16_t>((code & 0x80) ? value : -value);
}

// True when `payload` (G.711 A-law bytes) is the tone as heard: what a plain PCMA packet of the
// call would carry.
bool isToneInPcma(const QByteArray& payload)
{
    std::vector<std::int16_t> samples;
    for (const char byte : payload)
        samples.push_back(alawToLinear(static_cast<unsigned char>(byte)));
    return SoundCheck::anyTone(samples, callTone, callTone);
}

// The payloads (160 bytes after the header) of the PCMA packets (RTP payload type 8) sent to
// one of `ports`. With SRTP the header stays readable; the payload is ciphertext.
std::vector<QByteArray> pcmaPayloads(const std::vector<LoopbackCapture::Packet>& packets,
                                     const QSet<quint16>& ports)
{
    std::vector<QByteArray> payloads;
    for (const LoopbackCapture::Packet& packet : packets) {
        const QByteArray& data = packet.payload;
        if (packet.protocol != IPPROTO_UDP || !ports.contains(packet.destinationPort) || data.size() < 12 ||
            (data[0] & 0xc0) != 0x80 || (data[1] & 0x7f) != 8)
            continue;
        qsizetype header = 12 + 4 * (data[0] & 0x0f);
        if ((data[0] & 0x10) && data.size() >= header + 4) // a header extension
            header += 4 + 4 * ((static_cast<unsigned char>(data[header + 2]) << 8) |
                               static_cast<unsigned char>(data[header + 3]));
        if (data.size() >= header + 160)
            payloads.push_back(data.mid(header, 160));
    }
    return payloads;
}

// The media ports that the engines' SDP named for an encrypted stream.
QSet<quint16> srtpPorts(const QByteArray& log)
{
    QSet<quint16> ports;
    const QRegularExpression media(QStringLiteral("m=audio (\\d+) RTP/SAVP"));
    for (auto it = media.globalMatch(QString::fromUtf8(log)); it.hasNext();)
        ports.insert(static_cast<quint16>(it.next().captured(1).toUInt()));
    return ports;
}

} // namespace

class EngineTlsTest : public EngineFixture
{
protected:
    std::string sipLog()
    {
        flushStackLines();
        return logBytes().right(20000).toStdString();
    }
};

// The detector of plain PCMA finds the tone in the bytes sox writes for it: a capture without the
// tone is a call whose media was not readable, not a detector that never fires.
TEST_F(EngineTlsTest, TheToneInPlainPcmaIsRecognised)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
               QStringLiteral("1"), QStringLiteral("-t"), QStringLiteral("al"), QStringLiteral("-"),
               QStringLiteral("synth"), QStringLiteral("0.1"), QStringLiteral("sine"),
               QString::number(callTone), QStringLiteral("vol"), QStringLiteral("0.5")});
    ASSERT_TRUE(sox.waitForFinished(10000));
    const QByteArray alaw = sox.readAllStandardOutput();
    ASSERT_GE(alaw.size(), 160);
    EXPECT_TRUE(isToneInPcma(alaw.left(160)));
    EXPECT_FALSE(isToneInPcma(QByteArray(160, '\x55'))); // A-law silence
    QByteArray noise;
    for (int i = 0; i < 160; ++i)
        noise += static_cast<char>((i * 73 + 41) % 256);
    EXPECT_FALSE(isToneInPcma(noise));
}

// Two engines on tls call each other through the server: the tone comes through, no SIP message
// crosses the loopback in plain text, and every PCMA packet carries ciphertext, not the tone.
TEST_F(EngineTlsTest, ACallOverTlsCarriesNoPlainSipAndOnlyEncryptedMedia)
{
    KAVREN_REQUIRE_CAPABILITY("CAPTURE", ::geteuid() == 0,
                              "capturing the loopback needs root (tcpdump), as in the project's container");
    LoopbackCapture capture(
        QStringLiteral("udp or tcp port %1 or tcp port %2").arg(m_sip->port()).arg(m_sip->tlsPort()));
    ASSERT_TRUE(capture.isCapturing()) << capture.output().toStdString();

    // Both ends take the test microphone and play to the test speaker: without echo cancellers the
    // tone that alice hears is bob's.
    VoipEngine::Options options = tlsOptions();
    options.echoCancellation = false;
    // Over UDP an idle engine checks its binding this often; over tls it must send nothing beside
    // its connection.
    options.bindingCheckPeriod = 300ms;
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"), options);
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"), options);
    alice->inviteCall(m_sip->uriOf(QStringLiteral("bob")));
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("incoming"))) << sipLog();
    bob->answerCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed"))) << sipLog();
    ASSERT_TRUE(waitForStreams(2));
    // What the window's lock shows.
    EXPECT_TRUE(alice->isCallEncrypted());
    EXPECT_TRUE(bob->isCallEncrypted());

    SoundCheck sound(*m_pulse);
    sound.playIntoMicrophone(callTone, 8);
    EXPECT_TRUE(sound.recordUntilTone(callTone, callTone, 8s)) << sipLog();
    alice->hangupCall();
    EXPECT_TRUE(bobEvents.waitFor(QStringLiteral("disconnected")));
    EXPECT_FALSE(alice->isCallEncrypted());
    // Registered and idle for several check periods: nothing may leave in clear meanwhile.
    std::this_thread::sleep_for(5 * options.bindingCheckPeriod);
    const std::vector<LoopbackCapture::Packet> packets = capture.stop();

    int toServer = 0;
    for (const LoopbackCapture::Packet& packet : packets) {
        const bool sip = packet.sourcePort == m_sip->port() || packet.destinationPort == m_sip->port() ||
                         packet.sourcePort == m_sip->tlsPort() || packet.destinationPort == m_sip->tlsPort();
        if (!sip)
            continue;
        toServer += packet.destinationPort == m_sip->tlsPort() && !packet.payload.isEmpty();
        EXPECT_FALSE(packet.payload.contains("SIP/2.0")) << packet.payload.left(200).toStdString();
        EXPECT_FALSE(packet.payload.contains("Kavren.exe")) << packet.payload.left(200).toStdString();
    }
    EXPECT_GT(toServer, 4) << "no TLS traffic towards the server was captured";

    flushStackLines();
    const QSet<quint16> ports = srtpPorts(logBytes());
    ASSERT_EQ(ports.size(), 2) << sipLog();
    const std::vector<QByteArray> media = pcmaPayloads(packets, ports);
    // Two directions, 50 packets a second each, for the second or more until the tone was heard.
    EXPECT_GT(media.size(), 50u);
    int plain = 0;
    for (const QByteArray& payload : media)
        plain += isToneInPcma(payload);
    EXPECT_EQ(plain, 0) << "of " << media.size() << " PCMA packets";
}

// A certificate for another name, an expired one and one from a CA nobody trusts are refused:
// the engine reports the refusal with its own code and the stack's reason, never registers and
// never sends the server a REGISTER, and tries again later with the same outcome. Each case is a
// test of its own: a server with its certificate and an engine each, slow under a sanitizer.
struct RefusedCertificate
{
    KamailioServer::Certificate certificate;
    const char* finding; // what the certificate check found, in the stack's words
};

void PrintTo(const RefusedCertificate& test, std::ostream* out)
{
    *out << test.finding;
}

class EngineTlsRefusalTest : public EngineTlsTest, public ::testing::WithParamInterface<RefusedCertificate>
{};

TEST_P(EngineTlsRefusalTest, IsReportedAndNothingIsSent)
{
    const RefusedCertificate& test = GetParam();
    KamailioServer::Options sipOptions;
    sipOptions.certificate = test.certificate;
    m_sip = &m_world->replaceSip(accounts(), sipOptions);
    ASSERT_TRUE(m_sip->isReady()) << m_sip->output().toStdString();

    RecordingListener events;
    VoipEngine::Options options = tlsOptions();
    options.registrationFirstWait = 300ms;
    auto engine = makeEngine(events, options);
    engine->registerSIPAccount(domainFor(options), QString::fromLatin1(KamailioServer::realm),
                               QStringLiteral("alice"), QStringLiteral("alice-pw"));
    const QString refused =
        QStringLiteral("registration %1 ").arg(VoipEngineListener::serverCertificateRefused);
    ASSERT_TRUE(events.waitFor(refused)) << events.texts().join(u'|').toStdString();
    EXPECT_TRUE(events.texts().last().contains(QLatin1String(test.finding)))
        << events.texts().join(u'|').toStdString();
    // The engine's own try after its first wait is refused the same way.
    ASSERT_TRUE(waitUntil([&] { return events.texts().count() >= 2; }, 5s))
        << events.texts().join(u'|').toStdString();
    for (const QString& text : events.texts())
        EXPECT_TRUE(text.startsWith(refused)) << text.toStdString();
    EXPECT_FALSE(engine->isRegistered());
    EXPECT_EQ(m_sip->registersReceived(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, EngineTlsRefusalTest,
    ::testing::Values(RefusedCertificate{KamailioServer::Certificate::OtherName, "CN-mismatch"},
                      RefusedCertificate{KamailioServer::Certificate::Expired, "expired"},
                      RefusedCertificate{KamailioServer::Certificate::UnknownCa, "not-trusted"}),
    [](const ::testing::TestParamInfo<RefusedCertificate>& info) {
        QString name = QString::fromLatin1(info.param.finding);
        return name.remove(u'-').toStdString();
    });

// The server restarts: the engine notices its TLS connection drop, registers again within a few
// seconds of the server's return without reporting a failure, and is reachable over its new
// connection. A server that stays away longer than the grace is reported, as over UDP.
TEST_F(EngineTlsTest, AServerRestartIsNoticedAndTheEngineRegistersAgain)
{
    RecordingListener aliceEvents, bobEvents;
    VoipEngine::Options options = tlsOptions();
    // The engine's own tries stay out of the way: the stack's retry after the lost connection
    // registers again.
    options.registrationFirstWait = 60s;
    options.connectionLossGrace = 8s;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"), options);
    const std::size_t before = aliceEvents.count();

    m_sip->stop();
    ASSERT_TRUE(m_sip->restart()) << m_sip->output().toStdString();
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("registration 200"), 5s, before))
        << aliceEvents.texts().join(u'|').toStdString() << sipLog();
    EXPECT_LT(std::chrono::steady_clock::now() - back, 5s);
    const QStringList restart = aliceEvents.texts().mid(static_cast<qsizetype>(before));
    EXPECT_EQ(restart.filter(QStringLiteral("registration ")).size(),
              restart.filter(QStringLiteral("registration 200")).size())
        << "no failure while the server restarted: " << restart.join(u'|').toStdString();

    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"), tlsOptions());
    const std::size_t ringing = aliceEvents.count();
    bob->inviteCall(m_sip->uriOf(QStringLiteral("alice")));
    EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("incoming"), 10s, ringing))
        << aliceEvents.texts().join(u'|').toStdString() << sipLog();
    bob->hangupCall();
    EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected"), 10s, ringing));
    bob.reset();

    const std::size_t away = aliceEvents.count();
    m_sip->stop();
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("registration 408"), 8s + 5s, away))
        << aliceEvents.texts().join(u'|').toStdString();
    EXPECT_GE(std::chrono::steady_clock::now() - gone, 8s - 500ms) << "reported before the grace ended";
    ASSERT_TRUE(m_sip->restart()) << m_sip->output().toStdString();
    EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("registration 200"), 10s, aliceEvents.count()))
        << aliceEvents.texts().join(u'|').toStdString();
}
