// The simulator's SIP server over TLS and TCP, as a client that checks certificates meets it
// (openssl s_client): the certificate of each kind passes or fails the check as a client must
// judge it, and a REGISTER over TLS or TCP gets the server's answer.

#include "support/KamailioServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUdpSocket>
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

// The Authorization (or Proxy-Authorization) header that answers the digest challenge of
// `challenge` (a 401 or 407) for `method` and `uri`.
QByteArray digestAnswer(const QByteArray& challenge, const char* user, const char* password,
                        const char* method, const QString& uri)
{
    const auto field = [&](const char* name) {
        const QRegularExpression pattern(QStringLiteral("%1=\"([^\"]*)\"").arg(QLatin1String(name)));
        return pattern.match(QString::fromUtf8(challenge)).captured(1).toUtf8();
    };
    const auto md5 = [](const QByteArray& text) {
        return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
    };
    const QByteArray realm = field("realm");
    const QByteArray nonce = field("nonce");
    const QByteArray response = md5(md5(QByteArray(user) + ':' + realm + ':' + password) + ':' + nonce + ':' +
                                    md5(QByteArray(method) + ':' + uri.toUtf8()));
    const QByteArray header = challenge.startsWith("SIP/2.0 407") ? "Proxy-Authorization" : "Authorization";
    return header + ": Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
           "\", uri=\"" + uri.toUtf8() + "\", response=\"" + response + "\", algorithm=MD5\r\n";
}

// Reads from `socket` until a whole SIP message head has arrived (or nothing more comes).
QByteArray readMessage(QAbstractSocket& socket)
{
    QByteArray message;
    while (!message.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        message += socket.readAll();
    return message;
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

// A phone registered over TLS names its listening port in its Contact, where it takes no
// connection from the server: a call to it comes over the connection it registered on.
TEST(SipServerTlsTest, APhoneRegisteredOverTlsIsCalledOverItsConnection)
{
    KamailioServer server({{QStringLiteral("alice"), QStringLiteral("alice-pw")},
                           {QStringLiteral("bob"), QStringLiteral("bob-pw")}});
    ASSERT_TRUE(server.isReady()) << server.output().toStdString();

    QSslSocket phone;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(server.caFile()));
    phone.setSslConfiguration(configuration);
    phone.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.tlsPort());
    ASSERT_TRUE(phone.waitForEncrypted(5000)) << phone.errorString().toStdString();
    const QString registrar = QStringLiteral("sip:127.0.0.1:%1").arg(server.tlsPort());
    const auto registerRequest = [&](int sequence, const QByteArray& authorization) {
        return QStringLiteral("REGISTER %1 SIP/2.0\r\n"
                              "Via: SIP/2.0/TLS 127.0.0.1:9;branch=z9hG4bKphone%2;rport\r\n"
                              "Max-Forwards: 70\r\n"
                              "From: <sip:alice@127.0.0.1>;tag=phone\r\n"
                              "To: <sip:alice@127.0.0.1>\r\n"
                              "Call-ID: phone@127.0.0.1\r\n"
                              "CSeq: %2 REGISTER\r\n"
                              "Contact: <sip:alice@127.0.0.1:9;transport=tls>\r\n")
                   .arg(registrar)
                   .arg(sequence)
                   .toUtf8() +
               authorization + "Expires: 600\r\nContent-Length: 0\r\n\r\n";
    };
    phone.write(registerRequest(1, {}));
    const QByteArray challenge = readMessage(phone);
    ASSERT_TRUE(challenge.startsWith("SIP/2.0 401")) << challenge.toStdString();
    phone.write(registerRequest(2, digestAnswer(challenge, "alice", "alice-pw", "REGISTER", registrar)));
    const QByteArray registered = readMessage(phone);
    ASSERT_TRUE(registered.startsWith("SIP/2.0 200")) << registered.toStdString();

    // bob calls alice over UDP.
    QUdpSocket caller;
    ASSERT_TRUE(caller.bind(QHostAddress::LocalHost, 0));
    const QString alice = QStringLiteral("sip:alice@127.0.0.1:%1").arg(server.port());
    const auto invite = [&](const QByteArray& authorization) {
        return QStringLiteral("INVITE %1 SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bKbob%3;rport\r\n"
                              "Max-Forwards: 70\r\n"
                              "From: <sip:bob@127.0.0.1>;tag=bob\r\n"
                              "To: <%1>\r\n"
                              "Call-ID: bob@127.0.0.1\r\n"
                              "CSeq: %3 INVITE\r\n"
                              "Contact: <sip:bob@127.0.0.1:%2>\r\n")
                   .arg(alice)
                   .arg(caller.localPort())
                   .arg(authorization.isEmpty() ? 1 : 2)
                   .toUtf8() +
               authorization + "Content-Length: 0\r\n\r\n";
    };
    caller.writeDatagram(invite({}), QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(caller.waitForReadyRead(5000));
    const QByteArray proxyChallenge = caller.receiveDatagram().data();
    ASSERT_TRUE(proxyChallenge.startsWith("SIP/2.0 407")) << proxyChallenge.toStdString();
    caller.writeDatagram(invite(digestAnswer(proxyChallenge, "bob", "bob-pw", "INVITE", alice)),
                         QHostAddress::LocalHost, server.port());

    const QByteArray call = readMessage(phone);
    EXPECT_TRUE(call.startsWith("INVITE sip:alice@127.0.0.1:9;transport=tls SIP/2.0")) << call.toStdString();
}
