/*
 * Runs HttpInet against real sockets on loopback addresses: HttpFake for plain and TLS answers, a
 * bare listening socket for silence, RawHttpCapture for the bytes of an upload. GET tests go
 * through readAll, which opens, sends and reads to the end and turns an exception into a last "!
 * message" element, so one list comparison covers both success and failure. TestPrompt answers the
 * certificate and password questions and records them. Routes are added before a server starts,
 * and a prompt must outlive the request because the options hold only a pointer to it.
 */
#include "account/HttpInet.h"

#include "account/HttpFake.h"
#include "account/HttpPrompt.h"
#include "account/RawHttpCapture.h"
#include "app/Exception.h"
#include "support/FailureOf.h"
#include "support/LogFixture.h"
#include "support/TestProcess.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

HttpInetOptions testOptions()
{
    HttpInetOptions options;
    // This text comes back in the User-Agent header that the redirect test compares.
    options.systemDescription = QStringLiteral("Test OS 1.0 Build 7");
    // The connection includes the TLS handshake, which reads the system's whole trust store when
    // no CA file is given: on a loaded machine under a sanitizer that alone has taken over 3 s.
    options.connectTimeout = std::chrono::seconds(15);
    // Kept short because the test with a silent server has to wait it out, once for each of its
    // two requests.
    options.receiveTimeout = std::chrono::seconds(1);
    return options;
}

// Every line of a GET answer, or the failure that ended the reading (as the last element).
QStringList readAll(const QString& url, qsizetype size, HttpInetOptions options = testOptions())
{
    QStringList lines;
    try {
        // The object is created inside the try block, so a failure while opening, sending or
        // reading ends up in the same list, after the lines that were already read.
        HttpInet http(options);
        http.open(url);
        http.sendRequest(QStringLiteral("GET"));
        // An empty optional ends the answer, while a blank line is a value with no text. The loop
        // therefore goes on over blank lines.
        while (const auto line = http.getRespondLine(size))
            lines << QString::fromLatin1(*line);
    } catch (const Exception& e) {
        lines << QStringLiteral("! ") + e.message();
    }
    return lines;
}

// The kind of failure a GET of the URL ends with, up to the end of its answer; none: no failure.
std::optional<FailureKind> failureKindOf(const QString& url)
{
    try {
        HttpInet http(testOptions());
        http.open(url);
        http.sendRequest(QStringLiteral("GET"));
        // The answer is read to its end because some failures appear only there, such as a
        // connection cut in the middle of the body.
        while (http.getRespondLine(1024)) {
        }
    } catch (const Exception& e) {
        return e.kind();
    }
    return std::nullopt;
}

// Pre-answered questions, with a record of what was asked.
class TestPrompt : public HttpPrompt
{
public:
    // The default answers refuse: a certificate is turned down, and empty credentials mean that
    // the password dialog was cancelled.
    bool acceptCertificates = false;
    std::optional<Credentials> credentials;
    // Questions are appended and never cleared, so a test that makes two requests finds those of
    // both here, in order.
    QList<CertificateProblem> problems;
    // Both kinds of question write this field, so it tells the host of whichever came last.
    QString lastHost;
    QString lastFingerprint;
    QString lastSubject;
    QString lastRealm;
    int credentialQuestions = 0;

    bool askCertificate(CertificateProblem problem, const QString& host, const QString&,
                        const QString& subject, const QString& fingerprint) override
    {
        problems << problem;
        lastHost = host;
        lastFingerprint = fingerprint;
        lastSubject = subject;
        return acceptCertificates;
    }
    std::optional<Credentials> askCredentials(const QString& host, const QString& realm) override
    {
        ++credentialQuestions;
        lastHost = host;
        lastRealm = realm;
        return credentials;
    }
};

class HttpInetTest : public ::testing::Test
{
protected:
    // Each test gets its own server, not yet listening, so that it can add its routes first. The
    // destructor stops it after the test body is done.
    HttpFake fake;
};

