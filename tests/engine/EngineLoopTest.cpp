#include "engine/EngineLoop.h"

#include "app/Exception.h"
#include "app/FileDescriptor.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

TEST(EngineLoop, RunsCommandsOnItsThreadAndReturnsTheirResults)
{
    std::atomic<int> ticks{0};
    EngineLoop loop([&] {
        ++ticks;
        return 5ms;
    });
    const auto caller = std::this_thread::get_id();
    const auto worker = loop.call([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, caller);
    EXPECT_EQ(loop.call([] { return 42; }), 42);
    // A command posted from the engine thread itself runs at once instead of waiting for itself.
    EXPECT_EQ(loop.call([&] { return loop.call([] { return 7; }); }), 7);
    // The tick keeps coming every 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ticks.load() <= 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(ticks.load(), 2);
}

TEST(EngineLoop, ExceptionsReachTheCaller)
{
    EngineLoop loop([] { return 20ms; });
    try {
        loop.call([]() -> int { throw Exception(QStringLiteral("[VoipEngine::test] failed")); });
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), QStringLiteral("[VoipEngine::test] failed"));
    }
    EXPECT_EQ(loop.call([] { return 1; }), 1); // the loop keeps running
}

TEST(EngineLoop, CommandsAfterStopAreRefused)
{
    EngineLoop loop([] { return 20ms; });
    loop.stop();
    EXPECT_THROW(loop.call([] { return 1; }), Exception);
}

// The tick says how long the loop sleeps; a command wakes it, and the tick follows the command.
TEST(EngineLoop, SleepsAsLongAsTheTickAsksUntilACommandComes)
{
    std::atomic<int> ticks{0};
    EngineLoop loop([&] {
        ++ticks;
        return 1h;
    });
    const auto waitForTicks = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ticks.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return ticks.load();
    };
    EXPECT_EQ(waitForTicks(1), 1);
    std::this_thread::sleep_for(50ms); // no tick meanwhile: the time is the test
    EXPECT_EQ(ticks.load(), 1);
    loop.call([] {});
    EXPECT_EQ(waitForTicks(2), 2);
    std::this_thread::sleep_for(50ms); // no tick meanwhile: the time is the test
    EXPECT_EQ(ticks.load(), 2);
}

// An engine thread stuck in the stack: a command it does not take within the limit ends with the
// operation's own error text (or, without one, returns a default), and it never runs later.
TEST(EngineLoop, ACommandNotTakenInTimeEndsWithItsErrorAndNeverRuns)
{
    std::atomic<bool> stuck{true};
    std::atomic<bool> inTick{false};
    constexpr auto takeWithin = 300ms;
    EngineLoop loop(
        [&] {
            inTick = true;
            while (stuck)
                std::this_thread::sleep_for(10ms);
            return 5ms;
        },
        "kavren-test", takeWithin);
    while (!inTick)
        std::this_thread::sleep_for(1ms);
    std::atomic<int> ran{0};
    const auto start = std::chrono::steady_clock::now();
    try {
        loop.call([&] { ++ran; }, u"[VoipEngine::inviteCall] Error making call, error = %d");
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), QStringLiteral("[VoipEngine::inviteCall] Error making call, error = -1"));
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, takeWithin - 10ms);
    EXPECT_LT(waited, takeWithin + 3s);
    EXPECT_EQ(loop.call([&] { return ++ran; }), 0) << "no text: a default result";

    stuck = false;
    EXPECT_EQ(loop.call([] { return 5; }), 5);
    EXPECT_EQ(ran.load(), 0);
}

namespace {

// Polls `ticks` until it reaches `count` or a second passed; returns what it reached.
int waitForTicks(const std::atomic<int>& ticks, int count)
{
    for (int i = 0; i < 200 && ticks.load() < count; ++i)
        std::this_thread::sleep_for(5ms);
    return ticks.load();
}

} // namespace

// Data on the socket the tick names, and wake(), bring the next tick forward at once; a quiet
// socket and no wake-up leave the loop asleep.
TEST(EngineLoop, DataOnTheTicksSocketOrAWakeUpBringTheNextTickForward)
{
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    const FileDescriptor watched(pair[0]);
    const FileDescriptor peer(pair[1]);
    std::atomic<int> ticks{0};
    EngineLoop loop([&]() -> EngineLoop::Wait {
        // The tick reads what came, as the stack does; it is counted once it has read, so that
        // the test's next datagram cannot be read by the tick that the last one brought.
        char buffer[16];
        while (::recv(watched.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        ++ticks;
        return {1h, watched.get()};
    });
    ASSERT_EQ(waitForTicks(ticks, 1), 1);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks.load(), 1);

    for (int expected = 2; expected <= 4; ++expected) {
        ASSERT_EQ(::send(peer.get(), "SIP", 3, 0), 3);
        EXPECT_EQ(waitForTicks(ticks, expected), expected);
    }
    loop.wake();
    EXPECT_EQ(waitForTicks(ticks, 5), 5);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks.load(), 5);
}

// A socket that the tick never reads stays readable: the loop leaves it out instead of ticking
// without end, and watches it again once it has been read.
TEST(EngineLoop, ASocketTheTickDoesNotReadCannotKeepTheLoopBusy)
{
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    const FileDescriptor watched(pair[0]);
    const FileDescriptor peer(pair[1]);
    std::atomic<bool> reading{false};
    std::atomic<int> ticks{0};
    EngineLoop loop([&]() -> EngineLoop::Wait {
        ++ticks;
        char buffer[16];
        while (reading && ::recv(watched.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        return {1h, watched.get()};
    });
    ASSERT_EQ(waitForTicks(ticks, 1), 1);
    ASSERT_EQ(::send(peer.get(), "SIP", 3, 0), 3);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks.load(), 2 + EngineLoop::unreadTicksLimit);

    reading = true;
    loop.wake(); // the tick reads it now
    int expected = 3 + EngineLoop::unreadTicksLimit;
    EXPECT_EQ(waitForTicks(ticks, expected), expected);
    // Watched again: every new message wakes the loop, however many come.
    for (int i = 0; i < EngineLoop::unreadTicksLimit + 2; ++i) {
        ASSERT_EQ(::send(peer.get(), "SIP", 3, 0), 3);
        ++expected;
        ASSERT_EQ(waitForTicks(ticks, expected), expected);
    }
}
