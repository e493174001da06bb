#pragma once

#include "app/FileDescriptor.h"

#include <QStringView>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

// The engine thread: runs `tick`, then sleeps in poll() for the time the tick returned, waking
// early for the commands other threads post (an eventfd), for wake(), and for data on the socket
// the tick named; after any of them the next tick comes at once (a command or a message usually
// leaves the stack work to do). call() posts a command and waits for its result (or its
// exception), so the engine's operations stay synchronous; called on the engine thread itself it
// runs the command at once. A command the engine thread has not taken within its limit (the
// thread is stuck in the stack) is withdrawn and ends with an Exception of the given text, so
// that no caller (the window) waits on a stuck stack without end.
class EngineLoop
{
public:
    // What a tick asks for: the longest sleep before the next tick, and a socket whose incoming
    // data brings the next tick forward (-1: none).
    struct Wait
    {
        template <typename Rep, typename Period>
        requires std::convertible_to<std::chrono::duration<Rep, Period>, std::chrono::milliseconds>
        Wait(std::chrono::duration<Rep, Period> timeout, int socket = -1)
            : timeout(timeout)
            , socket(socket)
        {}
        std::chrono::milliseconds timeout;
        int socket;
    };
    using Tick = std::function<Wait()>;
    // The program's limit for a command to be taken.
    static constexpr std::chrono::milliseconds defaultTakeWithin{2000};
    // A socket still readable after this many ticks in a row is not being read by the tick: it is
    // left out of the wait until the tick's own time is up, so that it cannot keep the thread busy.
    // (A burst of messages takes one tick each until it is read.)
    static constexpr int unreadTicksLimit = 8;

    // name: the thread's name in the system's tools (15 characters at most); takeWithin: how long
    // a caller waits for its command to be taken.
    explicit EngineLoop(Tick tick, const char* name = "kavren-engine",
                        std::chrono::milliseconds takeWithin = defaultTakeWithin);
    // Stops the thread after the commands already queued.
    ~EngineLoop();
    EngineLoop(const EngineLoop&) = delete;
    EngineLoop& operator=(const EngineLoop&) = delete;

    bool onEngineThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    // True on the thread of an engine loop: the classes that only the engine thread may touch
    // assert it at their entry points.
    static bool isEngineThread();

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
        if (!ticket->waitTaken(m_takeWithin)) {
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
    // The next tick comes at once (something the tick looks at changed); any thread.
    void wake();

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
    void notTakenInTime(QStringView failure) const;
    [[noreturn]] static void throwNotRunning();
    void run(const char* name);
    // Engine thread: takes the next command; false when the loop is to end.
    bool takeCommand(std::function<void()>& command);
    enum class Woken
    {
        TimeUp,
        Wake,  // a command or wake()
        Socket // data on the tick's socket
    };
    static bool isReadable(int socket);
    // Engine thread: sleeps until `until`, a wake-up or data on `socket` (-1: none).
    Woken sleep(std::chrono::steady_clock::time_point until, int socket);

    Tick m_tick;
    std::chrono::milliseconds m_takeWithin;
    FileDescriptor m_wakeFd; // an eventfd: written by post() and wake(), read by the engine thread
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue; // guarded by m_mutex
    bool m_stopping = false;                   // guarded by m_mutex
    std::thread m_thread;
};
