#pragma once

#include <chrono>
#include <optional>

// When the engine tries the account's registration again on its own. After a failure the next
// try comes after a short wait that doubles with every further failure up to a ceiling, so a
// server that is down or answers errors is asked again soon but never in a tight loop; a success
// starts over. A refusal of the account itself (a changed password) ends the tries: asking again
// with the same credentials cannot help.
class RegistrationKeeper
{
public:
    using Clock = std::chrono::steady_clock;
    // The program's waits: 5 s after the first failure, at most a minute.
    static constexpr std::chrono::milliseconds defaultFirstWait{5000};
    static constexpr std::chrono::milliseconds defaultLongestWait{60000};

    explicit RegistrationKeeper(std::chrono::milliseconds firstWait = defaultFirstWait,
                                std::chrono::milliseconds longestWait = defaultLongestWait);

    // True for the answers that refuse the account rather than the moment.
    static bool isRefusal(int code) { return code == 401 || code == 403; }

    // The account was registered: the next failure waits the first wait again.
    void registered();
    // A new account, or a try asked for now (network change, wake-up): the waits start over and
    // a refusal is forgotten.
    void restart();
    // The registration failed with `code` at `now`: schedules the next try, unless refused.
    void failed(int code, Clock::time_point now);
    // True once when the scheduled try is due; nothing is scheduled afterwards until the next
    // failure.
    bool takeDue(Clock::time_point now);

    std::optional<Clock::time_point> nextTry() const { return m_next; }
    bool isRefused() const { return m_refused; }

private:
    std::chrono::milliseconds m_firstWait;
    std::chrono::milliseconds m_longestWait;
    std::chrono::milliseconds m_wait; // the wait after the next failure
    std::optional<Clock::time_point> m_next;
    bool m_refused = false;
};
