#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

// The engine thread: runs `tick`, then sleeps for the time the tick returned, waking early for
// the commands other threads post; after a command the next tick comes at once (a command
// usually leaves the stack work to do). call() posts a command and waits for its result (or its
// exception), so the engine's operations stay synchronous; called on the engine thread itself it
// runs the command at once.
class EngineLoop
{
public:
    using Tick = std::function<std::chrono::milliseconds()>;

    explicit EngineLoop(Tick tick);
    // Stops the thread after the commands already queued.
    ~EngineLoop();
    EngineLoop(const EngineLoop&) = delete;
    EngineLoop& operator=(const EngineLoop&) = delete;

    bool onEngineThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    template <typename F> auto call(F&& command) -> std::invoke_result_t<F>
    {
        using Result = std::invoke_result_t<F>;
        if (onEngineThread())
            return command();
        std::packaged_task<Result()> task(std::forward<F>(command));
        std::future<Result> result = task.get_future();
        if (!post([&task] { task(); }))
            throwNotRunning();
        return result.get();
    }

    // Stops ticking and ends the thread once the queue is empty; idempotent.
    void stop();

private:
    bool post(std::function<void()> command);
    [[noreturn]] static void throwNotRunning();
    void run();

    Tick m_tick;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue; // guarded by m_mutex
    bool m_stopping = false;                   // guarded by m_mutex
    std::thread m_thread;
};
