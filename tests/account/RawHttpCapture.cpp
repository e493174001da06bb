/*
 * Serves connections one after another on a background thread: reads one request from each, stores
 * it and sends the fixed reply. The constructor finds out the port before it starts the thread, so
 * port() needs no lock, while the request list is used by both sides and is guarded by the mutex.
 * The destructor ends the thread by shutting the listener down.
 */
#include "account/RawHttpCapture.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Names are compared without regard to case and the first match wins. Trimming also removes the
// carriage return that splitting at the line feed leaves behind.
QByteArray RawHttpCapture::Request::header(const QByteArray& name) const
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

RawHttpCapture::RawHttpCapture(int status, QByteArray answer)
    : m_status(status)
    , m_answer(std::move(answer))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays zero, so bind picks a free one and getsockname below tells which.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 8);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

RawHttpCapture::~RawHttpCapture()
{
    ::shutdown(m_listener, SHUT_RDWR);
    // The shutdown makes the waiting accept fail, which ends serve. The descriptor is closed only
    // after the join, so the thread never uses a closed one.
    m_thread.join();
    ::close(m_listener);
}

QList<RawHttpCapture::Request> RawHttpCapture::requests() const
{
    const std::scoped_lock lock(m_mutex);
    return m_requests;
}

void RawHttpCapture::serve()
{
    for (;;) {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        handle(connection);
        ::close(connection);
    }
}

void RawHttpCapture::handle(int connection)
{
    // A client that falls silent for five seconds ends the read, so it cannot hold up the thread
    // and the destructor's join forever.
    timeval timeout{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QByteArray data;
    Request request;
    qsizetype headEnd = -1;
    qsizetype wanted = -1;
    char buffer[8192];
    while (wanted < 0 || data.size() < wanted) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        data.append(buffer, got);
        if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
            request.head = data.left(headEnd);
            // A head of 100 bytes with a Content-Length of 20 gives 124; without that header the
            // request ends at the blank line.
            wanted = headEnd + 4 + request.header("Content-Length").toLongLong();
        }
    }
    if (headEnd < 0)
        return;
    request.body = data.mid(headEnd + 4);
    {
        // Stored before the reply goes out, so a client that has its answer finds its request in
        // requests().
        const std::scoped_lock lock(m_mutex);
        m_requests.append(request);
    }
    const QByteArray reply =
        "HTTP/1.1 " + QByteArray::number(m_status) +
        " X\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(m_answer.size()) +
        "\r\nConnection: close\r\n\r\n" + m_answer;
    ::send(connection, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
}
