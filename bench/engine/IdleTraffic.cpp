/*
 * Compares the idle traffic of two registered engines, one checking its binding and one with that
 * check off. Both are registered before the capture starts, so their first REGISTER exchange stays
 * out of the figures. After the window the packets are sorted by registrar port and added up per
 * side. A failed registration or capture returns figures still marked invalid, so callers look at
 * that flag first.
 */
#include "IdleTraffic.h"

#include "BenchEngines.h"
#include "support/KamailioServer.h"
#include "support/LoopbackCapture.h"

#include <QElapsedTimer>
#include <cstdio>
#include <thread>

IdleTraffic::IdleTraffic(KamailioServer& checked, KamailioServer& unchecked, BenchAccount account,
                         std::chrono::milliseconds checkPeriod)
    : m_checked(checked)
    , m_unchecked(unchecked)
    , m_account(std::move(account))
    , m_checkPeriod(checkPeriod)
{}

IdleTraffic::Figures IdleTraffic::measure(std::chrono::seconds window) const
{
    Figures figures;
    // Declared ahead of the engines so that they are destroyed after them; the engines hold
    // pointers to these listeners.
    RecordingListener checkedEvents;
    RecordingListener plainEvents;
    const auto checkedEngine =
        registeredEngine(checkedEvents, m_checked.domain(), m_account, benchEngineOptions(m_checkPeriod));
    const auto plainEngine = registeredEngine(plainEvents, m_unchecked.domain(), m_account,
                                              benchEngineOptions(std::chrono::milliseconds(0)));
    if (!checkedEngine || !plainEngine) {
        std::fprintf(stderr, "idle traffic: an engine did not register\n");
        return figures;
    }

    // From here on both are registered and idle: what follows is their steady traffic.
    LoopbackCapture capture(
        QStringLiteral("udp port %1 or udp port %2").arg(m_checked.port()).arg(m_unchecked.port()));
    if (!capture.isCapturing()) {
        std::fprintf(stderr, "idle traffic: no capture on loopback:\n%s\n", capture.output().constData());
        return figures;
    }
    QElapsedTimer clock;
    clock.start();
    std::this_thread::sleep_for(window); // the engines run on their own threads meanwhile
    const std::vector<LoopbackCapture::Packet> packets = capture.stop();
    // The clock is read after the capture has stopped, so this can exceed the requested window;
    // rates should be worked out from this value.
    figures.windowSeconds = double(clock.nsecsElapsed()) / 1e9;

    for (const LoopbackCapture::Packet& packet : packets) {
        const auto touches = [&](quint16 port) {
            return packet.sourcePort == port || packet.destinationPort == port;
        };
        Side& side = touches(m_checked.port()) ? figures.checked : figures.keepAlivesOnly;
        // A packet on neither port was given a side above only provisionally and is dropped here
        // before it is counted.
        if (!touches(m_checked.port()) && !touches(m_unchecked.port()))
            continue;
        ++side.packets;
        side.bytes += packet.ipLength;
        // Only requests begin with the method name; SIP answers begin with the protocol version,
        // so they add to packets and bytes but not to these two counts.
        side.registers += packet.payload.startsWith("REGISTER ") ? 1 : 0;
        side.checks += packet.payload.startsWith("OPTIONS ") ? 1 : 0;
    }
    figures.valid = true;
    return figures;
}