TEST_F(HttpInetTest, LinesAreSplitAtLineFeedsOnly)
{
    struct Case
    {
        const char* name;
        QByteArray body;
        qsizetype size;
        QStringList expected;
    };
    // The size counts a line without its line feed: "abcd" fits into 4, "abcde" does not. A
    // carriage return is kept as part of the line. The body with a zero byte needs its length of 6
    // given, since a plain C string would end after "x"; the rest of that line is dropped and
    // reading goes on with "z".
    const QList<Case> cases = {
        {"crlf", QByteArray("OK\r\nnext\n"), 1024, {"OK\r", "next"}},
        {"last line without LF", QByteArray("a\nlast"), 1024, {"a", "last"}},
        {"empty body", QByteArray(), 1024, {}},
        {"empty lines", QByteArray("a\n\nb\n"), 1024, {"a", "", "b"}},
        {"exactly size", QByteArray("abcd\nx\n"), 4, {"abcd", "x"}},
        {"size plus one",
         QByteArray("abcde\n"),
         4,
         {"! HttpInetGetRespondLine - line buffer is overflowed, increase size"}},
        {"zero byte ends the text", QByteArray("x\0y\nz\n", 6), 1024, {"x", "z"}},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        // Each route keeps its own copy of the body, zero byte included, because it answers long
        // after this pass of the loop.
        const std::string body = cases[i].body.toStdString();
        fake.server().Get(
            "/case/" + std::to_string(i),
            [body](const httplib::Request&, httplib::Response& r) { r.set_content(body, "text/plain"); });
    }
    fake.start();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(readAll(fake.url() + QStringLiteral("/case/%1").arg(i), cases[i].size), cases[i].expected);
    }
}

