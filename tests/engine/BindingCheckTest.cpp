// The check of the registration's binding against a registrar played by the test: what each answer
// leads to, the credentials it gives, and that nothing it hears makes it ask more than once a
// period.

#include "engine/BindingCheck.h"

#include "support/LogFixture.h"

#include <QCryptographicHash>
#include <arpa/inet.h>
#include <array>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A registrar on 127.0.0.1 that the test reads and answers by hand.
class FakeRegistrar
{
public:
    FakeRegistrar()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~FakeRegistrar() { ::close(m_socket); }
    FakeRegistrar(const FakeRegistrar&) = delete;
    FakeRegistrar& operator=(const FakeRegistrar&) = delete;

    QByteArray domain() const { return "127.0.0.1:" + QByteArray::number(m_port); }

    // The next request, or empty.
    QByteArray receive()
    {
        std::array<char, 4096> buffer{};
        socklen_t size = sizeof m_peer;
        const ssize_t got = ::recvfrom(m_socket, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&m_peer), &size);
        return got > 0 ? QByteArray(buffer.data(), got) : QByteArray();
    }
    // Answers the last request with `statusLine` and `extra` header lines, copying its Via, From,
    // To, Call-ID and CSeq.
    void answer(const QByteArray& request, const QByteArray& statusLine, const QByteArray& extra = {})
    {
        QByteArray text = statusLine + "\r\n";
        for (const QByteArray& line : request.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"})
                if (trimmed.startsWith(name))
                    text += trimmed + "\r\n";
        }
        text += extra + "Content-Length: 0\r\n\r\n";
        ::sendto(m_socket, text.constData(), static_cast<size_t>(text.size()), 0,
                 reinterpret_cast<const sockaddr*>(&m_peer), sizeof m_peer);
    }

private:
    int m_socket = -1;
    quint16 m_port = 0;
    sockaddr_in m_peer{};
};

