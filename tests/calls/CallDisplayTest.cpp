/*
 * Gives CallDisplay's functions fixed inputs and compares the results with hand-made tables of the
 * values around each limit. The functions are called on the class, without an object, so the tests
 * hand no state to one another. Clock readings go in as arguments, which lets the wrap of the
 * 32-bit millisecond count and the timer's edges be tested without waiting.
 */
#include "calls/CallDisplay.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(CallDisplay, QualityWordsChangeAtTheirLimits)
{
    const std::vector<std::pair<int, const char*>> cases{
        {-1, "IDS_QUALITY_EXCELENT"}, {0, "IDS_QUALITY_EXCELENT"}, {49, "IDS_QUALITY_EXCELENT"},
        {50, "IDS_QUALITY_GOOD"},     {199, "IDS_QUALITY_GOOD"},   {200, "IDS_QUALITY_WORSE"},
        {499, "IDS_QUALITY_WORSE"},   {500, "IDS_QUALITY_BAD"},    {100000, "IDS_QUALITY_BAD"},
    };
    for (const auto& [ms, key] : cases)
        EXPECT_STREQ(CallDisplay::qualityKey(ms), key) << ms;
}

TEST(CallDisplay, ACallTurnedAwayIsNamedByItsFinalAnswer)
{
    const std::vector<std::pair<int, const char*>> cases{
        {486, "IDS_CALL_BUSY"},        {600, "IDS_CALL_BUSY"},        {404, "IDS_CALL_NOT_FOUND"},
        {484, "IDS_CALL_NOT_FOUND"},   {604, "IDS_CALL_NOT_FOUND"},   {603, "IDS_CALL_DECLINED"},
        {480, "IDS_CALL_UNAVAILABLE"}, {408, "IDS_CALL_UNAVAILABLE"}, {410, "IDS_CALL_UNAVAILABLE"},
        {403, "IDS_CALL_FAILED"},      {488, "IDS_CALL_FAILED"},      {503, "IDS_CALL_FAILED"},
    };
    for (const auto& [status, key] : cases)
        EXPECT_STREQ(CallDisplay::failureKey(status), key) << status;
}

TEST(CallDisplay, CostCountsStartedBillingSteps)
{
    CallInfo info;
    info.pricePerMinute = 2.4;
    info.firstInterval = 60;
    info.nextInterval = 1;
    // 61 s is the paid first 60 s plus one step of 1 s: 61 * 2.4 / 60 = 2.44. One second already
    // costs the whole first interval, while a call of 0 s costs nothing.
    const std::vector<std::pair<std::uint32_t, double>> cases{
        {0, 0.0}, {1, 2.4}, {30, 2.4}, {60, 2.4}, {61, 2.44}, {90, 3.6},
    };
    for (const auto& [seconds, cost] : cases)
        EXPECT_NEAR(CallDisplay::estimatedCost(seconds, info), cost, 1e-9) << seconds;
}

// The service may quote a step of 0 (or a bad negative one): the estimate bills by the second
// instead of dividing by zero.
TEST(CallDisplay, AZeroOrNegativeStepBillsByTheSecond)
{
    CallInfo info;
    info.pricePerMinute = 6.0;
    // With {60, 0} the 90 s are 60 s plus 30 steps of a second, with {0, 0} they are 90 such
    // steps; both come to 90 * 6 / 60 = 9.
    for (const auto& [first, next] : std::vector<std::pair<int, int>>{{0, 0}, {-5, -5}, {60, 0}}) {
        info.firstInterval = first;
        info.nextInterval = next;
        const double at90 = CallDisplay::estimatedCost(90, info);
        EXPECT_TRUE(std::isfinite(at90));
        EXPECT_NEAR(at90, 9.0, 1e-9) << first << "/" << next;
        EXPECT_NEAR(CallDisplay::estimatedCost(0, info), 0.0, 1e-9);
    }
}

TEST(CallDisplay, CallerKeepsTheNameAndTheUserPart)
{
    // The text is cut at the first @ and a > is put in its place, even where no < came before, as
    // in sip:bob>. Text without an @ comes back unchanged.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("\"Alice\" <sip:420910000002@127.0.0.1:5060>"),
         QStringLiteral("\"Alice\" <sip:420910000002>")},
        {QStringLiteral("sip:bob@kavren.example"), QStringLiteral("sip:bob>")},
        {QStringLiteral("\"Žofie \\\"Ž\\\" Nováková\" <sip:ž@x>"),
         QStringLiteral("\"Žofie \\\"Ž\\\" Nováková\" <sip:ž>")},
        {QStringLiteral("no at sign"), QStringLiteral("no at sign")},
        {QString(), QString()},
        {QStringLiteral("@"), QStringLiteral(">")},
        {QStringLiteral("a@b@c"), QStringLiteral("a>")},
    };
    for (const auto& [remote, caller] : cases)
        EXPECT_EQ(CallDisplay::callerOf(remote), caller) << remote.toStdString();
}

TEST(CallDisplay, NumbersLoseBlanksAndHyphens)
{
    EXPECT_EQ(CallDisplay::cleanNumber(QStringLiteral(" 420 910-000 002 ")), QStringLiteral("420910000002"));
    EXPECT_EQ(CallDisplay::cleanNumber(QStringLiteral("1 ~ Kancelář ~ Žofie")),
              QStringLiteral("1~Kancelář~Žofie"));
    EXPECT_EQ(CallDisplay::cleanNumber(CallDisplay::separatorLine()), QString());
    EXPECT_EQ(CallDisplay::separatorLine().size(), 76);
}

TEST(CallDisplay, ElapsedSecondsSurviveTheClockWrapping)
{
    // Whole seconds, rounded down: 62999 - 1000 = 61999 ms gives 61. In the next line the start is
    // 1000 below 2^32, so unsigned subtraction gives 1000 + 60000 = 61000 ms.
    EXPECT_EQ(CallDisplay::elapsedSeconds(1000, 62999), 61u);
    EXPECT_EQ(CallDisplay::elapsedSeconds(0xFFFFFC18u, 60000), 61u); // started 1 s before the wrap
    EXPECT_EQ(CallDisplay::elapsedSeconds(5000, 5999), 0u);
}

TEST(CallDisplay, TheTimerTicksJustAfterTheCallsNextSecond)
{
    struct Case
    {
        std::uint32_t start, now, period;
        int expected;
    };
    // The expected values are the rest of the current period plus 10 ms: 61500 ms into the call
    // leaves 500, so 510. The extra 10 ms puts the tick past the edge; one that came 1 ms early
    // waits 11.
    const Case cases[] = {
        {1000, 1000, 1000, 1010},      // at the call's start
        {1000, 1999, 1000, 11},        // a tick that came just before the edge
        {1000, 2003, 1000, 1007},      // just after it
        {1000, 62500, 1000, 510},      // half a second into the 62nd
        {0xFFFFFC18u, 100, 1000, 910}, // across the clock's wrap: 1100 ms into the call
        {1000, 1130, 100, 80},         // a shorter step (tests)
        {1000, 1500, 0, 11},           // no step at all ticks at once instead of dividing by zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallDisplay::msToNextTick(c.start, c.now, c.period), c.expected)
            << c.start << " " << c.now << " " << c.period;
}
