// The simulator's SIP server over TLS and TCP, as a client that checks certificates meets it
// (openssl s_client): the certificate of each kind passes or fails the check as a client must
// judge it, and a REGISTER over TLS or TCP gets the server's answer.

#include "support/KamailioServer.h"

#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

QByteArray registerRequest(quint16 port, const char* transport)
{
    return QStringLiteral("REGISTER sip:127.0.0.1:%1 SIP/2.0\r\n"
                          "Via: SIP/2.0/%2 127.0.0.1:9;branch=z9hG4bKtls1;rport\r\n"
                          "Max-Forwards: 70\r\n"
                          "From: <sip:alice@127.0.0.1:%1>;tag=1\r\n"
                          "To: <sip:alice@127.0.0.1:%1>\r\n"
                          "Call-ID: register-%2@127.0.0.1\r\n"
                          "CSeq: 1 REGISTER\r\n"
                          "Contact: <sip:alice@127.0.0.1:9>\r\n"
                          "Expires: 60\r\n"
                          "Content-Length: 0\r\n\r\n")
        .arg(port)
        .arg(QLatin1String(transport))
        .toUtf8();
}

struct TlsResult
{
    bool verified = false;
    QByteArray output; // the client's report and what the server answered
};

// A TLS connection that checks the server's certificate against `caFile` and the name 127.0.0.1
// (as an IP address), sends `request` and reads the answer.
TlsResult connectTls(quint16 port, const QString& caFile, const QByteArray& request)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_client"), QStringLiteral("-connect"),
                  QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-CAfile"), caFile,
                  QStringLiteral("-verify_ip"), QStringLiteral("127.0.0.1"),
                  QStringLiteral("-verify_return_error"), QStringLiteral("-quiet")});
    client.write(request);
    TlsResult result;
    // The client ends by itself when the handshake fails; else it stays until the server closes
    // the connection, and is ended once the answer is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline &&
           !result.output.contains("\r\n\r\n")) {
        client.waitForReadyRead(100);
        result.output += client.readAll();
    }
    client.kill();
    client.waitForFinished(5000);
    result.output += client.readAll();
    result.verified = !result.output.contains("verify error") && result.output.contains("SIP/2.0 ");
    return result;
}

} // namespace

TEST(SipServerTlsTest, EachServerCertificateMeetsTheClientsCheckAsItsKindSays)
{
    struct Case
    {
        KamailioServer::Certificate certificate;
        const char* refusal; // what the client reports, or null for a certificate it accepts
    };
    using Certificate = KamailioServer::Certificate;
    for (const Case& test :
         {Case{Certificate::Valid, nullptr}, Case{Certificate::OtherName, "IP address mismatch"},
          Case{Certificate::Expired, "certificate has expired"},
          Case{Certificate::UnknownCa, "unable to get local issuer certificate"}}) {
        SCOPED_TRACE(static_cast<int>(test.certificate));
        KamailioServer::Options options;
        options.certificate = test.certificate;
        KamailioServer server({{QStringLiteral("alice"), QStringLiteral("alice-pw")}}, options);
        ASSERT_TRUE(server.isReady()) << server.output().toStdString();
        const TlsResult tls =
            connectTls(server.tlsPort(), server.caFile(), registerRequest(server.tlsPort(), "TLS"));
        if (test.refusal) {
            EXPECT_FALSE(tls.verified) << tls.output.toStdString();
            EXPECT_TRUE(tls.output.contains(test.refusal)) << tls.output.toStdString();
            EXPECT_FALSE(tls.output.contains("SIP/2.0 ")) << tls.output.toStdString();
        } else {
            EXPECT_TRUE(tls.verified) << tls.output.toStdString();
            // The server challenges the unauthenticated REGISTER, over the same connection.
            EXPECT_TRUE(tls.output.contains("SIP/2.0 401 Unauthorized")) << tls.output.toStdString();
        }
    }
}

TEST(SipServerTlsTest, TcpIsServedOnTheSipPortAndTheCaOutlivesARestart)
{
    KamailioServer server({{QStringLiteral("alice"), QStringLiteral("alice-pw")}});
    ASSERT_TRUE(server.isReady()) << server.output().toStdString();

    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(tcp.waitForConnected(5000));
    tcp.write(registerRequest(server.port(), "TCP"));
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && tcp.waitForReadyRead(5000))
        answer += tcp.readAll();
    EXPECT_TRUE(answer.startsWith("SIP/2.0 401 Unauthorized")) << answer.toStdString();

    // A client that trusts the CA goes on trusting the restarted server (a new certificate, the
    // same CA).
    QFile ca(server.caFile());
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    const QByteArray before = ca.readAll();
    ca.close();
    ASSERT_TRUE(server.restart()) << server.output().toStdString();
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    EXPECT_EQ(ca.readAll(), before);
    EXPECT_TRUE(
        connectTls(server.tlsPort(), server.caFile(), registerRequest(server.tlsPort(), "TLS")).verified);
}
