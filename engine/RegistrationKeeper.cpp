/*
 * Works out retry times from the `now` its caller passes in; it has no timer, so takeDue() must be
 * polled.
 */
#include "engine/RegistrationKeeper.h"

#include <algorithm>

// A ceiling below the first wait is raised to it, so the waits never shrink.
RegistrationKeeper::RegistrationKeeper(std::chrono::milliseconds firstWait,
                                       std::chrono::milliseconds longestWait)
    : m_firstWait(firstWait)
    , m_longestWait(std::max(longestWait, firstWait))
    , m_wait(firstWait)
{}

void RegistrationKeeper::registered()
{
    m_wait = m_firstWait;
    m_next.reset();
    m_refused = false;
}

void RegistrationKeeper::restart()
{
    registered();
}

void RegistrationKeeper::failed(int code, Clock::time_point now)
{
    if (isRefusal(code)) {
        m_refused = true;
        m_next.reset();
        return;
    }
    // A refusal outlasts later failures of other kinds, until registered() or restart().
    if (m_refused)
        return;
    m_next = now + m_wait;
    // With the defaults the waits run 5, 10, 20, 40, 60, 60 s.
    m_wait = std::min(m_wait * 2, m_longestWait);
}

bool RegistrationKeeper::takeDue(Clock::time_point now)
{
    if (!m_next || now < *m_next)
        return false;
    m_next.reset();
    return true;
}