TEST_F(HttpInetTest, OnlyStatus200IsSuccessAndRedirectsAreFollowed)
{
    // Written by the handler on a server thread and read only after readAll has received that
    // handler's answer.
    QString userAgent;
    // The body reads like a success, yet none of it may show up in the result.
    fake.server().Get("/broken", [](const httplib::Request&, httplib::Response& r) {
        r.status = 500;
        r.set_content("OK\n", "text/plain");
    });
    fake.server().Get("/old",
                      [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/new?x=1"); });
    fake.server().Get("/new", [&](const httplib::Request& q, httplib::Response& r) {
        userAgent = QString::fromStdString(q.get_header_value("User-Agent"));
        r.set_content("moved " + q.get_param_value("x") + "\n", "text/plain");
    });
    fake.server().Get("/gone",
                      [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/broken"); });
    fake.start();

    EXPECT_EQ(readAll(fake.url() + "/broken", 1024), QStringList{"! HTTP Status: 500 failed"});
    EXPECT_EQ(failureKindOf(fake.url() + "/broken"), FailureKind::Other) << "the service answered";
    // The "1" is the x parameter of the redirect target, so the query string has to survive the
    // redirect.
    EXPECT_EQ(readAll(fake.url() + "/old", 1024), QStringList{"moved 1"});
    EXPECT_EQ(userAgent, "KavrenHTTPClient Test OS 1.0 Build 7");
    // The status that counts is that of the last answer in the chain, not of the redirect.
    EXPECT_EQ(readAll(fake.url() + "/gone", 1024), QStringList{"! HTTP Status: 500 failed"});
}

// Over plain http a password is only ever sent by a scheme that does not send it itself; a server
// that offers Basic alone is not asked for one at all.
TEST_F(HttpInetTest, UnauthorizedAsksForCredentialsAndRetriesWithoutSendingThePasswordInClear)
{
    // Handlers run on the server's threads while the list is read by the test, so both sides take
    // this lock.
    std::mutex mutex;
    QStringList authorizations;
    const auto route = [&](const std::string& path, std::vector<std::string> challenges) {
        // The challenges are copied because the parameter is gone once route() returns; the mutex
        // and the list live until the end of the test and are used by reference.
        fake.server().Get(path, [&, challenges](const httplib::Request& q, httplib::Response& r) {
            const std::string authorization = q.get_header_value("Authorization");
            {
                const std::scoped_lock lock(mutex);
                if (!authorization.empty())
                    authorizations << QString::fromStdString(authorization);
            }
            // A Digest header that names the user is enough. Its computed response is not
            // verified, so the test covers the choice of scheme and not the calculation.
            if (authorization.starts_with("Digest ") &&
                authorization.find("username=\"user\"") != std::string::npos) {
                r.set_content("inside\n", "text/plain");
                return;
            }
            r.status = 401;
            // The headers are a multimap, so each challenge is sent as a header of its own.
            for (const std::string& challenge : challenges)
                r.headers.emplace("WWW-Authenticate", challenge);
        });
    };
    route("/basic", {"Basic realm=\"Kavren\""});
    // Both schemes are offered here, Basic first, so the client has to choose Digest whatever the
    // order.
    route("/digest", {"Basic realm=\"Kavren\"", "Digest realm=\"Kavren\", nonce=\"4b1d\", qop=\"auth\""});
    fake.start();

    TestPrompt prompt;
    HttpInetOptions options = testOptions();
    options.prompt = &prompt;
    prompt.credentials = HttpPrompt::Credentials{QStringLiteral("user"), QStringLiteral("heslo")};
    // Credentials are ready, but the 401 stands as the result and the counter stays at zero.
    EXPECT_EQ(readAll(fake.url() + "/basic", 1024, options), QStringList{"! HTTP Status: 401 failed"});
    EXPECT_EQ(prompt.credentialQuestions, 0);

    EXPECT_EQ(readAll(fake.url() + "/digest", 1024, options), QStringList{"inside"});
    EXPECT_EQ(prompt.credentialQuestions, 1);
    EXPECT_EQ(prompt.lastRealm, "Kavren");
    EXPECT_EQ(prompt.lastHost, "127.0.0.1");
    {
        const std::scoped_lock lock(mutex);
        ASSERT_FALSE(authorizations.isEmpty());
        for (const QString& sent : authorizations) {
            EXPECT_TRUE(sent.startsWith(u"Digest ")) << sent.toStdString();
            // The second text is the pair user:heslo as Basic would encode it, without the padding
            // at its end.
            EXPECT_FALSE(sent.contains(u"heslo") || sent.contains(u"dXNlcjpoZXNsbw")) << sent.toStdString();
        }
    }

    // With no credentials the prompt is still asked, and its empty answer gives the same message
    // as having no prompt at all.
    prompt.credentials.reset();
    EXPECT_EQ(readAll(fake.url() + "/digest", 1024, options),
              QStringList{"! Enter password dialog canceled"});
    EXPECT_EQ(readAll(fake.url() + "/digest", 1024), QStringList{"! Enter password dialog canceled"})
        << "without a prompt the request is refused";
}

TEST_F(HttpInetTest, TransportFailuresCarryLibcurlCodes)
{
    fake.server().Get("/cut", [](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("line1\nline2\npart", 16);
            return false; // the connection closes with 84 bytes still promised
        });
    });
    fake.start();

    // The unfinished "part" is not returned: a last line without a line feed counts only when the
    // body is complete. Code 18 is libcurl's partial transfer, and 7 below its failure to connect.
    EXPECT_EQ(readAll(fake.url() + "/cut", 1024),
              (QStringList{"line1", "line2", "! InternetReadFile error, le: 18"}));
    const ClosedPort closed;
    EXPECT_EQ(readAll(QStringLiteral("http://127.0.0.1:%1/").arg(closed.port()), 1024),
              QStringList{"! HttpSendRequest failed, le: 7"});
    // Three addresses that are refused before anything is sent: a scheme other than HTTP, text
    // that is no URL, and a path of 300 characters. Only the start of the message is compared,
    // which leaves the code after it open.
    for (const QString& url : {QStringLiteral("ftp://127.0.0.1/x"), QStringLiteral("just words"),
                               QStringLiteral("http://127.0.0.1/") + QString(300, u'a')}) {
        SCOPED_TRACE(url.toStdString());
        const QStringList result = readAll(url, 1024);
        // The size is asserted before the first element is used.
        ASSERT_EQ(result.size(), 1);
        EXPECT_TRUE(result[0].startsWith("! InternetCrackUrl error, le: ")) << result[0].toStdString();
    }

    // Only a request that found no one to answer it may succeed by itself later: nobody on the
    // port, or a name that does not resolve (refused or timed out while resolving, as the
    // machine's resolver has it). An answer cut short, or an address that cannot be used, is not.
    EXPECT_EQ(failureKindOf(QStringLiteral("http://127.0.0.1:%1/").arg(closed.port())),
              FailureKind::Unreachable);
    // The top-level domain .invalid is reserved and never resolves.
    EXPECT_EQ(failureKindOf(QStringLiteral("http://kavren-no-such-host.invalid/")), FailureKind::Unreachable);
    EXPECT_EQ(failureKindOf(fake.url() + "/cut"), FailureKind::Other);
    EXPECT_EQ(failureKindOf(QStringLiteral("ftp://127.0.0.1/x")), FailureKind::Other);
}

TEST_F(HttpInetTest, ServerThatNeverAnswersTimesOut)
{
    // A socket that listens but never accepts: the kernel completes the connection, nobody reads.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname then reads it back
    // for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    const auto start = std::chrono::steady_clock::now();
    const QStringList result =
        readAll(QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port)), 1024);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Code 28 is libcurl's timeout.
    EXPECT_EQ(result, QStringList{"! HttpSendRequest failed, le: 28"});
    // Ten seconds lie between the receive timeout of 1 s and the connect timeout of 15 s, so
    // passing shows that the shorter one ended the wait.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(failureKindOf(QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port))),
              FailureKind::Unreachable)
        << "no answer came in time";
    ::close(listener);
}

