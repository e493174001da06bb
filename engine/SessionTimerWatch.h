#pragma once

#include <QByteArray>
#include <chrono>
#include <optional>

// The session timer of a call (RFC 4028) as the engine watches it. The stack refreshes a session
// whose far end or proxy asks for a timer, but it keeps a call whose refresh went unanswered, and
// it refreshes without pause when the interval is 0, tiny or past its range; so the engine ends
// such calls itself. Engine thread only.
class SessionTimerWatch
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict
    {
        Keep,
        Unusable, // the interval cannot be kept without flooding the network
        Expired,  // no refresh came in time
    };

    // Intervals shorter than `shortest` are unusable.
    explicit SessionTimerWatch(std::chrono::seconds shortest);

    // The interval in a Session-Expires value ("90;refresher=uac"); nothing when it is no number
    // or past 32 bits.
    static std::optional<std::chrono::seconds> interval(const QByteArray& sessionExpires);

    // The call was set up or refreshed at `now`, with this Session-Expires value (empty: no timer).
    Verdict refreshed(const QByteArray& sessionExpires, Clock::time_point now);
    // Expired once the session ran out without a refresh (RFC 4028 §10: BYE at the interval less
    // a third of it, at most 32 s, before the end).
    Verdict tick(Clock::time_point now) const;
    void reset() { m_deadline.reset(); }

    bool isRunning() const { return m_deadline.has_value(); }
    std::chrono::seconds currentInterval() const { return m_interval; }
    std::chrono::seconds shortest() const { return m_shortest; }

private:
    std::chrono::seconds m_shortest;
    std::chrono::seconds m_interval{0};
    std::optional<Clock::time_point> m_deadline;
};
