#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A worker thread that runs entryLoop once; the loop polls stopRequested() on every turn.
class Thread
{
public:
    // Pass as timeoutMs to wait without limit.
    static constexpr std::uint32_t waitForever = 0xFFFFFFFF;

    // name: the worker's name in the system's tools (15 characters at most).
    explicit Thread(const char* name = "kavren-worker")
        : m_name(name)
    {}
    // Stops and joins a worker that is still running (its owner should have stopped it first;
    // this keeps the object from vanishing under a running worker).
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Clears the stop flag and starts the worker; with wait, blocks until it ended or timeoutMs
    // passed. Throws Exception "Could not create thread, error: %d" when no thread can be made.
    virtual void start(bool wait, std::uint32_t timeoutMs);
    // Sets the stop flag and wakes a worker pausing in pauseUnlessStopped; with wait, blocks
    // until the worker ended or timeoutMs passed.
    virtual void stop(bool wait, std::uint32_t timeoutMs);
    bool isRunning() const;

protected:
    virtual void entryLoop() = 0;
    bool stopRequested() const { return m_stop.load(std::memory_order_acquire); }
    // Pauses the worker for `time` or until a stop is requested; false when stopped.
    bool pauseUnlessStopped(std::chrono::milliseconds time);

private:
    void waitForEnd(std::uint32_t timeoutMs);
    void joinIfEnded();

    const char* m_name;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::condition_variable m_stopWake;
    bool m_running = false; // guarded by m_mutex
    std::thread m_thread;   // touched only by the owner's thread
};
