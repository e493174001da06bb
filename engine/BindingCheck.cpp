/*
 * Asks the registrar periodically, by a SIP OPTIONS on a UDP socket of its own, whether it still
 * holds the account's binding. setAccount starts the name lookup on a separate thread, and tick
 * sends nothing until that is done. While setActive allows it, tick reads what has arrived, then
 * repeats or gives up the question in m_pending, or sends a new one when the period is over. A
 * first challenge is answered with digest credentials. Only 404, 410 and 480 are returned as Lost,
 * on which AccountRegistration::tick registers again; silence and other final answers are merely
 * logged.
 */
#include "engine/BindingCheck.h"

#include "app/Log.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// RFC 3261's T1 and T2: the retransmission interval starts at T1 and doubles up to T2.
constexpr std::chrono::milliseconds t1{500};
// With ticks on time, a question sent at 0 s is repeated at 0.5, 1.5, 3.5, 7.5 and 11.5 s, as far
// as the answer wait allows.
constexpr std::chrono::milliseconds t2{4000};

QByteArray randomToken()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

QByteArray md5Hex(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The value of a header (full or compact name), or nothing.
std::optional<QByteArray> headerValue(const QByteArray& message, const QByteArray& name,
                                      const QByteArray& compact = {})
{
    const QList<QByteArray> lines = message.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray lineName = line.left(colon).trimmed().toLower();
        if (lineName == name.toLower() || (!compact.isEmpty() && lineName == compact))
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

// A parameter of a challenge: name="value" or name=token.
QByteArray challengeParameter(const QByteArray& challenge, const QByteArray& name)
{
    // Each round takes one name and its value, then moves past the next comma. For Digest
    // realm="a", qop="auth,auth-int" the first key is cut down to realm; the quoted qop value is
    // read up to its closing quote, so the comma inside does not split it. A missing parameter, an
    // empty one and an unclosed quote all give an empty result.
    qsizetype at = 0;
    while (at < challenge.size()) {
        const qsizetype equals = challenge.indexOf('=', at);
        if (equals < 0)
            return {};
        QByteArray key = challenge.mid(at, equals - at).trimmed();
        if (key.startsWith(','))
            key = key.mid(1).trimmed();
        if (const qsizetype space = key.lastIndexOf(' '); space >= 0)
            key = key.mid(space + 1); // "Digest realm"
        qsizetype valueStart = equals + 1;
        QByteArray value;
        if (valueStart < challenge.size() && challenge[valueStart] == '"') {
            const qsizetype close = challenge.indexOf('"', valueStart + 1);
            if (close < 0)
                return {};
            value = challenge.mid(valueStart + 1, close - valueStart - 1);
            at = close + 1;
        } else {
            qsizetype comma = challenge.indexOf(',', valueStart);
            if (comma < 0)
                comma = challenge.size();
            value = challenge.mid(valueStart, comma - valueStart).trimmed();
            at = comma;
        }
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
        const qsizetype comma = challenge.indexOf(',', at);
        if (comma < 0)
            return {};
        at = comma + 1;
    }
    return {};
}

// "SIP/2.0 404 Not Found": 404; 0 for anything else.
int statusCode(const QByteArray& message)
{
    // A request that arrives on the socket begins with its method instead of SIP/2.0, so it yields
    // 0 and readAnswers skips it.
    const QByteArray first = message.left(message.indexOf('\n')).trimmed();
    const QList<QByteArray> parts = first.split(' ');
    if (parts.size() < 2 || parts[0] != "SIP/2.0")
        return 0;
    bool ok = false;
    const int code = parts[1].toInt(&ok);
    return ok && code >= 100 && code <= 699 ? code : 0;
}

QByteArray reasonPhrase(const QByteArray& message)
{
    // In "SIP/2.0 404 Not Found" the spaces are at 7 and 11, so the phrase starts at 12 and keeps
    // its own spaces. A line that ends after the code gives an empty phrase.
    const QByteArray first = message.left(message.indexOf('\n')).trimmed();
    const qsizetype code = first.indexOf(' ');
    const qsizetype phrase = code < 0 ? -1 : first.indexOf(' ', code + 1);
    return phrase < 0 ? QByteArray() : first.mid(phrase + 1);
}

} // namespace

// The registrar's address, looked up on a thread of its own (a name lookup can take seconds); the
// lookup may outlive the check.
struct BindingCheck::Resolution
{
    // Guards done and address, which the lookup thread writes and ensureSocket reads. done with no
    // address means the lookup failed; without done it is still running.
    std::mutex mutex;
    bool done = false;
    std::optional<sockaddr_in> address;
};

BindingCheck::BindingCheck(const Timing& timing)
    : m_timing(timing)
{}

BindingCheck::~BindingCheck() = default;

void BindingCheck::setAccount(const Account& account)
{
    // Everything learned for the previous account is dropped, the socket included, since it is
    // connected to the old registrar. A lookup still running for that account writes into its own
    // Resolution, which is no longer looked at, so its late result cannot be taken for the new
    // one.
    m_account = account;
    m_active = false;
    m_pending.reset();
    m_lastSent.reset();
    m_socket.reset();
    m_unusable = false;
    m_lastNoted.clear();
    m_resolution.reset();
    if (m_timing.period <= std::chrono::milliseconds::zero())
        return;

    QByteArray host = account.domain;
    QByteArray port = "5060";
    // "example.org:5080" becomes host example.org and port 5080; without a colon the port stays
    // 5060.
    if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
        port = host.mid(colon + 1);
        host = host.left(colon);
    }
    auto resolution = std::make_shared<Resolution>();
    m_resolution = resolution;
    // The thread owns copies of the host and port and a share of the Resolution, and touches
    // nothing of the check itself. That is what allows it to be detached and to finish after the
    // check is gone.
    std::thread([resolution, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        std::optional<sockaddr_in> address;
        if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) == 0 && found) {
            sockaddr_in first{};
            // The hints ask for AF_INET only, so the first result does hold a sockaddr_in. Further
            // addresses are not tried.
            std::memcpy(&first, found->ai_addr, sizeof first);
            address = first;
        }
        if (found)
            ::freeaddrinfo(found);
        // The lock is taken only after the slow lookup, so ensureSocket never waits for the name
        // server.
        const std::scoped_lock lock(resolution->mutex);
        resolution->address = address;
        resolution->done = true;
    }).detach();
}

