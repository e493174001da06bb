/*
 * Keeps one deadline per call, moved on by refreshed() and compared by tick(). An empty or
 * unusable value clears it, so tick() then answers Keep. Expired is repeated on each tick until a
 * refresh or reset().
 */
#include "engine/SessionTimerWatch.h"

#include <algorithm>
#include <limits>

SessionTimerWatch::SessionTimerWatch(std::chrono::seconds shortest)
    : m_shortest(shortest)
{}

std::optional<std::chrono::seconds> SessionTimerWatch::interval(const QByteArray& sessionExpires)
{
    const qsizetype parameters = sessionExpires.indexOf(';');
    const QByteArray delta = (parameters < 0 ? sessionExpires : sessionExpires.left(parameters)).trimmed();
    // The largest 32-bit value, 4294967295, has ten digits; leading zeros count towards the length
    // too.
    if (delta.isEmpty() || delta.size() > 10)
        return std::nullopt;
    bool ok = false;
    const qulonglong seconds = delta.toULongLong(&ok);
    if (!ok || seconds > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

SessionTimerWatch::Verdict SessionTimerWatch::refreshed(const QByteArray& sessionExpires,
                                                        Clock::time_point now)
{
    if (sessionExpires.trimmed().isEmpty()) {
        m_deadline.reset();
        return Verdict::Keep;
    }
    const auto seconds = interval(sessionExpires);
    if (!seconds || *seconds < m_shortest) {
        m_deadline.reset();
        return Verdict::Unusable;
    }
    m_interval = *seconds;
    // An interval of 90 s gives a margin of 30 s and a deadline after 60 s; 1800 s gives 32 s and
    // 1768 s.
    const std::chrono::seconds margin =
        std::min<std::chrono::seconds>(std::chrono::seconds(32), m_interval / 3);
    m_deadline = now + m_interval - margin;
    return Verdict::Keep;
}

SessionTimerWatch::Verdict SessionTimerWatch::tick(Clock::time_point now) const
{
    return m_deadline && now >= *m_deadline ? Verdict::Expired : Verdict::Keep;
}
