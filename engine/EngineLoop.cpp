#include "engine/EngineLoop.h"

#include "app/Exception.h"
#include "app/Log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

namespace {

thread_local bool onAnEngineThread = false;

} // namespace

EngineLoop::EngineLoop(Tick tick, const char* name, std::chrono::milliseconds takeWithin)
    : m_tick(std::move(tick))
    , m_takeWithin(takeWithin)
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_wakeFd.isValid())
        throw Exception(u"[VoipEngine] The engine thread cannot be woken, error = %d", errno);
    m_thread = std::thread([this, name] { run(name); });
}

EngineLoop::~EngineLoop()
{
    stop();
}

void EngineLoop::stop()
{
    {
        const std::scoped_lock lock(m_mutex);
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable() && !onEngineThread())
        m_thread.join();
}

bool EngineLoop::post(std::function<void()> command)
{
    {
        const std::scoped_lock lock(m_mutex);
        if (m_stopping)
            return false;
        m_queue.push_back(std::move(command));
    }
    wake();
    return true;
}

void EngineLoop::wake()
{
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable: the wake-up holds.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd.get(), &one, sizeof one);
}

bool EngineLoop::Ticket::take()
{
    const std::scoped_lock lock(m_mutex);
    if (m_state == State::Withdrawn)
        return false;
    m_state = State::Taken;
    m_taken.notify_all();
    return true;
}

bool EngineLoop::Ticket::waitTaken(std::chrono::milliseconds within)
{
    std::unique_lock lock(m_mutex);
    if (m_taken.wait_for(lock, within, [this] { return m_state == State::Taken; }))
        return true;
    m_state = State::Withdrawn;
    return false;
}

void EngineLoop::notTakenInTime(QStringView failure) const
{
    logError(u"[VoipEngine] The engine thread did not take a command within %d ms",
             static_cast<int>(m_takeWithin.count()));
    if (!failure.isEmpty())
        throw Exception(failure, -1);
}

void EngineLoop::throwNotRunning()
{
    throw Exception(QStringLiteral("[VoipEngine] The engine is not running"));
}

bool EngineLoop::isEngineThread()
{
    return onAnEngineThread;
}

void EngineLoop::run(const char* name)
{
    pthread_setname_np(pthread_self(), name);
    onAnEngineThread = true;
    auto nextTick = std::chrono::steady_clock::now();
    int socket = -1;
    int unreadTicks = 0; // ticks in a row after which the socket was still readable
    for (;;) {
        std::function<void()> command;
        if (!takeCommand(command))
            return;
        if (command) {
            command();
            nextTick = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::steady_clock::now() >= nextTick) {
            const Wait wait = m_tick();
            nextTick = std::chrono::steady_clock::now() + wait.timeout;
            if (wait.socket != socket)
                unreadTicks = 0;
            socket = wait.socket;
        }
        const bool watching = socket >= 0 && unreadTicks < unreadTicksLimit;
        if (watching && isReadable(socket)) {
            ++unreadTicks; // still readable after the tick: more data, or data the tick leaves
            nextTick = std::chrono::steady_clock::now();
            continue;
        }
        if (watching)
            unreadTicks = 0;
        switch (sleep(nextTick, watching ? socket : -1)) {
        case Woken::Socket:
            nextTick = std::chrono::steady_clock::now();
            break;
        case Woken::Wake:
            nextTick = std::chrono::steady_clock::now();
            [[fallthrough]];
        case Woken::TimeUp:
            // A socket left out is looked at once more after the tick that comes now.
            if (!watching)
                unreadTicks = std::min(unreadTicks, unreadTicksLimit - 1);
            break;
        }
    }
}

bool EngineLoop::takeCommand(std::function<void()>& command)
{
    const std::scoped_lock lock(m_mutex);
    if (!m_queue.empty()) {
        command = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }
    return !m_stopping;
}

bool EngineLoop::isReadable(int socket)
{
    pollfd fd{socket, POLLIN, 0};
    // A closed or failed socket counts as readable: the tick finds out and names another.
    return ::poll(&fd, 1, 0) > 0;
}

EngineLoop::Woken EngineLoop::sleep(std::chrono::steady_clock::time_point until, int socket)
{
    using namespace std::chrono;
    std::array<pollfd, 2> fds{pollfd{m_wakeFd.get(), POLLIN, 0}, pollfd{socket, POLLIN, 0}};
    const auto left = until - steady_clock::now();
    // Rounded up, so that the tick never comes a little early and finds nothing due.
    const int timeout = left <= 0ns ? 0 : static_cast<int>(ceil<milliseconds>(left).count());
    if (::poll(fds.data(), socket >= 0 ? 2 : 1, timeout) <= 0)
        return Woken::TimeUp; // or a signal: the caller looks at the clock
    // A closed or failed socket counts as data: the tick finds out and names another.
    const bool socketReady = socket >= 0 && fds[1].revents != 0;
    if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd.get(), &count, sizeof count);
        if (!socketReady)
            return Woken::Wake;
    }
    return socketReady ? Woken::Socket : Woken::TimeUp;
}