void BindingCheck::setActive(bool active, Clock::time_point now)
{
    // AccountRegistration calls this on every tick; an unchanged value must leave a question under
    // way alone.
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        // An answer that still comes finds nothing pending and is discarded. m_lastSent stays, so
        // the period runs on through a pause: with a period of 60 s, a question sent at 0 s and a
        // pause from 20 s to 90 s, the first tick after the pause asks again.
        m_pending.reset();
        return;
    }
    // The first check of a new registration comes one period after it.
    if (!m_lastSent)
        m_lastSent = now;
}

std::optional<BindingCheck::Clock::time_point> BindingCheck::nextCheck() const
{
    // While a question is out there is no next check to name; its repeats and its end are timed in
    // tick. The time returned below may already be past, which means a check is due now.
    if (!m_active || m_unusable || m_timing.period <= std::chrono::milliseconds::zero() || m_pending)
        return std::nullopt;
    return m_lastSent ? *m_lastSent + m_timing.period : Clock::now();
}

bool BindingCheck::ensureSocket()
{
    // A valid socket implies that m_localAddress is set too, because the socket is stored last.
    // Returning false without m_unusable means "not yet", and the next tick tries again;
    // m_unusable holds until setAccount clears it, so a failure is logged once per account.
    if (m_socket.isValid())
        return true;
    if (m_unusable || !m_resolution)
        return false;
    std::optional<sockaddr_in> address;
    {
        const std::scoped_lock lock(m_resolution->mutex);
        if (!m_resolution->done)
            return false;
        address = m_resolution->address;
    }
    if (!address) {
        m_unusable = true;
        logError(u"[VoipEngine] The registrar '%s' cannot be looked up: its bindings are not checked",
                 QString::fromUtf8(m_account.domain));
        return false;
    }
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Connected: only the registrar's datagrams arrive, and the system picks the local address
    // that reaches it.
    sockaddr_in local{};
    socklen_t localSize = sizeof local;
    // Connecting a UDP socket sends nothing. It fixes the peer and the route, after which
    // getsockname can name the local address and port that request() puts into the Via header.
    if (!socket.isValid() ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &localSize) != 0) {
        m_unusable = true;
        logError(u"[VoipEngine] No socket for checking the registration, error = %d", errno);
        return false;
    }
    std::array<char, INET_ADDRSTRLEN> ip{};
    ::inet_ntop(AF_INET, &local.sin_addr, ip.data(), ip.size());
    m_localAddress = QByteArray(ip.data()) + ':' + QByteArray::number(ntohs(local.sin_port));
    m_socket = std::move(socket);
    return true;
}

BindingCheck::Outcome BindingCheck::tick(Clock::time_point now)
{
    if (!m_active || m_timing.period <= std::chrono::milliseconds::zero() || !ensureSocket())
        return Outcome::Nothing;
    // Answers are read before the wait is judged, so one that already lies in the socket still
    // counts when the tick itself comes late.
    const Outcome outcome = readAnswers(now);
    if (outcome != Outcome::Nothing)
        return outcome;
    if (m_pending) {
        retransmitOrGiveUp(now);
        return Outcome::Nothing;
    }
    if (!m_lastSent || now - *m_lastSent >= m_timing.period) {
        Pending check;
        // A new Call-ID and From tag for each check keep a late answer to an earlier one from
        // matching.
        check.callId = randomToken() + "@kavren";
        check.fromTag = randomToken();
        send(now, std::move(check));
    }
    return Outcome::Nothing;
}

