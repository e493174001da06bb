#pragma once

#include "support/TestProcess.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

// A packet capture on the loopback interface (tcpdump) for one test: what an eavesdropper on the
// path between the program and the operator would read. Capturing needs root or CAP_NET_RAW.
class LoopbackCapture
{
public:
    struct Packet
    {
        int protocol = 0; // IPPROTO_TCP or IPPROTO_UDP
        quint16 sourcePort = 0;
        quint16 destinationPort = 0;
        int ipLength = 0; // the whole IP packet, headers included, as it went over the wire
        QByteArray payload;
    };

    // Starts capturing the IPv4 packets that `filter` (tcpdump's words) selects; isCapturing()
    // once tcpdump listens.
    explicit LoopbackCapture(const QString& filter);
    ~LoopbackCapture();
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    bool isCapturing() const { return m_capturing; }
    // tcpdump's own words, for a failed start.
    QByteArray output() { return m_process ? m_process->output() : QByteArray(); }
    // Ends the capture and returns its TCP and UDP packets, in order.
    std::vector<Packet> stop();

    // The TCP and UDP packets of a capture file (Ethernet or Linux cooked frames, IPv4).
    static std::vector<Packet> read(const QByteArray& file);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestProcess> m_process;
    bool m_capturing = false;
};
