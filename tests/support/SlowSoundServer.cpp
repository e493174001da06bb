/*
 * Relays byte streams between PulseAudio clients and a real server over Unix sockets, delaying
 * only what the server sends. The constructor listens in a temporary folder, points the PulseAudio
 * environment variables there and starts relay(), whose single poll loop owns the connections.
 * Each chunk from the server is queued with the time it falls due, and the poll timeout follows
 * the next one that can go out. The destructor wakes the loop through a pipe, joins it, then
 * restores the environment.
 */
#include "support/SlowSoundServer.h"

#include <QFile>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected descriptor that the caller must close, or -1. The path must be shorter than
// sun_path, so that the zeroed address keeps a terminating null.
int connectTo(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || static_cast<size_t>(path.size()) >= sizeof(address.sun_path)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send() may take only part of the data, so the rest goes out in further rounds. MSG_NOSIGNAL
// turns a vanished peer into an error instead of a SIGPIPE, which by default would end the test
// process.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// One client and its connection to the real server; what the server said waits in `held`.
struct Pair
{
    int client = -1;
    int server = -1;
    std::deque<std::pair<Clock::time_point, QByteArray>> held;
    bool serverClosed = false;
    // The pair owns both descriptors, so erasing it from the list hangs up on both sides. A copy
    // would close them twice, so pairs have to be built in place, as relay() does.
    ~Pair()
    {
        for (const int fd : {client, server})
            if (fd >= 0)
                ::close(fd);
    }
};

} // namespace

SlowSoundServer::SlowSoundServer(const QString& realServer, std::chrono::milliseconds delay)
    : m_delayMs(delay.count())
{
    m_serverPath = QFile::encodeName(realServer.startsWith(u"unix:") ? realServer.mid(5) : realServer);
    const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("slow")));
    QFile config(m_dir.filePath(QStringLiteral("client.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write("enable-shm = no\nenable-memfd = no\n") < 0)
        return;
    config.close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(path.size()) >= sizeof(address.sun_path) || ::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return;
    std::copy(path.begin(), path.end(), address.sun_path);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 16) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return;
    }
    // Both variables change only once the socket listens: a client that connects before relay()
    // runs waits in the backlog.
    m_hadPulseServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_oldPulseServer = qgetenv("PULSE_SERVER");
    m_hadClientConfig = qEnvironmentVariableIsSet("PULSE_CLIENTCONFIG");
    m_oldClientConfig = qgetenv("PULSE_CLIENTCONFIG");
    qputenv("PULSE_SERVER", serverAddress().toUtf8());
    qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(config.fileName()));
    m_thread = std::thread([this] { relay(); });
}

SlowSoundServer::~SlowSoundServer()
{
    // A joinable thread means the constructor got to its end and changed the environment; after an
    // early return there is nothing to restore.
    if (m_thread.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stopPipe[1], &stop, 1);
        m_thread.join();
        if (m_hadPulseServer)
            qputenv("PULSE_SERVER", m_oldPulseServer);
        else
            qunsetenv("PULSE_SERVER");
        if (m_hadClientConfig)
            qputenv("PULSE_CLIENTCONFIG", m_oldClientConfig);
        else
            qunsetenv("PULSE_CLIENTCONFIG");
    }
    for (const int fd : {m_listener, m_stopPipe[0], m_stopPipe[1]})
        if (fd >= 0)
            ::close(fd);
}

QString SlowSoundServer::serverAddress() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("slow"));
}

void SlowSoundServer::relay()
{
    std::list<Pair> pairs;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        // The listener, the stop pipe, then each pair's client and server.
        std::vector<pollfd> watched{{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        Clock::time_point nextDue = Clock::time_point::max();
        for (Pair& pair : pairs) {
            watched.push_back({pair.client, POLLIN, 0});
            // poll() ignores a negative descriptor. A closed server would otherwise report
            // readiness in each round and keep the loop spinning while chunks are still held.
            watched.push_back({pair.serverClosed ? -1 : pair.server, POLLIN, 0});
            if (!pair.held.empty())
                nextDue = std::min(nextDue, pair.held.front().first);
        }
        int timeoutMs = -1;
        // Rounding up avoids waking just before a chunk is due: with 0.4 ms left, rounding down
        // would give a timeout of 0 and a busy loop. An overdue chunk gives 0; with nothing
        // queued, -1 waits without limit.
        if (nextDue != Clock::time_point::max())
            timeoutMs = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(nextDue - Clock::now()).count()));
        if (::poll(watched.data(), watched.size(), timeoutMs) < 0 && errno != EINTR)
            return;
        if (watched[1].revents != 0)
            return;
        size_t slot = 2;
        const Clock::time_point now = Clock::now();
        const std::chrono::milliseconds delay(m_delayMs.load());
        // The slot advances by two even when a pair is erased, since the watched entries still
        // match the list as it was before the poll.
        for (auto it = pairs.begin(); it != pairs.end(); slot += 2) {
            Pair& pair = *it;
            bool open = true;
            if (watched[slot].revents != 0) {
                const ssize_t got = ::recv(pair.client, buffer.data(), buffer.size(), 0);
                open = got > 0 && writeAll(pair.server, buffer.data(), static_cast<size_t>(got));
            }
            if (open && watched[slot + 1].revents != 0) {
                const ssize_t got = ::recv(pair.server, buffer.data(), buffer.size(), 0);
                if (got > 0)
                    pair.held.emplace_back(now + delay, QByteArray(buffer.data(), got));
                else
                    pair.serverClosed = true;
            }
            // Only the front is tested, so chunks keep their order when the delay shrinks: one due
            // at 500 ms holds back a later one due at 150 ms.
            while (open && !pair.held.empty() && pair.held.front().first <= Clock::now()) {
                open = writeAll(pair.client, pair.held.front().second.constData(),
                                static_cast<size_t>(pair.held.front().second.size()));
                pair.held.pop_front();
            }
            // The server went: its last words reach the client before the client's end closes.
            if (pair.serverClosed && pair.held.empty())
                open = false;
            it = open ? std::next(it) : pairs.erase(it);
        }
        // New clients last: the pairs above are the ones that were watched.
        if (watched[0].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? connectTo(m_serverPath) : -1;
            if (server >= 0) {
                pairs.emplace_back();
                pairs.back().client = client;
                pairs.back().server = server;
            } else if (client >= 0) {
                ::close(client);
            }
        }
    }
}
