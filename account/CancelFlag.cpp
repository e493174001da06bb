/*
 * Keeps a request's open sockets and its stop mark under one mutex, so that cancel() reaches each
 * listed socket and openSocket() adds none afterwards.
 */
#include "account/CancelFlag.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

void CancelFlag::cancel()
{
    const std::scoped_lock lock(m_mutex);
    m_cancelled.store(true, std::memory_order_release);
    // Closing stays with the request's thread; a shut-down socket only makes its poll return.
    for (const int fd : m_sockets)
        ::shutdown(fd, SHUT_RDWR);
}

int CancelFlag::openSocket(int family, int type, int protocol)
{
    const std::scoped_lock lock(m_mutex);
    if (isCancelled()) {
        errno = ECANCELED;
        return -1;
    }
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd >= 0)
        m_sockets.push_back(fd);
    return fd;
}

int CancelFlag::closeSocket(int fd)
{
    const std::scoped_lock lock(m_mutex);
    // Taken off the list before closing, under the lock: a closed number can be reused, and
    // cancel() would then shut down an unrelated socket.
    std::erase(m_sockets, fd);
    return ::close(fd);
}
