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

// The engine thread: runs `tick` about every `period` and the commands other threads post,
// waking early for them. call() posts a command and waits for its result (or its exception),
// so the engine's operations stay synchronous; called on the engine thread itself it runs the
// command at once.
class EngineLoop
{
public:
    EngineLoop(std::function<void()> tick, std::chrono::milliseconds period);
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

    std::function<void()> m_tick;
    std::chrono::milliseconds m_period;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue; // guarded by m_mutex
    bool m_stopping = false;                   // guarded by m_mutex
    std::thread m_thread;
};