void BindingCheck::send(Clock::time_point now, Pending pending, const QByteArray& authorization)
{
    // Each call starts a new transaction and so needs a new branch. Repeats resend the stored
    // datagram unchanged, by which the server recognises them as the same request.
    pending.datagram = request(m_account, m_localAddress, pending.callId, pending.cseq,
                               "z9hG4bK" + randomToken(), pending.fromTag, authorization);
    // The clock starts afresh here, so the repeat with credentials gets the full answer wait and
    // begins at T1 again.
    pending.sent = now;
    pending.interval = t1;
    pending.retransmitAt = now + t1;
    m_lastSent = now;
    ::send(m_socket.get(), pending.datagram.constData(), static_cast<size_t>(pending.datagram.size()), 0);
    ++m_requestsSent;
    m_pending = std::move(pending);
}

void BindingCheck::retransmitOrGiveUp(Clock::time_point now)
{
    // Silence is not taken for a lost binding: the check ends without a result. m_lastSent is not
    // moved by repeats, so the next check is due one period after the question was first sent.
    if (now - m_pending->sent >= m_timing.answerWait) {
        m_pending.reset();
        note(QStringLiteral("got no answer"));
        return;
    }
    if (now < m_pending->retransmitAt)
        return;
    ::send(m_socket.get(), m_pending->datagram.constData(), static_cast<size_t>(m_pending->datagram.size()),
           0);
    ++m_requestsSent;
    m_pending->interval = std::min(m_pending->interval * 2, t2);
    m_pending->retransmitAt = now + m_pending->interval;
}

BindingCheck::Outcome BindingCheck::readAnswers(Clock::time_point now)
{
    std::array<char, 4096> buffer{};
    // The socket does not block: the loop empties it, and recv then fails with nothing left to
    // read, which is the normal way out. Datagrams that match no pending question are dropped on
    // the way.
    for (;;) {
        const ssize_t size = ::recv(m_socket.get(), buffer.data(), buffer.size(), 0);
        if (size < 0) {
            if (errno == ECONNREFUSED && m_pending) {
                // Nobody listens at the registrar's port (an ICMP port unreachable came back).
                m_pending.reset();
                note(QStringLiteral("got no answer (the port is closed)"));
            }
            return Outcome::Nothing;
        }
        const QByteArray answer(buffer.data(), size);
        const int code = statusCode(answer);
        if (code == 0 || !m_pending)
            continue;
        if (headerValue(answer, "Call-ID", "i").value_or(QByteArray()) != m_pending->callId)
            continue;
        const QByteArray cseq = headerValue(answer, "CSeq").value_or(QByteArray());
        // The repeat with credentials keeps the Call-ID but raises the CSeq by one, so a second
        // copy of the 401 to the first request is recognised here and not taken for an answer to
        // the repeat.
        if (cseq.split(' ').value(0).toInt() != m_pending->cseq || !cseq.contains("OPTIONS"))
            continue;
        // A provisional answer leaves the question pending; the final one is still to come.
        if (code < 200)
            continue;
        const Outcome outcome = answered(code, answer, now);
        if (outcome != Outcome::Nothing)
            return outcome;
    }
}

BindingCheck::Outcome BindingCheck::answered(int code, const QByteArray& answer, Clock::time_point now)
{
    const QString phrase = QString::fromUtf8(reasonPhrase(answer));
    // Credentials are given once per check. If the server challenges them again, the 401 or 407
    // falls through to the last note below, so wrong credentials cannot cause an endless exchange.
    if ((code == 401 || code == 407) && !m_pending->authorized) {
        const QByteArray challenge =
            headerValue(answer, code == 401 ? "WWW-Authenticate" : "Proxy-Authenticate")
                .value_or(QByteArray());
        const QByteArray line = authorization(m_account, code, challenge, randomToken());
        if (line.isEmpty()) {
            m_pending.reset();
            note(formatText(u"was asked for credentials it cannot give (%d %s)", code, phrase));
            return Outcome::Nothing;
        }
        // The question is moved out because send() stores it anew, with the next CSeq and the same
        // Call-ID and From tag.
        Pending repeat = std::move(*m_pending);
        repeat.cseq += 1;
        repeat.authorized = true;
        send(now, std::move(repeat), line);
        return Outcome::Nothing;
    }
    m_pending.reset();
    if (code == 404 || code == 480 || code == 410) {
        logInfo(u"[VoipEngine] The registrar has lost the registration (%d %s): registering again", code,
                phrase);
        // Forgetting the last text lets the next check log its outcome even if it is the same as
        // before the loss.
        m_lastNoted.clear();
        return Outcome::Lost;
    }
    if (code >= 200 && code < 300) {
        // The stack answers with no Server header; a proxy that answers the request itself, as
        // the end of its road, names itself in one, and its answer says nothing of the binding.
        if (const auto server = headerValue(answer, "Server")) {
            note(
                formatText(u"was answered by the proxy itself (%s), which tells nothing: a lost registration "
                           u"is found at its renewal",
                           QString::fromUtf8(*server)));
            return Outcome::Nothing;
        }
        note(QStringLiteral("was answered: the registration holds"));
        return Outcome::Nothing;
    }
    note(formatText(u"was answered %d %s, which tells nothing", code, phrase));
    return Outcome::Nothing;
}

