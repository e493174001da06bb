#pragma once

#include "audio/PingThreadListener.h"
#include "audio/Thread.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

// Outcome of one echo probe: ok with the round trip, or the reason it failed (10060 time-out,
// 59 unexpected reply, otherwise an errno value).
struct PingResult
{
    bool ok = false;
    int roundTripMs = 0;
    int error = 0;
};

// The link-quality probe: one ICMP echo to the operator's probe host, then a pause, until stopped.
// Successful round trips go to the listener on this thread; failures go to the log only.
class PingThread : public Thread
{
public:
    static constexpr int timeoutError = 10060;      // no reply within the wait
    static constexpr int unexpectedReplyError = 59; // the first datagram was not our echo reply
    static constexpr std::chrono::milliseconds replyWait{5000};

    // probeAddress: the dotted IPv4 address probed; when it does not parse, the host name is
    // resolved instead.
    PingThread(PingThreadListener* listener, QByteArray probeAddress);

    // Set by the owner before start.
    void setHost(const QString& host) { m_host = host; }
    void setInterval(std::uint32_t intervalMs) { m_intervalMs = intervalMs; }
    const QString& host() const { return m_host; }
    int lastRoundTrip() const { return m_lastRoundTrip.load(std::memory_order_relaxed); }

protected:
    void entryLoop() override;
    // One probe; a seam for tests of the loop.
    virtual PingResult probe();

private:
    PingThreadListener* m_listener;
    QByteArray m_probeAddress;
    QString m_host;
    std::uint32_t m_intervalMs = 1000;
    std::atomic<int> m_lastRoundTrip{0};
};

// Sends one 44-byte echo request to probeAddress (or, when that is no dotted IPv4 address, to
// the resolved host) and waits up to `wait` for the reply; giveUp, when given, is asked every
// tenth of a second and ends the wait early (as a time-out).
PingResult ping(const QString& host, const QByteArray& probeAddress,
                std::chrono::milliseconds wait = PingThread::replyWait,
                const std::function<bool()>& giveUp = {});

// The 44-byte echo request: type 8, code 0, checksum, identifier, sequence 0, a 32-bit
// millisecond tick and 32 bytes of 'E'.
QByteArray buildEchoRequest(std::uint16_t identifier, std::uint32_t tick);
// The Internet checksum (RFC 1071) of the bytes, as stored in the header.
std::uint16_t internetChecksum(std::span<const unsigned char> bytes);
// Whether a received datagram is an echo reply carrying `identifier`. withIpHeader: the datagram
// starts with the IPv4 header (raw socket); otherwise it is the ICMP message alone.
bool isEchoReply(std::span<const unsigned char> datagram, std::uint16_t identifier, bool withIpHeader);
