/*
 * Scans /proc/self/fd for a socket by type and local port and remembers the outcome. get() retests
 * the remembered descriptor with localPortOf() and otherwise falls back on find(), which puts the
 * open descriptors to the same test. A miss is remembered too, which limits how often the scan
 * runs.
 */
#include "engine/StackSocket.h"

#include "app/Log.h"

#include <arpa/inet.h>
#include <charconv>
#include <dirent.h>
#include <memory>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>

namespace {

struct DirectoryCloser
{
    void operator()(DIR* directory) const { ::closedir(directory); }
};

} // namespace

StackSocket::StackSocket(int type)
    : m_type(type)
{}

int StackSocket::localPortOf(int fd, int type)
{
    int actual = 0;
    socklen_t typeLength = sizeof actual;
    // The type must match as well, because UDP and TCP number their ports separately and both may
    // hold the same one.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &actual, &typeLength) != 0 || actual != type)
        return 0;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    if (local.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    return 0;
}

int StackSocket::find(int type, int port)
{
    // localPortOf() answers 0 for anything unsuitable, so a search for port 0 would match ordinary
    // files.
    if (port <= 0)
        return -1;
    const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir("/proc/self/fd"));
    if (!directory)
        return -1;
    const int own = ::dirfd(directory.get());
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name(entry->d_name);
        int fd = -1;
        // Skips "." and "..", which are not numbers, and the descriptor this scan itself opened.
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc() || fd == own)
            continue;
        if (localPortOf(fd, type) == port)
            return fd;
    }
    return -1;
}

int StackSocket::get(const std::function<int()>& port, Clock::time_point now)
{
    // Retested on every call, since a closed descriptor's number can be reused for something else.
    if (m_fd >= 0 && localPortOf(m_fd, m_type) == m_port)
        return m_fd;
    // Only a repeated miss waits for searchInterval; a socket just lost is searched for at once.
    if (m_fd < 0 && now < m_nextSearch)
        return -1;
    m_port = port();
    const int found = find(m_type, m_port);
    if (found != m_fd)
        logInfo(found >= 0
                    ? u"[VoipEngine] Waiting for SIP messages on %s port %d"
                    : u"[VoipEngine] No SIP socket on %s port %d to wait on; the stack is asked regularly",
                m_type == SOCK_DGRAM ? QStringLiteral("UDP") : QStringLiteral("TCP"), m_port);
    m_fd = found;
    m_nextSearch = now + searchInterval;
    return m_fd;
}
