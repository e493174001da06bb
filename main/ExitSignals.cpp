/*
 * Carries signals from their handler to the event loop through a pipe. The constructor claims the
 * process-wide descriptor and creates the notifier before it installs the handlers; the destructor
 * removes the handlers first. A set notifier also marks the object that owns them.
 */
#include "main/ExitSignals.h"

#include "app/Log.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> watchedSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end as the handler sees it: a handler can reach nothing but process-wide
// state, and reads it lock-free.
std::atomic<int> handlerFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onExitSignal(int signalNumber)
{
    // write() may change errno while the interrupted code has yet to read its own.
    const int savedErrno = errno;
    const int fd = handlerFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds more signals than the program needs to end.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

ExitSignals::ExitSignals(QObject* parent)
    : QObject(parent)
{
    std::array<int, 2> ends{-1, -1};
    // Non-blocking at both ends: a full pipe must not stall the handler, and an empty one must end
    // the loop in readSignals().
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        logError(u"[ExitSignals] pipe2 error = %d", errno);
        return;
    }
    m_readEnd.reset(ends[0]);
    m_writeEnd.reset(ends[1]);
    int expected = -1;
    // Succeeds only from -1, so a second object leaves the first one's descriptor alone and stays
    // without a notifier.
    if (!handlerFd.compare_exchange_strong(expected, m_writeEnd.get())) {
        logError(u"[ExitSignals] The signals are watched already, error = %d", -1);
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ExitSignals::readSignals);

    struct sigaction action = {};
    action.sa_handler = &onExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : watchedSignals)
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            logError(u"[ExitSignals] sigaction(%d) error = %d", signalNumber, errno);
}

ExitSignals::~ExitSignals()
{
    // Without a notifier this object installed no handlers, and resetting them could disarm
    // another's.
    if (!m_notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : watchedSignals)
        ::sigaction(signalNumber, &action, nullptr);
    handlerFd.store(-1);
    m_notifier.reset();
}

void ExitSignals::readSignals()
{
    std::array<unsigned char, 16> bytes{};
    // Drains the pipe: SIGINT and SIGTERM waiting together come as bytes 2 and 15 in one read; the
    // next read fails and ends the loop.
    for (;;) {
        const ssize_t count = ::read(m_readEnd.get(), bytes.data(), bytes.size());
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            emit received(bytes[static_cast<std::size_t>(i)]);
    }
}
