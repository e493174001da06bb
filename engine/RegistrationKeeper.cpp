#include "engine/RegistrationKeeper.h"

#include <algorithm>

void RegistrationKeeper::registered()
{
    m_wait = firstWait;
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
    if (m_refused)
        return;
    m_next = now + m_wait;
    m_wait = std::min<std::chrono::seconds>(m_wait * 2, longestWait);
}

bool RegistrationKeeper::takeDue(Clock::time_point now)
{
    if (!m_next || now < *m_next)
        return false;
    m_next.reset();
    return true;
}