QByteArray headerOf(const QByteArray& message, const QByteArray& name)
{
    for (const QByteArray& line : message.split('\n'))
        if (line.startsWith(name + ":"))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

QByteArray md5Hex(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

} // namespace

class BindingCheckTest : public LogFixture
{
protected:
    static constexpr std::chrono::milliseconds period{100};
    // Long beside the period: a busy machine's late tick is no lost answer.
    static constexpr std::chrono::milliseconds answerWait{1000};

    BindingCheck::Account account() const { return {registrar.domain(), "alice", "alice-pw", "kavren"}; }

    // Ticks the check as the engine thread does until `done` or the limit; the outcomes it gave.
    std::vector<BindingCheck::Outcome> run(BindingCheck& check, const std::function<bool()>& done,
                                           std::chrono::milliseconds limit = 3s)
    {
        std::vector<BindingCheck::Outcome> outcomes;
        const auto deadline = BindingCheck::Clock::now() + limit;
        while (!done() && BindingCheck::Clock::now() < deadline) {
            const auto outcome = check.tick(BindingCheck::Clock::now());
            if (outcome != BindingCheck::Outcome::Nothing)
                outcomes.push_back(outcome);
            std::this_thread::sleep_for(5ms);
        }
        return outcomes;
    }

    // The next request of the check, ticking it meanwhile.
    QByteArray nextRequest(BindingCheck& check)
    {
        QByteArray request;
        run(check, [&] { return !(request = registrar.receive()).isEmpty(); });
        return request;
    }

    std::unique_ptr<BindingCheck> started()
    {
        auto check = std::make_unique<BindingCheck>(BindingCheck::Timing{period, answerWait});
        check->setAccount(account());
        check->setActive(true, BindingCheck::Clock::now());
        return check;
    }

    FakeRegistrar registrar;
};

TEST_F(BindingCheckTest, AsksForTheOwnAddressAndAnswersTheProxysChallenge)
{
    const std::unique_ptr<BindingCheck> owned = started();
    BindingCheck& check = *owned;
    const QByteArray first = nextRequest(check);
    ASSERT_FALSE(first.isEmpty());
    const QByteArray own = "sip:alice@" + registrar.domain();
    EXPECT_TRUE(first.startsWith("OPTIONS " + own + " SIP/2.0\r\n")) << first.constData();
    EXPECT_EQ(headerOf(first, "To"), "<" + own + ">");
    EXPECT_EQ(headerOf(first, "User-Agent"), "Kavren.exe");
    EXPECT_TRUE(headerOf(first, "Proxy-Authorization").isEmpty());

    registrar.answer(first, "SIP/2.0 407 Proxy Authentication Required",
                     "Proxy-Authenticate: Digest realm=\"kavren\", nonce=\"abc123\", qop=\"auth\", "
                     "opaque=\"xyz\"\r\n");
    const QByteArray second = nextRequest(check);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(headerOf(second, "Call-ID"), headerOf(first, "Call-ID"));
    EXPECT_EQ(headerOf(second, "CSeq"), "2 OPTIONS");
    const QByteArray credentials = headerOf(second, "Proxy-Authorization");
    const qsizetype cnonceAt = credentials.indexOf("cnonce=\"") + 8;
    const QByteArray cnonce = credentials.mid(cnonceAt, credentials.indexOf('"', cnonceAt) - cnonceAt);
    const QByteArray expected = md5Hex(md5Hex("alice:kavren:alice-pw") + ":abc123:00000001:" + cnonce +
                                       ":auth:" + md5Hex("OPTIONS:" + own));
    EXPECT_TRUE(credentials.contains("response=\"" + expected + "\"")) << credentials.constData();
    EXPECT_TRUE(credentials.contains("opaque=\"xyz\""));
    EXPECT_TRUE(credentials.contains("uri=\"" + own + "\""));

    // Relayed to the phone, which answers: the binding holds.
    registrar.answer(second, "SIP/2.0 200 OK");
    EXPECT_TRUE(run(check, [&] { return !check.isAwaitingAnswer(); }).empty());
    EXPECT_TRUE(logBytes().contains("The check of the registration was answered: the registration holds"));
}

// What each answer leads to. Lost bindings are found; anything else is one log line, and the
// check asks again only a period later.
TEST_F(BindingCheckTest, AnswersLeadToARegistrationOrToOneLineInTheLog)
{
    const struct
    {
        const char* statusLine; // empty: no answer
        const char* headers;
        bool lost;
        const char* logged;
    } cases[] = {
        {"SIP/2.0 404 Not Found", "", true, "has lost the registration (404 Not Found)"},
        {"SIP/2.0 480 Temporarily Unavailable", "", true, "has lost the registration (480 Temporarily"},
        {"SIP/2.0 200 Ok", "", false, "was answered: the registration holds"},
        // A proxy that answers the request itself instead of relaying it to the phone.
        {"SIP/2.0 200 OK", "Server: kamailio (5.6.3 (x86_64/linux))\r\n", false,
         "was answered by the proxy itself (kamailio (5.6.3 (x86_64/linux))), which tells nothing"},
        {"SIP/2.0 400 Bad Request", "", false, "was answered 400 Bad Request, which tells nothing"},
        {"SIP/2.0 405 Method Not Allowed", "", false, "was answered 405 Method Not Allowed"},
        {"SIP/2.0 500 Server Internal Error", "", false, "was answered 500 Server Internal Error"},
        {"SIP/2.0 401 Unauthorized", "", false, "was asked for credentials it cannot give (401"},
        {"", "", false, "got no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusLine);
        const std::unique_ptr<BindingCheck> owned = started();
        BindingCheck& check = *owned;
        const auto start = BindingCheck::Clock::now();
        const qsizetype logBefore = logBytes().size();
        int requests = 0;
        std::vector<BindingCheck::Outcome> outcomes;
        // Ten periods, or two and a half answer waits: every request the check sends is answered
        // alike.
        const std::chrono::milliseconds window = *c.statusLine ? 10 * period : answerWait * 5 / 2;
        while (BindingCheck::Clock::now() - start < window) {
            const auto outcome = check.tick(BindingCheck::Clock::now());
            if (outcome != BindingCheck::Outcome::Nothing)
                outcomes.push_back(outcome);
            if (const QByteArray request = registrar.receive(); !request.isEmpty()) {
                ++requests;
                if (*c.statusLine)
                    registrar.answer(request, c.statusLine, c.headers);
            }
            std::this_thread::sleep_for(5ms);
        }
        const QByteArray logged = logBytes().mid(logBefore);
        EXPECT_EQ(outcomes.empty(), !c.lost);
        EXPECT_TRUE(logged.contains(c.logged)) << logged.constData();
        if (c.lost)
            continue;
        // One line for the same outcome over and over.
        EXPECT_EQ(logged.count(c.logged), 1) << logged.constData();
        // At most one check a period; one without an answer is sent again (0.5 s later) until it
        // gives up, and the next follows.
        EXPECT_LE(requests, *c.statusLine ? window / period + 1 : 2 * (window / answerWait + 1));
        EXPECT_GE(requests, 2);
    }
}

// A challenge for another realm is not answered: the credentials are the account's realm's only.
TEST_F(BindingCheckTest, GivesNoCredentialsToAnotherRealmOrScheme)
{
    const BindingCheck::Account own = account();
    EXPECT_TRUE(BindingCheck::authorization(own, 407, "Digest realm=\"other\", nonce=\"n\"", "c").isEmpty());
    EXPECT_TRUE(BindingCheck::authorization(own, 401, "Basic realm=\"kavren\"", "c").isEmpty());
    EXPECT_TRUE(
        BindingCheck::authorization(own, 401, "Digest realm=\"kavren\", nonce=\"n\", algorithm=SHA-256", "c")
            .isEmpty());
    const QByteArray plain =
        BindingCheck::authorization(own, 401, "Digest realm=\"kavren\", nonce=\"n\"", "c");
    EXPECT_TRUE(plain.startsWith("Authorization: Digest username=\"alice\""));
    EXPECT_TRUE(plain.contains(
        "response=\"" +
        md5Hex(md5Hex("alice:kavren:alice-pw") + ":n:" + md5Hex("OPTIONS:sip:alice@" + registrar.domain())) +
        "\""));
    EXPECT_FALSE(plain.contains("qop"));
}

// Nothing is sent while paused (no valid registration, a call), and the first check after a
// resume waits for its period.
TEST_F(BindingCheckTest, PausedItAsksNothing)
{
    BindingCheck check({period, answerWait});
    check.setAccount(account());
    run(
        check, [] { return false; }, 3 * period);
    EXPECT_TRUE(registrar.receive().isEmpty());
    check.setActive(true, BindingCheck::Clock::now());
    EXPECT_FALSE(nextRequest(check).isEmpty());
    check.setActive(false, BindingCheck::Clock::now());
    EXPECT_FALSE(check.nextCheck().has_value());
    run(
        check, [] { return false; }, 3 * period);
    EXPECT_TRUE(registrar.receive().isEmpty());
}
