#pragma once

#include <chrono>

// The stack's last change (a command, a state it reported): for a while after it the stack has
// transactions to finish, and the engine runs it often. Engine thread only.
class EngineActivity
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds lingerAfterActivity{3};

    void note(Clock::time_point now = Clock::now()) { m_busyUntil = now + lingerAfterActivity; }
    bool isBusy(Clock::time_point now) const { return now < m_busyUntil; }

private:
    Clock::time_point m_busyUntil;
};