TEST_F(HttpInetTest, BodyOverTheLimitIsRefused)
{
    // Exactly 1048576 bytes are accepted and one more is refused, which pins the limit from both
    // sides.
    const std::string limit(1024 * 1024, 'x');
    fake.server().Get(
        "/limit", [&](const httplib::Request&, httplib::Response& r) { r.set_content(limit, "text/plain"); });
    fake.server().Get("/over", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(limit + "y", "text/plain");
    });
    fake.start();

    HttpInetOptions options = testOptions();
    // The whole body is one line, so the line size has to be as large as the body. value(0) gives
    // an empty string when nothing was read, and the check then fails instead of indexing an empty
    // list.
    EXPECT_EQ(readAll(fake.url() + "/limit", 1024 * 1024, options).value(0).size(), 1024 * 1024);
    // This line is also one byte too long for its buffer, but the limit on the body is the one
    // reported.
    EXPECT_EQ(readAll(fake.url() + "/over", 1024 * 1024, options),
              QStringList{"! HttpInetGetRespondLine - response body is larger than 1048576 bytes"});
}

// --- HTTPS ---

class HttpsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Needs the openssl program on the search path. It runs inside the temporary folder, so
    // callers pass bare file names.
    void openssl(const QStringList& args)
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), args);
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    // A certificate for subjectAltName, self-signed or signed by the test authority.
    void makeCertificate(const QString& name, const QString& altName, bool byAuthority)
    {
        // "-nodes" leaves the key unencrypted, so the test server can load it without a
        // passphrase.
        const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        if (!byAuthority) {
            openssl(QStringList{"req", "-x509"} + key +
                    QStringList{"-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj",
                                "/CN=Kavren Test", "-addext", "subjectAltName=" + altName});
            return;
        }
        // The authority is created with the first certificate that needs it and reused within the
        // test. A client trusts it only when caFile names ca.pem.
        if (!QFile::exists(dir.filePath("ca.pem")))
            openssl(QStringList{"req", "-x509"} + key +
                    QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                "/CN=Kavren Test CA"});
        // Signing by the authority takes two steps: a request with a new key, then the certificate
        // made from it.
        openssl(QStringList{"req"} + key +
                QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name});
        // The alternative name goes through an extension file because "x509 -req" does not take
        // extensions over from the request by itself.
        QFile ext(dir.filePath(name + ".ext"));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write(("subjectAltName=" + altName + "\n").toUtf8());
        ext.close();
        openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"});
    }
    QString fingerprintOf(const QString& name)
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"),
                {"x509", "-noout", "-fingerprint", "-sha256", "-in", name + ".pem"});
        p.waitForFinished(10000);
        // The tool prints a label, "=" and the fingerprint. Only the part after "=" is kept, so
        // the prompt has to show the same form, colons and capitals included.
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed().section(u'=', 1);
    }
    QString path(const QString& file) const { return dir.filePath(file); }

    QTemporaryDir dir;
};

