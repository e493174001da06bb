#include "audio/PingThread.h"

#include "support/Capability.h"
#include "support/LogFixture.h"

#include <cerrno>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

class Replies : public PingThreadListener
{
public:
    void onPingReply(const QString& host, int roundTripMs) override
    {
        const std::scoped_lock lock(m_mutex);
        m_replies.push_back({host, roundTripMs});
        m_changed.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_replies.size() >= count; });
    }
    std::vector<std::pair<QString, int>> replies()
    {
        const std::scoped_lock lock(m_mutex);
        return m_replies;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<QString, int>> m_replies;
};

// A probe whose host never answers. Each probe takes `wait`, or, when `held`, lasts until the
// test lets it go; the test learns when probes begin and end instead of guessing from the clock.
class SilentHostProbe : public PingThread
{
public:
    using PingThread::PingThread;
    std::chrono::milliseconds wait{300};
    bool held = false;

    bool waitForStarted(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_started >= count; });
    }
    void letGo()
    {
        const std::scoped_lock lock(m_mutex);
        m_letGo = true;
        m_changed.notify_all();
    }
    int started()
    {
        const std::scoped_lock lock(m_mutex);
        return m_started;
    }
    int finished()
    {
        const std::scoped_lock lock(m_mutex);
        return m_finished;
    }

protected:
    PingResult probe() override
    {
        std::unique_lock lock(m_mutex);
        ++m_started;
        m_changed.notify_all();
        if (held)
            m_changed.wait(lock, [&] { return m_letGo; });
        else
            m_changed.wait_for(lock, wait, [] { return false; });
        ++m_finished;
        return {false, 0, PingThread::timeoutError};
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_started = 0;
    int m_finished = 0;
    bool m_letGo = false;
};

std::span<const unsigned char> bytesOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const unsigned char*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

} // namespace

TEST(PingRequest, HasTheFixedLayoutAndAValidChecksum)
{
    const QByteArray request = buildEchoRequest(0x1234, 0xA1B2C3D4);
    ASSERT_EQ(request.size(), 44);
    EXPECT_EQ(static_cast<unsigned char>(request[0]), 8);
    EXPECT_EQ(static_cast<unsigned char>(request[1]), 0);
    std::uint16_t identifier = 0, sequence = 0xFFFF;
    std::uint32_t tick = 0;
    std::memcpy(&identifier, request.constData() + 4, 2);
    std::memcpy(&sequence, request.constData() + 6, 2);
    std::memcpy(&tick, request.constData() + 8, 4);
    EXPECT_EQ(identifier, 0x1234);
    EXPECT_EQ(sequence, 0);
    EXPECT_EQ(tick, 0xA1B2C3D4u);
    EXPECT_EQ(request.mid(12), QByteArray(32, 'E'));
    // Summing a message with its checksum in place gives 0 after the complement.
    EXPECT_EQ(internetChecksum(bytesOf(request)), 0);
    // RFC 1071's example: 00 01 f2 03 f4 f5 f6 f7 → sum ddf2, checksum 220d (in wire order).
    const unsigned char example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    const std::uint16_t checksum = internetChecksum(example);
    const auto* wire = reinterpret_cast<const unsigned char*>(&checksum);
    EXPECT_EQ(wire[0], 0x22);
    EXPECT_EQ(wire[1], 0x0d);
}

TEST(PingReply, OnlyAnEchoReplyWithOurIdentifierCounts)
{
    const std::uint16_t id = 0x4321;
    QByteArray reply = buildEchoRequest(id, 1);
    reply[0] = 0; // echo reply
    QByteArray withIp = QByteArray(20, '\0') + reply;
    withIp[0] = 0x45; // IPv4, 5 words of header

    EXPECT_TRUE(isEchoReply(bytesOf(reply), id, false));
    EXPECT_TRUE(isEchoReply(bytesOf(withIp), id, true));

    QByteArray unreachable = withIp;
    unreachable[20] = 3;
    QByteArray otherId = withIp;
    otherId[24] = static_cast<char>(otherId[24] ^ 0xFF);
    const QByteArray tooShort = withIp.left(27);
    QByteArray longHeader = withIp;
    longHeader[0] = 0x4F; // claims 60 bytes of header: the ICMP part is then too short
    for (const QByteArray& bad : {unreachable, otherId, tooShort, longHeader, QByteArray()})
        EXPECT_FALSE(isEchoReply(bytesOf(bad), id, true));
}

TEST(Ping, LoopbackRoundTripIsMeasured)
{
    KAVREN_REQUIRE_CAPABILITY("ICMP", icmpSocketAvailable(), icmpHowTo);
    const PingResult result = ping(QStringLiteral("ignored"), "127.0.0.1");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_GE(result.roundTripMs, 0);
    EXPECT_LT(result.roundTripMs, 1000);
}

