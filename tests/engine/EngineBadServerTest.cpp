// The engine on tls against servers that misbehave where Kamailio cannot: garbage instead of a
// handshake, a connection closed in the middle of it, a chain of 100 certificates, and a 64 KB
// message on an established connection. Each gives a clear registration failure in bounded time,
// sends nothing of SIP in the clear, and leaves an engine that ends normally.
#include "support/EngineFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A TCP server on loopback that answers every connection in one of the raw ways and keeps what
// the client sent.
class RawServer
{
public:
    enum class Behaviour
    {
        Garbage,     // bytes that are no TLS record
        CloseMidway, // reads the client's first flight, then closes
    };

    explicit RawServer(Behaviour behaviour)
        : m_behaviour(behaviour)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RawServer()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        if (m_thread.joinable())
            m_thread.join();
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    quint16 port() const { return m_port; }
    int connections() const { return m_connections; }
    // Everything the clients sent, once the server is gone.
    QByteArray received() const { return m_received; }

private:
    void serve()
    {
        while (!m_stop) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            ++m_connections;
            char buffer[4096];
            if (m_behaviour == Behaviour::Garbage) {
                QByteArray garbage;
                for (int i = 0; i < 4096; ++i)
                    garbage += static_cast<char>((i * 7919 + 13) % 251);
                static_cast<void>(
                    ::send(client, garbage.constData(), static_cast<size_t>(garbage.size()), MSG_NOSIGNAL));
            }
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got > 0)
                m_received.append(buffer, got);
            ::close(client);
        }
    }

    Behaviour m_behaviour;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    QByteArray m_received;
    std::thread m_thread;
};

} // namespace

class EngineBadServerTest : public EngineFixture
{
protected:
    // An engine on tls that trusts `caFile`, registering with 127.0.0.1:`port`; a REGISTER without
    // answer is reported after a short wait, and the engine tries once more after a short one.
    std::unique_ptr<VoipEngine> registering(RecordingListener& events, quint16 port, const QString& caFile)
    {
        VoipEngine::Options options = tlsOptions();
        options.caFile = caFile;
        options.registrationNoAnswer = 3s;
        options.registrationFirstWait = 500ms;
        auto engine = makeEngine(events, options);
        engine->registerSIPAccount(QStringLiteral("127.0.0.1:%1").arg(port),
                                   QString::fromLatin1(KamailioServer::realm), QStringLiteral("alice"),
                                   QStringLiteral("alice-pw"));
        return engine;
    }

    // The engine's first report is a failure of one of `codes`, it never registers, and it ends
    // within its usual bounds.
    static void expectFailureAndNormalEnd(RecordingListener& events, std::unique_ptr<VoipEngine>& engine,
                                          const std::vector<int>& codes)
    {
        ASSERT_TRUE(events.waitFor(QStringLiteral("registration"), 10s)) << "no report at all";
        const QString first = events.texts().front();
        bool expected = false;
        for (const int code : codes)
            expected = expected || first.startsWith(QStringLiteral("registration %1 ").arg(code));
        EXPECT_TRUE(expected) << first.toStdString();
        EXPECT_FALSE(engine->isRegistered());
        const auto start = std::chrono::steady_clock::now();
        engine.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }

    // A CA and a server certificate for 127.0.0.1 made by the simulator's script, in `dir`.
    static bool makeCertificates(const QString& dir)
    {
        const QString script = QStringLiteral(KAVREN_SIM_CERTIFICATES);
        return QProcess::execute(script, {QStringLiteral("ca"), dir + QStringLiteral("/ca")}) == 0 &&
               QProcess::execute(script, {QStringLiteral("server"), dir + QStringLiteral("/ca"),
                                          dir + QStringLiteral("/server"), QStringLiteral("valid")}) == 0;
    }
};

// Garbage for a handshake and a connection closed in the middle of it: the handshake fails, the
// engine says so and sends no SIP in the clear.
TEST_F(EngineBadServerTest, AServerThatBreaksTheHandshakeIsAFailedSecureConnection)
{
    for (const RawServer::Behaviour behaviour :
         {RawServer::Behaviour::Garbage, RawServer::Behaviour::CloseMidway}) {
        SCOPED_TRACE(behaviour == RawServer::Behaviour::Garbage ? "garbage" : "closed midway");
        QByteArray received;
        {
            RawServer server(behaviour);
            ASSERT_NE(server.port(), 0);
            RecordingListener events;
            auto engine = registering(events, server.port(), m_sip->caFile());
            ASSERT_NO_FATAL_FAILURE(
                expectFailureAndNormalEnd(events, engine, {VoipEngineListener::secureConnectionFailed, 408}));
            EXPECT_GE(server.connections(), 1);
            received = server.received();
        }
        EXPECT_FALSE(received.contains("REGISTER")) << received.left(200).toStdString();
        EXPECT_FALSE(received.contains("SIP/2.0")) << received.left(200).toStdString();
    }
}

// A TLS server that shows a chain of 100 certificates, and one that sends a 64 KB message once the
// handshake is done: the engine refuses or ignores them, reports the failure and ends normally.
TEST_F(EngineBadServerTest, AHugeChainOrAHugeMessageIsAFailureNotACrash)
{
    QTemporaryDir dir;
    ASSERT_TRUE(makeCertificates(dir.path()));
    const QString ca = dir.filePath(QStringLiteral("ca/ca.crt"));
    QFile caFile(ca);
    ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
    QFile chain(dir.filePath(QStringLiteral("chain.pem")));
    ASSERT_TRUE(chain.open(QIODevice::WriteOnly));
    chain.write(caFile.readAll().repeated(100));
    chain.close();
    const QByteArray hugeMessage =
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/TLS 127.0.0.1:9;branch=z9hG4bKx\r\nX-Filler: " +
        QByteArray(64 * 1024, 'x') + "\r\nContent-Length: 0\r\n\r\n";
    struct Case
    {
        const char* name;
        bool hugeChain;
        std::vector<int> codes;
    };
    for (const Case& test :
         {Case{"100 certificates",
               true,
               {VoipEngineListener::serverCertificateRefused, VoipEngineListener::secureConnectionFailed,
                408}},
          Case{"64 KB message", false, {VoipEngineListener::secureConnectionFailed, 408}}}) {
        SCOPED_TRACE(test.name);
        const quint16 port = freeUdpPort();
        QStringList arguments{QStringLiteral("s_server"),
                              QStringLiteral("-accept"),
                              QStringLiteral("127.0.0.1:%1").arg(port),
                              QStringLiteral("-cert"),
                              dir.filePath(QStringLiteral("server/server.crt")),
                              QStringLiteral("-key"),
                              dir.filePath(QStringLiteral("server/server.key"))};
        if (test.hugeChain)
            arguments << QStringLiteral("-cert_chain") << chain.fileName();
        TestProcess server(QStringLiteral("openssl"), arguments);
        ASSERT_TRUE(server.waitUntil([&] { return server.output().contains("ACCEPT"); }, 10s))
            << server.output().toStdString();
        // What the server reads goes to the first client once its handshake is done; the end of its
        // input then closes that connection.
        if (!test.hugeChain)
            server.writeInput(hugeMessage);
        RecordingListener events;
        auto engine = registering(events, port, ca);
        ASSERT_NO_FATAL_FAILURE(expectFailureAndNormalEnd(events, engine, test.codes));
    }
}