void BindingCheck::note(const QString& outcome)
{
    // Only a change is logged; a registration that holds for days would otherwise add the same
    // line every period.
    if (outcome == m_lastNoted)
        return;
    m_lastNoted = outcome;
    logInfo(u"[VoipEngine] The check of the registration %s", outcome);
}

QByteArray BindingCheck::request(const Account& account, const QByteArray& localAddress,
                                 const QByteArray& callId, int cseq, const QByteArray& branch,
                                 const QByteArray& fromTag, const QByteArray& authorization)
{
    // The request goes to the account's own address, so a server that holds the binding can pass
    // it on to the stack, whose answer then comes back.
    const QByteArray own = "sip:" + account.userName + "@" + account.domain;
    QByteArray text = "OPTIONS " + own + " SIP/2.0\r\n";
    // rport asks the server to answer to the port the datagram really came from, which matters
    // behind a NAT.
    text += "Via: SIP/2.0/UDP " + localAddress + ";rport;branch=" + branch + "\r\n";
    text += "Max-Forwards: 70\r\n";
    text += "From: <" + own + ">;tag=" + fromTag + "\r\n";
    text += "To: <" + own + ">\r\n";
    text += "Call-ID: " + callId + "\r\n";
    text += "CSeq: " + QByteArray::number(cseq) + " OPTIONS\r\n";
    // authorization is a complete header line with its name, Authorization or Proxy-Authorization,
    // but without the line end.
    if (!authorization.isEmpty())
        text += authorization + "\r\n";
    text += "User-Agent: Kavren.exe\r\n";
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

QByteArray BindingCheck::authorization(const Account& account, int challengeCode, const QByteArray& challenge,
                                       const QByteArray& cnonce)
{
    if (!challenge.trimmed().startsWith("Digest"))
        return {};
    const QByteArray realm = challengeParameter(challenge, "realm");
    const QByteArray nonce = challengeParameter(challenge, "nonce");
    const QByteArray algorithm = challengeParameter(challenge, "algorithm");
    const QByteArray opaque = challengeParameter(challenge, "opaque");
    const QList<QByteArray> qops = challengeParameter(challenge, "qop").split(',');
    // An empty result means the challenge cannot be met, and answered() then ends the check. The
    // realm must be the account's own, so no digest of the password is made for another one. A
    // challenge without an algorithm means MD5.
    if (realm != account.realm || nonce.isEmpty() ||
        (!algorithm.isEmpty() && algorithm.compare("MD5", Qt::CaseInsensitive) != 0))
        return {};
    bool qopAuth = false;
    for (const QByteArray& qop : qops)
        qopAuth = qopAuth || qop.trimmed() == "auth";
    // This has to be the same text as the request line in request(), since the server computes its
    // digest over the URI as well.
    const QByteArray uri = "sip:" + account.userName + "@" + account.domain;
    const QByteArray ha1 = md5Hex(account.userName + ':' + realm + ':' + account.password);
    const QByteArray ha2 = md5Hex("OPTIONS:" + uri);
    // The count is 1 because a check uses the nonce for a single request. It enters the digest and
    // the header in the same eight-digit form.
    const QByteArray nc = "00000001";
    // With qop "auth" the count and cnonce are part of the digest; without it the older form of
    // three parts is used, and the header below then leaves out qop, nc and cnonce as well.
    const QByteArray response = qopAuth ? md5Hex(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
                                        : md5Hex(ha1 + ':' + nonce + ':' + ha2);
    QByteArray line = challengeCode == 407 ? "Proxy-Authorization: " : "Authorization: ";
    line += "Digest username=\"" + account.userName + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
            "\", uri=\"" + uri + "\", response=\"" + response + "\", algorithm=MD5";
    // opaque is handed back just as the server sent it, and only if it sent one.
    if (!opaque.isEmpty())
        line += ", opaque=\"" + opaque + "\"";
    if (qopAuth)
        line += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    return line;
}