// Adds the route and starts the server, so a test with further routes has to add them before this
// call.
void serveSecret(HttpFake& fake, const char* address = "127.0.0.1")
{
    fake.server().Get(
        "/", [](const httplib::Request&, httplib::Response& r) { r.set_content("secure\n", "text/plain"); });
    fake.start(address);
}

TEST_F(HttpsTest, UnknownIssuerIsAskedAndAcceptedForThatRequestOnly)
{
    // The alternative name matches the address, which leaves the unknown issuer as the only
    // problem.
    makeCertificate(QStringLiteral("self"), QStringLiteral("IP:127.0.0.1"), false);
    HttpFake fake(path("self.pem"), path("self.key"));
    serveSecret(fake);

    TestPrompt prompt;
    HttpInetOptions options = testOptions();
    options.prompt = &prompt;
    EXPECT_EQ(readAll(fake.url(), 1024, options), QStringList{"! Unknown CA - cancel"});
    ASSERT_EQ(prompt.problems.size(), 1);
    EXPECT_EQ(prompt.problems[0], HttpPrompt::CertificateProblem::UnknownIssuer);
    EXPECT_EQ(prompt.lastFingerprint, fingerprintOf("self"));
    EXPECT_TRUE(prompt.lastSubject.contains("Kavren Test")) << prompt.lastSubject.toStdString();

    prompt.acceptCertificates = true;
    EXPECT_EQ(readAll(fake.url(), 1024, options), QStringList{"secure"});
    EXPECT_EQ(prompt.problems.size(), 2) << "the next request asks again";
    EXPECT_EQ(readAll(fake.url(), 1024), QStringList{"! Unknown CA - cancel"}) << "no prompt: refused";
}

TEST_F(HttpsTest, NameMismatchIsAskedSeparately)
{
    makeCertificate(QStringLiteral("other"), QStringLiteral("DNS:other.example"), true);
    HttpFake fake(path("other.pem"), path("other.key"));
    serveSecret(fake);

    TestPrompt prompt;
    HttpInetOptions options = testOptions();
    options.prompt = &prompt;
    options.caFile = path("ca.pem");
    EXPECT_EQ(readAll(fake.url(), 1024, options), QStringList{"! SEC_CERT_ON_INVALID cancel"});
    prompt.acceptCertificates = true;
    EXPECT_EQ(readAll(fake.url(), 1024, options), QStringList{"secure"});
    // One question comes from the refused request and one from the accepted request.
    EXPECT_EQ(prompt.problems, (QList{HttpPrompt::CertificateProblem::NameMismatch,
                                      HttpPrompt::CertificateProblem::NameMismatch}));
}

TEST_F(HttpsTest, SelfSignedForAnotherNameAsksBothQuestionsInTurn)
{
    makeCertificate(QStringLiteral("both"), QStringLiteral("DNS:other.example"), false);
    HttpFake fake(path("both.pem"), path("both.key"));
    serveSecret(fake);

    TestPrompt prompt;
    prompt.acceptCertificates = true;
    HttpInetOptions options = testOptions();
    options.prompt = &prompt;
    // A single request raises both questions, the issuer first and the name second, and succeeds
    // only after both are accepted.
    EXPECT_EQ(readAll(fake.url(), 1024, options), QStringList{"secure"});
    EXPECT_EQ(prompt.problems, (QList{HttpPrompt::CertificateProblem::UnknownIssuer,
                                      HttpPrompt::CertificateProblem::NameMismatch}));
}

