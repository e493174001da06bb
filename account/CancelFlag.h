#pragma once

#include <atomic>
#include <mutex>
#include <vector>

// The "stop now" of one account-service request. The thread that gave up on the request sets it;
// the thread running the request sees it in libcurl's progress callback, and the sockets the
// request opened are shut down at once so that a transfer waiting on a silent server wakes up
// immediately instead of at the next progress tick.
class CancelFlag
{
public:
    CancelFlag() = default;
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;

    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // The request's own sockets, opened and closed through these so that cancel() can reach them.
    // openSocket returns -1 (and sets errno) once the request is cancelled.
    int openSocket(int family, int type, int protocol);
    int closeSocket(int fd);

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::vector<int> m_sockets; // guarded by m_mutex
};
