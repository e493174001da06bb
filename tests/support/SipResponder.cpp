/*
 * Binds a UDP socket to loopback and answers SIP requests from a thread. The constructor opens the
 * socket before it starts run(), which skips what is no request, counts the rest and sends back
 * what answerTo() builds. The destructor joins the thread before it closes the socket they share.
 */
#include "support/SipResponder.h"

#include <QList>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SipResponder::SipResponder(QByteArray answer)
    : m_answer(std::move(answer))
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // With sin_port left at 0, bind() takes a free port and getsockname() reads back which one. On
    // failure m_socket returns to -1 and no thread starts.
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

SipResponder::~SipResponder()
{
    // An idle run() sees the flag after at most one 50 ms poll. The socket must stay open until
    // the join, as run() still uses it.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

void SipResponder::run()
{
    char buffer[65536];
    while (!m_stop) {
        pollfd ready{m_socket, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t size =
            ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        const QByteArray request(buffer, size > 0 ? size : 0);
        if (request.trimmed().isEmpty() || request.startsWith("SIP/2.0"))
            continue; // keep-alives and answers
        ++m_received;
        // SIP has no response to an ACK, so it is counted but not answered.
        if (!request.startsWith("ACK")) {
            const QByteArray answer = answerTo(request);
            ::sendto(m_socket, answer.constData(), static_cast<std::size_t>(answer.size()), 0,
                     reinterpret_cast<sockaddr*>(&from), length);
        }
    }
}

QByteArray SipResponder::answerTo(const QByteArray& request) const
{
    if (!m_answer.startsWith("SIP/2.0 "))
        return m_answer;
    QByteArray answer = m_answer + "\r\n";
    // Repeated Via lines keep their order, as a SIP response needs. A To that already has a tag
    // keeps it.
    for (const QByteArray& line : request.split('\n')) {
        const QByteArray header = line.trimmed();
        const QByteArray name = header.left(header.indexOf(':')).trimmed().toLower();
        if (name == "via" || name == "v" || name == "from" || name == "f" || name == "call-id" ||
            name == "i" || name == "cseq")
            answer += header + "\r\n";
        else if (name == "to" || name == "t")
            answer += header + (header.contains(";tag=") ? "" : ";tag=responder") + "\r\n";
    }
    return answer + "Content-Length: 0\r\n\r\n";
}
