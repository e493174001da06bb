/*
 * Runs one worker at a time and lets its owner stop it and wait for its end. The stop flag asks
 * the worker to leave entryLoop, while m_running, guarded by the mutex, reports that it has left.
 * Waiters sleep on m_ended and a pausing worker on m_stopWake.
 */
#include "audio/Thread.h"

#include "app/Exception.h"

#include <chrono>
#include <pthread.h>
#include <system_error>

Thread::~Thread()
{
    m_stop.store(true, std::memory_order_release);
    if (m_thread.joinable())
        m_thread.join();
}

void Thread::start(bool wait, std::uint32_t timeoutMs)
{
    if (m_thread.joinable()) {
        // A second start: the previous worker must be gone before another one runs.
        stop(true, waitForever);
    }
    m_stop.store(false, std::memory_order_release);
    {
        // Set before the thread exists, so that a wait right after start cannot take a worker that
        // has not begun for one that has ended.
        const std::scoped_lock lock(m_mutex);
        m_running = true;
    }
    try {
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), m_name);
            entryLoop();
            const std::scoped_lock lock(m_mutex);
            m_running = false;
            m_ended.notify_all();
        });
    } catch (const std::system_error& error) {
        {
            const std::scoped_lock lock(m_mutex);
            m_running = false;
        }
        throw Exception(u"Could not create thread, error: %d", error.code().value());
    }
    if (wait)
        waitForEnd(timeoutMs);
}

void Thread::stop(bool wait, std::uint32_t timeoutMs)
{
    {
        // Holding the mutex keeps the flag from changing between a pausing worker's check and its
        // sleep, where the wake-up would be lost.
        const std::scoped_lock lock(m_mutex);
        m_stop.store(true, std::memory_order_release);
    }
    m_stopWake.notify_all();
    if (wait)
        waitForEnd(timeoutMs);
}

bool Thread::pauseUnlessStopped(std::chrono::milliseconds time)
{
    std::unique_lock lock(m_mutex);
    return !m_stopWake.wait_for(lock, time, [this] { return stopRequested(); });
}

bool Thread::isRunning() const
{
    const std::scoped_lock lock(m_mutex);
    return m_running;
}

void Thread::waitForEnd(std::uint32_t timeoutMs)
{
    {
        std::unique_lock lock(m_mutex);
        if (timeoutMs == waitForever)
            m_ended.wait(lock, [this] { return !m_running; });
        else
            m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_running; });
    }
    joinIfEnded();
}

void Thread::joinIfEnded()
{
    // After a timeout the worker may still run, and joining would block past the limit.
    if (m_thread.joinable() && !isRunning())
        m_thread.join();
}
