/*
 * Checks when a failed registration is tried again, using made-up time points so that no test
 * sleeps. waitsFor feeds failure codes to a keeper, moves the time on to each due try and returns
 * the waits for comparison. The keeper carries its state from one waitsFor call to the next, so a
 * test can call registered() or restart() in between and see the schedule begin anew.
 */
#include "engine/RegistrationKeeper.h"

#include <gtest/gtest.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = RegistrationKeeper::Clock;

namespace {

using Waits = std::vector<std::chrono::milliseconds>;

// The waits the keeper schedules for a run of failures with the given codes, each failure
// arriving the moment the previous try was due; 0 s where no try is scheduled.
Waits waitsFor(RegistrationKeeper& keeper, const std::vector<int>& codes)
{
    Waits waits;
    // Time goes back to the clock's epoch on each call, even for a used keeper, so waits must
    // count from the time given to failed().
    Clock::time_point now{};
    for (const int code : codes) {
        keeper.failed(code, now);
        const auto next = keeper.nextTry();
        waits.push_back(next ? std::chrono::duration_cast<std::chrono::milliseconds>(*next - now) : 0ms);
        if (next) {
            // The due moment itself counts: after a first wait of 5 s, 4.999 s is too early and 5
            // s is not.
            EXPECT_FALSE(keeper.takeDue(*next - 1ms));
            EXPECT_TRUE(keeper.takeDue(*next));
            EXPECT_FALSE(keeper.takeDue(*next)) << "a try is due only once";
            now = *next;
        }
    }
    return waits;
}

} // namespace

TEST(RegistrationKeeper, WaitsDoubleFromFiveSecondsUpToAMinuteWhateverTheTransientCode)
{
    for (const int code : {408, 500, 503, 0}) {
        RegistrationKeeper keeper;
        // Doubling 40 s would give 80 s, so the ceiling of 60 s holds from the fifth failure on.
        EXPECT_EQ(waitsFor(keeper, {code, code, code, code, code, code, code}),
                  (Waits{5s, 10s, 20s, 40s, 60s, 60s, 60s}))
            << code;
    }
}

TEST(RegistrationKeeper, TheWaitsAreTheOnesGiven)
{
    struct Case
    {
        std::chrono::milliseconds first;
        std::chrono::milliseconds longest;
        Waits waits;
    };
    const Case cases[] = {
        {250ms, 3s, {250ms, 500ms, 1s, 2s, 3s, 3s}},
        {2s, 1s, {2s, 2s, 2s, 2s, 2s, 2s}}, // a ceiling below the first wait is the first wait
    };
    for (const Case& c : cases) {
        RegistrationKeeper keeper(c.first, c.longest);
        // The codes are mixed to show that a change of code does not restart the doubling.
        EXPECT_EQ(waitsFor(keeper, {408, 500, 408, 503, 0, 408}), c.waits) << c.first.count();
        keeper.registered();
        EXPECT_EQ(waitsFor(keeper, {408}), Waits{c.first}) << "a success starts over";
    }
}

TEST(RegistrationKeeper, SuccessAndAskedForTriesStartTheWaitsOver)
{
    RegistrationKeeper keeper;
    // Three failures would make the next wait 40 s, so the 5 s below proves the reset.
    waitsFor(keeper, {408, 408, 408});
    keeper.registered();
    EXPECT_FALSE(keeper.nextTry());
    EXPECT_EQ(waitsFor(keeper, {408, 500}), (Waits{5s, 10s}));
    keeper.restart();
    EXPECT_FALSE(keeper.nextTry()) << "the asked-for try is made at once by the engine";
    EXPECT_EQ(waitsFor(keeper, {408}), (Waits{5s}));
}

TEST(RegistrationKeeper, ARefusedAccountIsNotTriedAgainUntilRestarted)
{
    for (const int code : {401, 403}) {
        RegistrationKeeper keeper;
        waitsFor(keeper, {408, 408});
        EXPECT_EQ(waitsFor(keeper, {code, 408, 500}), (Waits{0s, 0s, 0s})) << code;
        EXPECT_TRUE(keeper.isRefused());
        // A day is far past the longest wait, so no try is merely postponed.
        EXPECT_FALSE(keeper.takeDue(Clock::time_point{} + 24h));
        keeper.restart();
        EXPECT_FALSE(keeper.isRefused());
        EXPECT_EQ(waitsFor(keeper, {408}), (Waits{5s}));
    }
}