// Basic sends the password itself: over TLS that is allowed.
TEST_F(HttpsTest, BasicCredentialsGoOverTls)
{
    // The certificate has the right name and a known issuer, so credentials are the only thing
    // left to ask for.
    makeCertificate(QStringLiteral("server"), QStringLiteral("IP:127.0.0.1"), true);
    HttpFake fake(path("server.pem"), path("server.key"));
    fake.server().Get("/secret", [](const httplib::Request& q, httplib::Response& r) {
        // "user:heslo" in Basic form.
        if (q.get_header_value("Authorization") == "Basic dXNlcjpoZXNsbw==") {
            r.set_content("inside\n", "text/plain");
            return;
        }
        r.status = 401;
        r.set_header("WWW-Authenticate", "Basic realm=\"Kavren\"");
    });
    fake.start();

    TestPrompt prompt;
    prompt.credentials = HttpPrompt::Credentials{QStringLiteral("user"), QStringLiteral("heslo")};
    HttpInetOptions options = testOptions();
    options.prompt = &prompt;
    options.caFile = path("ca.pem");
    EXPECT_EQ(readAll(fake.url() + "/secret", 1024, options), QStringList{"inside"});
    EXPECT_EQ(prompt.credentialQuestions, 1);
    EXPECT_EQ(prompt.lastRealm, "Kavren");
}

// The service redirects to another server whose certificate cannot be trusted: the question names
// that server and shows its certificate, and the accepted certificate is the one met on the retry.
TEST_F(HttpsTest, AfterARedirectTheQuestionIsAboutTheServerContacted)
{
    // The other server is another loopback address: no name to resolve.
    makeCertificate(QStringLiteral("target"), QStringLiteral("IP:127.0.0.2"), false);
    HttpFake target(path("target.pem"), path("target.key"));
    serveSecret(target, "127.0.0.2");
    HttpFake start;
    // The target must already be running at this point, since its port is known only after
    // start().
    const std::string targetUrl = target.url().toStdString() + "/";
    start.server().Get(
        "/", [targetUrl](const httplib::Request&, httplib::Response& r) { r.set_redirect(targetUrl); });
    start.start();

    TestPrompt prompt;
    HttpInetOptions options = testOptions();
    options.prompt = &prompt;
    EXPECT_EQ(readAll(start.url() + "/", 1024, options), QStringList{"! Unknown CA - cancel"});
    EXPECT_EQ(prompt.lastHost, "127.0.0.2");
    EXPECT_EQ(prompt.lastFingerprint, fingerprintOf("target"));

    prompt.acceptCertificates = true;
    EXPECT_EQ(readAll(start.url() + "/", 1024, options), QStringList{"secure"});
    // One question for each of the two requests, both about the target.
    EXPECT_EQ(prompt.problems, (QList{HttpPrompt::CertificateProblem::UnknownIssuer,
                                      HttpPrompt::CertificateProblem::UnknownIssuer}));
    EXPECT_EQ(prompt.lastHost, "127.0.0.2");
}

// --- Multipart upload ---

class MultipartTest : public LogFixture
{
protected:
    // Sends the fields and the log as the problem report does; the failure, if any.
    QString post(const QList<QPair<QString, QString>>& fields)
    {
        HttpInet http(testOptions());
        return failureOf([&] {
            http.open(QStringLiteral("http://127.0.0.1:%1").arg(server->port()));
            for (const auto& [name, value] : fields)
                http.addFormField(name, value);
            // Logging is paused so that the bytes saved in sentLog are the ones uploaded; a line
            // written in between would make the two differ.
            logPause();
            // There is no stream when the log is closed, and then there is nothing to rewind.
            if (std::FILE* log = logStream())
                std::fseek(log, 0, SEEK_SET);
            sentLog = logBytes();
            try {
                http.postMultipart("log");
                // The answer is read to its end because a bad status is reported by reading.
                while (http.getRespondLine(4096)) {
                }
            } catch (...) {
                // Logging has to resume on the failing path too. The exception is thrown on so
                // that failureOf can return its message.
                logResume();
                throw;
            }
            logResume();
        });
    }

