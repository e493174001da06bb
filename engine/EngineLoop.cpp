#include "engine/EngineLoop.h"

#include "app/Exception.h"
#include "app/Log.h"

EngineLoop::EngineLoop(Tick tick)
    : m_tick(std::move(tick))
    , m_thread([this] { run(); })
{}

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
    m_wake.notify_all();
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
    m_wake.notify_all();
    return true;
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

void EngineLoop::notTakenInTime(QStringView failure)
{
    logError(u"[VoipEngine] The engine thread did not take a command within %d ms",
             static_cast<int>(takeWithin.count()));
    if (!failure.isEmpty())
        throw Exception(failure, -1);
}

void EngineLoop::throwNotRunning()
{
    throw Exception(QStringLiteral("[VoipEngine] The engine is not running"));
}

void EngineLoop::run()
{
    auto nextTick = std::chrono::steady_clock::now();
    for (;;) {
        std::function<void()> command;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_until(lock, nextTick, [this] { return !m_queue.empty() || m_stopping; });
            if (!m_queue.empty()) {
                command = std::move(m_queue.front());
                m_queue.pop_front();
            } else if (m_stopping) {
                return;
            }
        }
        if (command) {
            command();
            nextTick = std::chrono::steady_clock::now();
            continue;
        }
        const std::chrono::milliseconds wait = m_tick();
        nextTick = std::chrono::steady_clock::now() + wait;
    }
}