TEST(Ping, HostNameIsResolvedWhenTheAddressIsNoDottedAddress)
{
    KAVREN_REQUIRE_CAPABILITY("ICMP", icmpSocketAvailable(), icmpHowTo);
    // Numeric names: the resolver answers them itself, without asking any name server.
    EXPECT_TRUE(ping(QStringLiteral("127.0.0.1:5060"), "not an address").ok);
    const PingResult unknown = ping(QString(), "");
    EXPECT_FALSE(unknown.ok);
    EXPECT_NE(unknown.error, 0);
}

class PingThreadTest : public LogFixture
{};

TEST_F(PingThreadTest, ReportsLoopbackRoundTripsToTheListener)
{
    KAVREN_REQUIRE_CAPABILITY("ICMP", icmpSocketAvailable(), icmpHowTo);
    Replies replies;
    PingThread probe(&replies, "127.0.0.1");
    probe.setHost(QStringLiteral("sip.kavren.test"));
    probe.setInterval(100);
    probe.start(false, Thread::waitForever);
    EXPECT_TRUE(probe.isRunning());
    ASSERT_TRUE(replies.waitFor(3, 5s));
    probe.stop(true, Thread::waitForever);
    EXPECT_FALSE(probe.isRunning());
    for (const auto& [host, ms] : replies.replies()) {
        EXPECT_EQ(host, QStringLiteral("sip.kavren.test"));
        EXPECT_LT(ms, 1000);
    }
    EXPECT_FALSE(logBytes().contains("Failed in call to ping"));
}

TEST_F(PingThreadTest, SilentHostLogsATimeoutForEveryProbe)
{
    Replies replies;
    SilentHostProbe probe(&replies, "192.0.2.1");
    probe.wait = 50ms;
    probe.setInterval(50);
    probe.start(false, Thread::waitForever);
    ASSERT_TRUE(probe.waitForStarted(3));
    probe.stop(true, Thread::waitForever);
    EXPECT_FALSE(probe.isRunning());
    EXPECT_TRUE(replies.replies().empty());
    const auto lines = logLines();
    const auto timeouts = std::count_if(lines.begin(), lines.end(), [](const QByteArray& line) {
        return line.endsWith("[PingThread::entryLoop] Failed in call to ping, GetLastError returns: 10060");
    });
    EXPECT_EQ(timeouts, probe.finished());
    EXPECT_GE(timeouts, 3);
}

// Stopping waits for the probe under way to end, but not for the pause after it (30 s here).
TEST_F(PingThreadTest, StopWaitsForTheProbeButNotThePause)
{
    Replies replies;
    SilentHostProbe probe(&replies, "192.0.2.1");
    probe.wait = 300ms;
    probe.setInterval(30000);
    probe.start(false, Thread::waitForever);
    ASSERT_TRUE(probe.waitForStarted(1));
    const auto stopping = std::chrono::steady_clock::now();
    probe.stop(true, Thread::waitForever);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 20s);
    EXPECT_FALSE(probe.isRunning());
    EXPECT_EQ(probe.started(), 1);
    EXPECT_EQ(probe.finished(), 1);

    // Stopping a probe that has ended returns at once (well before any pause or probe).
    const auto again = std::chrono::steady_clock::now();
    probe.stop(true, Thread::waitForever);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 5s);
}

TEST_F(PingThreadTest, StopWithATimeLimitReturnsBeforeTheWorkerEnds)
{
    Replies replies;
    SilentHostProbe probe(&replies, "192.0.2.1");
    probe.held = true; // the probe cannot end until the test lets it go
    probe.setInterval(100);
    probe.start(false, Thread::waitForever);
    ASSERT_TRUE(probe.waitForStarted(1));
    probe.stop(true, 100);
    EXPECT_TRUE(probe.isRunning());
    EXPECT_EQ(probe.finished(), 0);
    probe.letGo();
    probe.stop(true, Thread::waitForever);
    EXPECT_FALSE(probe.isRunning());
    EXPECT_EQ(probe.finished(), 1);
}

// Quitting with a probe to a host that never answers, between two probes of a long interval: the
// stop ends the reply wait (5 s) and the pause at once instead of waiting them out.
TEST_F(PingThreadTest, StopEndsTheReplyWaitAndThePauseAtOnce)
{
    KAVREN_REQUIRE_CAPABILITY("ICMP", icmpSocketAvailable(), icmpHowTo);
    Replies replies;
    PingThread probe(&replies, "192.0.2.1"); // a documentation address: no reply ever comes
    probe.setHost(QStringLiteral("silent.kavren.test"));
    probe.setInterval(30000);
    for (const auto into : {300ms, 5500ms}) { // inside the reply wait, then inside the pause
        probe.start(false, Thread::waitForever);
        std::this_thread::sleep_for(into);
        const auto stopping = std::chrono::steady_clock::now();
        probe.stop(true, Thread::waitForever);
        const auto waited = std::chrono::steady_clock::now() - stopping;
        EXPECT_LT(waited, 1000ms) << into.count();
        EXPECT_FALSE(probe.isRunning());
    }
}
