/*
 * Records loopback traffic with tcpdump and turns the capture file into a list of TCP and UDP
 * packets over IPv4. The constructor returns once tcpdump reports that it is listening, or after
 * ten seconds at most, so traffic started afterwards is caught. stop() ends the capture and then
 * parses the file, peeling off the pcap record, link, IP and transport headers in turn. Frames of
 * other kinds are skipped.
 */
#include "support/LoopbackCapture.h"

#include <QFile>
#include <QtEndian>
#include <cstring>
#include <netinet/in.h>

namespace {

constexpr quint32 linkEthernet = 1;
constexpr quint32 linkLinuxCooked = 113;
constexpr quint16 etherTypeIpv4 = 0x0800;

// Copies the bytes because the offset need not be aligned for T. The caller must have checked that
// the data reaches that far.
template <typename T> T field(const QByteArray& data, qsizetype offset, bool bigEndian)
{
    T value{};
    std::memcpy(&value, data.constData() + offset, sizeof value);
    return bigEndian ? qFromBigEndian(value) : qFromLittleEndian(value);
}

// The IPv4 packet of one frame, or empty.
QByteArray ipPacketOf(const QByteArray& frame, quint32 link)
{
    qsizetype header = 0;
    qsizetype typeAt = 0;
    if (link == linkEthernet) {
        header = 14;
        typeAt = 12;
    } else if (link == linkLinuxCooked) {
        header = 16;
        typeAt = 14;
    } else {
        return {};
    }
    // The size test must come first, since field() reads without a bounds check.
    if (frame.size() < header || field<quint16>(frame, typeAt, true) != etherTypeIpv4)
        return {};
    return frame.mid(header);
}

} // namespace

LoopbackCapture::LoopbackCapture(const QString& filter)
{
    if (!m_dir.isValid())
        return;
    // -U: every packet reaches the file at once; -s: the start of each is enough for the checks.
    m_process = std::make_unique<TestProcess>(
        QStringLiteral("tcpdump"),
        QStringList{QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-n"), QStringLiteral("-U"),
                    QStringLiteral("-s"), QStringLiteral("2048"), QStringLiteral("-w"),
                    m_dir.filePath(QStringLiteral("capture.pcap")), filter});
    m_capturing = m_process->waitUntil([this] { return m_process->output().contains("listening on"); },
                                       std::chrono::seconds(10));
}

LoopbackCapture::~LoopbackCapture() = default;

// tcpdump has to end before the file is read, so that the file is complete. A second call finds no
// process and returns an empty list.
std::vector<LoopbackCapture::Packet> LoopbackCapture::stop()
{
    if (!m_process)
        return {};
    m_process->stop();
    m_process.reset();
    QFile file(m_dir.filePath(QStringLiteral("capture.pcap")));
    return file.open(QIODevice::ReadOnly) ? read(file.readAll()) : std::vector<Packet>{};
}

std::vector<LoopbackCapture::Packet> LoopbackCapture::read(const QByteArray& file)
{
    std::vector<Packet> packets;
    if (file.size() < 24)
        return packets;
    // Read as little-endian whatever the file's order: a big-endian file's a1b2c3d4 then shows up
    // as d4c3b2a1, which reveals the order of the other header fields.
    const quint32 magic = field<quint32>(file, 0, false);
    // Microsecond and nanosecond files, in either byte order.
    const bool bigEndian = magic == 0xd4c3b2a1 || magic == 0x4d3cb2a1;
    if (!bigEndian && magic != 0xa1b2c3d4 && magic != 0xa1b23c4d)
        return packets;
    const quint32 link = field<quint32>(file, 20, bigEndian);
    qsizetype offset = 24;
    // Each record has a 16-byte header with the captured length at byte 8. A 60-byte frame at
    // offset 24 puts the next record at 24 + 16 + 60 = 100.
    while (offset + 16 <= file.size()) {
        const auto captured = static_cast<qsizetype>(field<quint32>(file, offset + 8, bigEndian));
        const QByteArray frame = file.mid(offset + 16, captured);
        // Advanced before the checks below, so that a skipped frame cannot stall the loop.
        offset += 16 + captured;
        const QByteArray ip = ipPacketOf(frame, link);
        if (ip.size() < 20 || (ip[0] >> 4) != 4)
            continue;
        // The low four bits count 32-bit words: a first byte of 0x45 means version 4 and a header
        // of 5 * 4 = 20 bytes.
        const qsizetype ipHeader = qsizetype(ip[0] & 0x0f) * 4;
        const int protocol = static_cast<unsigned char>(ip[9]);
        if (ip.size() < ipHeader + 8 || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP))
            continue;
        Packet packet;
        packet.protocol = protocol;
        packet.sourcePort = field<quint16>(ip, ipHeader, true);
        packet.destinationPort = field<quint16>(ip, ipHeader + 2, true);
        // The length the IP header states, which can exceed the captured bytes when the 2048-byte
        // limit cut the frame.
        packet.ipLength = field<quint16>(ip, 2, true);
        qsizetype payloadAt = ipHeader + 8;
        if (protocol == IPPROTO_TCP) {
            if (ip.size() < ipHeader + 13)
                continue;
            // The upper four bits of TCP byte 12 give the header length in words, options
            // included: 0x80 means 8 * 4 = 32 bytes.
            payloadAt = ipHeader + qsizetype(static_cast<unsigned char>(ip[ipHeader + 12]) >> 4) * 4;
        }
        packet.payload = ip.mid(payloadAt);
        packets.push_back(std::move(packet));
    }
    return packets;
}
