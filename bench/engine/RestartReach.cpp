/*
 * Measures how long after a registrar restart a call reaches the customer again. measureOnce()
 * registers two fresh engines, sleeps for a random part of the check period, restarts the server
 * and repeats callRings() until a call rings or the limit has passed. All attempts share the two
 * event lists and the one clock, so a ring is stamped with the time since the restart, not with
 * the length of its own call.
 */
#include "RestartReach.h"

#include "BenchEngines.h"
#include "support/KamailioServer.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Between two calls of the caller that found nobody.
constexpr auto callPause = 200ms;

} // namespace

RestartReach::RestartReach(KamailioServer& sip, BenchAccount customer, BenchAccount caller,
                           std::chrono::milliseconds checkPeriod)
    : m_sip(sip)
    , m_customer(std::move(customer))
    , m_caller(std::move(caller))
    , m_checkPeriod(checkPeriod)
{}

std::optional<double> RestartReach::measureOnce(std::chrono::milliseconds limit) const
{
    // Declared before the engines that report to them, so they are destroyed after them.
    RecordingListener customerEvents;
    RecordingListener callerEvents;
    const auto customer =
        registeredEngine(customerEvents, m_sip.domain(), m_customer, benchEngineOptions(m_checkPeriod));
    // The caller's own binding plays no part.
    const auto caller = registeredEngine(callerEvents, m_sip.domain(), m_caller, benchEngineOptions(0ms));
    if (!customer || !caller) {
        std::fprintf(stderr, "registrar restart: an engine did not register\n");
        return std::nullopt;
    }

    // A restart comes at any moment of the check's cycle.
    const auto phase = std::chrono::milliseconds(
        QRandomGenerator::global()->bounded(static_cast<qint64>(std::max(m_checkPeriod, 1ms).count())));
    // The upper bound is exclusive: a period of 25 s gives 0 to 24,999 ms. The minimum of 1 ms
    // above keeps the bound positive when the period is 0.
    std::this_thread::sleep_for(phase);
    m_sip.stop();
    if (!m_sip.restart()) {
        std::fprintf(stderr, "registrar restart: the registrar did not start again\n");
        return std::nullopt;
    }
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    // The limit is checked only between attempts. One that begins just before it still runs to its
    // end, and its ring counts.
    while (sinceRestart.elapsed() < limit.count()) {
        if (const auto rangAt = callRings(*caller, callerEvents, customerEvents, sinceRestart))
            return rangAt;
        std::this_thread::sleep_for(callPause);
    }
    std::fprintf(stderr, "registrar restart: the customer was not reachable within %lld s\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    return std::nullopt;
}

std::optional<double> RestartReach::callRings(VoipEngine& caller, RecordingListener& callerEvents,
                                              RecordingListener& customerEvents,
                                              const QElapsedTimer& clock) const
{
    // Both marks are taken before the invite, because earlier attempts have left their own
    // "disconnected" in the same lists.
    const std::size_t customerFrom = customerEvents.count();
    const std::size_t callerFrom = callerEvents.count();
    caller.inviteCall(m_sip.uriOf(m_customer.user));
    // Either the customer rings or the caller's call ends (404 from a registrar without the binding).
    pollUntil(
        [&] {
            // With a wait of 0 ms these only look at what is already recorded; pollUntil does the
            // waiting, in steps of 5 ms.
            return customerEvents.waitFor(QStringLiteral("incoming"), 0ms, customerFrom) ||
                   callerEvents.waitFor(QStringLiteral("disconnected"), 0ms, callerFrom);
        },
        10s, 5ms);
    // Asked again because the poll also ends on a refused call or after 10 s. The time is read
    // before the hang-up, so that ending the call does not count.
    const bool rang = customerEvents.waitFor(QStringLiteral("incoming"), 0ms, customerFrom);
    const double rangAt = double(clock.nsecsElapsed()) / 1e6;
    if (rang)
        caller.hangupCall();
    // The next attempt should not start while this call is still ending. The customer's side is
    // awaited only if it rang, as it otherwise has no call to end.
    callerEvents.waitFor(QStringLiteral("disconnected"), 10s, callerFrom);
    if (rang)
        customerEvents.waitFor(QStringLiteral("disconnected"), 10s, customerFrom);
    return rang ? std::optional<double>(rangAt) : std::nullopt;
}
