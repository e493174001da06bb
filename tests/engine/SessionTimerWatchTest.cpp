// The session timer of a call as the engine keeps it: which intervals it accepts and when a
// session that nobody refreshed has run out.

#include "engine/SessionTimerWatch.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(SessionTimerWatch, ReadsTheIntervalOfASessionExpiresValue)
{
    const struct
    {
        const char* value;
        std::optional<std::chrono::seconds> interval;
    } cases[] = {
        {"90;refresher=uac", 90s},
        {" 1800 ", 1800s},
        {"0", 0s},
        {"4294967295", 4294967295s},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {";refresher=uas", std::nullopt},
        {"-5", std::nullopt},
        {"ninety", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionTimerWatch::interval(c.value), c.interval) << c.value;
}

TEST(SessionTimerWatch, EndsASessionNotRefreshedBeforeItRunsOut)
{
    SessionTimerWatch watch(90s);
    const auto start = SessionTimerWatch::Clock::time_point{} + 1h;
    EXPECT_EQ(watch.refreshed("", start), SessionTimerWatch::Verdict::Keep);
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.tick(start + 24h), SessionTimerWatch::Verdict::Keep);

    // 90 s: ended 30 s before its end; 1800 s: 32 s before.
    EXPECT_EQ(watch.refreshed("90;refresher=uas", start), SessionTimerWatch::Verdict::Keep);
    EXPECT_EQ(watch.tick(start + 59s), SessionTimerWatch::Verdict::Keep);
    EXPECT_EQ(watch.tick(start + 60s), SessionTimerWatch::Verdict::Expired);
    EXPECT_EQ(watch.refreshed("1800", start + 50s), SessionTimerWatch::Verdict::Keep);
    EXPECT_EQ(watch.tick(start + 50s + 1767s), SessionTimerWatch::Verdict::Keep);
    EXPECT_EQ(watch.tick(start + 50s + 1768s), SessionTimerWatch::Verdict::Expired);

    // Too short or unreadable: the call cannot be kept; no timer runs on.
    for (const char* value : {"89", "0", "4294967296", ";refresher=uac"}) {
        EXPECT_EQ(watch.refreshed(value, start), SessionTimerWatch::Verdict::Unusable) << value;
        EXPECT_FALSE(watch.isRunning());
    }
}
