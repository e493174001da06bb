#pragma once

#include <QStringView>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

// The engine thread: runs `tick`, then sleeps for the time the tick returned, waking early for
// the commands other threads post; after a command the next tick comes at once (a command
// usually leaves the stack work to do). call() posts a command and waits for its result (or its
// exception), so the engine's operations stay synchronous; called on the engine thread itself it
// runs the command at once. A command the engine thread has not taken within takeWithin (the
// thread is stuck in the stack) is withdrawn and ends with an Exception of the given text, so
// that no caller (the window) waits on a stuck stack without end.
class EngineLoop
{
public:
    using Tick = std::function<std::chrono::milliseconds()>;
    static constexpr std::chrono::milliseconds takeWithin{2000};

    explicit EngineLoop(Tick tick);
    // Stops the thread after the commands already queued.
    ~EngineLoop();
    EngineLoop(const EngineLoop&) = delete;
    EngineLoop& operator=(const EngineLoop&) = delete;

    bool onEngineThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // failure: the operation's own error text with one "%d" (the error number -1 is put in);
    // empty: a command not taken in time is only logged and returns a default result.
    template <typename F> auto call(F&& command, QStringView failure = {}) -> std::invoke_result_t<F>
    {
        using Result = std::invoke_result_t<F>;
        if (onEngineThread())
            return command();
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(command));
        std::future<Result> result = task->get_future();
        auto ticket = std::make_shared<Ticket>();
        if (!post([task, ticket] {
                if (ticket->take())
                    (*task)();
            }))
            throwNotRunning();
        if (!ticket->waitTaken(takeWithin)) {
            notTakenInTime(failure);
            if constexpr (!std::is_void_v<Result>)
                return Result{};
            else
                return;
        }
        return result.get();
    }

    // The same without a limit, for the stack's own set-up and shutdown, which must run there.
    template <typename F> auto callAndWait(F&& command) -> std::invoke_result_t<F>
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
    // Whether a posted command was taken by the engine thread or withdrawn by its caller.
    class Ticket
    {
    public:
        bool take();
        bool waitTaken(std::chrono::milliseconds within);

    private:
        std::mutex m_mutex;
        std::condition_variable m_taken;
        enum class State
        {
            Waiting,
            Taken,
            Withdrawn
        } m_state = State::Waiting;
    };

    bool post(std::function<void()> command);
    // Logs it; throws Exception(failure, -1) when a failure text is given.
    static void notTakenInTime(QStringView failure);
    [[noreturn]] static void throwNotRunning();
    void run();

    Tick m_tick;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue; // guarded by m_mutex
    bool m_stopping = false;                   // guarded by m_mutex
    std::thread m_thread;
};