    QByteArray expectedBody(const QByteArray& boundary, const QList<QPair<QString, QString>>& fields) const
    {
        QByteArray body;
        for (const auto& [name, value] : fields)
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8() +
                    "\"\r\n\r\n" + value.toUtf8() + "\r\n";
        // The closing delimiter follows the log directly, with no line break added: a log that is
        // not empty already ends its last line with one.
        body += "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"log\"; filename=\"pjsip.log\"\r\nContent-Type: "
                "text/plain\r\n\r\n" +
                sentLog + "--" + boundary + "--\r\n";
        return body;
    }

    // Created by each test with the status it should answer, and needed before post(), which asks
    // for its port.
    std::optional<RawHttpCapture> server;
    QByteArray sentLog;
};

TEST_F(MultipartTest, BodyIsExactlyTheFieldsTheLogAndTheClosingDelimiter)
{
    server.emplace(200);
    for (int i = 0; i < 300; ++i) // more than one 4096-byte chunk
        logInfo(u"line %d of the log with some text to fill it", i);
    const QList<QPair<QString, QString>> fields = {{"auth", "-4242"},
                                                   {"action", "log"},
                                                   {"message", QStringLiteral("Příliš žluťoučký kůň")},
                                                   {"os", "Test OS"},
                                                   {"verze", "1.2.25"}};
    EXPECT_EQ(post(fields), "<no exception>");
    const QList<RawHttpCapture::Request> received = server->requests();
    ASSERT_EQ(received.size(), 1);
    const RawHttpCapture::Request& request = received[0];
    EXPECT_TRUE(request.head.startsWith("POST / HTTP/1.1\r\n")) << request.head.toStdString();

    // A negative tick adds its own minus sign after the 27 hyphens, which the optional hyphen in
    // the pattern allows for.
    const QRegularExpression type(QStringLiteral("^multipart/form-data; boundary=(-{27}-?\\d+)$"));
    const auto match = type.match(QString::fromLatin1(request.header("Content-Type")));
    ASSERT_TRUE(match.hasMatch()) << request.head.toStdString();
    const QByteArray boundary = match.captured(1).toLatin1();
    EXPECT_GT(sentLog.size(), 4096);
    EXPECT_EQ(request.body, expectedBody(boundary, fields));
    // The length has to count bytes: the accented letters in the message take two each in UTF-8.
    EXPECT_EQ(request.header("Content-Length").toLongLong(), request.body.size());
    // For larger uploads libcurl may add an Expect header by itself and wait for the server's
    // consent; the request must not carry one.
    EXPECT_TRUE(request.header("Expect").isEmpty());

    // Lines written after the upload land at the end of the log.
    logInfo(u"after the upload");
    const QByteArray log = logBytes();
    EXPECT_TRUE(log.startsWith(sentLog));
    EXPECT_TRUE(log.endsWith("after the upload\r\n"));
}

TEST_F(MultipartTest, WithoutLogTheFilePartIsEmpty)
{
    server.emplace(200);
    logClose();
    const QList<QPair<QString, QString>> fields = {{"message", ""}};
    EXPECT_EQ(post(fields), "<no exception>");
    ASSERT_EQ(server->requests().size(), 1);
    const RawHttpCapture::Request request = server->requests()[0];
    const QByteArray contentType = request.header("Content-Type");
    // The boundary is everything after the first "=" of the header.
    const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
    EXPECT_EQ(request.body, expectedBody(boundary, fields));
}

TEST_F(MultipartTest, StatusIsCheckedByTheFirstRead)
{
    server.emplace(500);
    EXPECT_EQ(post({}), "Not valid status of respond, status: 500");
    // A failed status must not cause the upload to be sent again.
    EXPECT_EQ(server->requests().size(), 1);
}

TEST(HttpInetBoundary, IsTwentySevenHyphensAndTheSignedTick)
{
    // For -5 the minus sign joins the 27 hyphens, so 28 of them stand before the digit; 123456 has
    // exactly 27.
    EXPECT_EQ(HttpInet::multipartBoundary(-5), "----------------------------5");
    EXPECT_EQ(HttpInet::multipartBoundary(123456), "---------------------------123456");
}

} // namespace
