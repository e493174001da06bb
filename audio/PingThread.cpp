/*
 * Runs a loop that times one ICMP echo after another and hands each good round trip to a listener.
 * entryLoop calls probe, which passes the thread's host and address to ping; ping finds the
 * destination, sends what buildEchoRequest made and lets isEchoReply judge the answer. The host
 * and interval are plain fields read by the loop without a lock, so they must be set before the
 * thread starts. The last round trip is atomic and may be read from other threads meanwhile.
 */
#include "audio/PingThread.h"

#include "app/FileDescriptor.h"
#include "app/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// 8 bytes of ICMP header, 4 of tick and 32 of filler.
constexpr int echoRequestSize = 44;
constexpr unsigned char echoRequestType = 8;
constexpr unsigned char echoReplyType = 0;
constexpr unsigned char fillerByte = 0x45;

// Cutting to 32 bits makes the tick wrap after about 49.7 days. That does no harm here, as it is
// only payload: ping measures the round trip with its own steady_clock times.
std::uint32_t tickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint16_t readNative16(std::span<const unsigned char> bytes, std::size_t offset)
{
    // Copied rather than cast, since the offset may not be aligned for a 16-bit read. The caller
    // makes sure that both bytes exist.
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The probe host: the dotted address of the build, else the host name resolved (a ":port" that a
// SIP domain may carry is not part of the name).
bool destinationAddress(const QString& host, const QByteArray& probeAddress, sockaddr_in& destination,
                        int& error)
{
    destination = {};
    destination.sin_family = AF_INET;
    // Anything but a complete dotted address, a host name included, gives 0 here and goes on to
    // the resolver.
    if (inet_pton(AF_INET, probeAddress.constData(), &destination.sin_addr) == 1)
        return true;
    QString name = host;
    // "sip.example.org:5060" becomes "sip.example.org". No colon gives -1, and a colon in first
    // place is left alone so that the name doesn't become empty.
    if (const qsizetype colon = name.lastIndexOf(u':'); colon > 0)
        name.truncate(colon);
    addrinfo hints{};
    // IPv4 results only, which is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found);
    if (status != 0 || !found) {
        // errno means something only with EAI_SYSTEM. The resolver's other codes are a separate
        // numbering, so they become one errno value.
        error = status == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return false;
    }
    // The first address is taken, and copied out before the list is freed.
    destination.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

} // namespace

PingThread::PingThread(PingThreadListener* listener, QByteArray probeAddress)
    : Thread("kavren-probe")
    , m_listener(listener)
    , m_probeAddress(std::move(probeAddress))
{}

void PingThread::entryLoop()
{
    while (!stopRequested()) {
        const PingResult result = probe();
        if (result.ok) {
            // Relaxed order is enough, as no other data is published along with this number. A
            // failed probe leaves the previous value in place.
            m_lastRoundTrip.store(result.roundTripMs, std::memory_order_relaxed);
            if (m_listener)
                m_listener->onPingReply(m_host, result.roundTripMs);
        } else {
            logError(u"[PingThread::entryLoop] Failed in call to ping, GetLastError returns: %d",
                     result.error);
        }
        // A stop (the program quitting) ends the pause at once.
        pauseUnlessStopped(std::chrono::milliseconds(m_intervalMs));
    }
}

PingResult PingThread::probe()
{
    // Handing over stopRequested lets a stop cut the reply wait short as well as the pause between
    // probes.
    return ping(m_host, m_probeAddress, replyWait, [this] { return stopRequested(); });
}

// The words are summed in the machine's own byte order. The one's complement sum allows this as
// long as the result is also stored in that order, as buildEchoRequest does.
std::uint16_t internetChecksum(std::span<const unsigned char> bytes)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += readNative16(bytes, i);
    if (i < bytes.size())
        sum += bytes[i];
    // Two folds are needed because the first can carry again: 0x1FFFF folds to 0x10000, then to
    // 0x10001, whose low half 0x0001 is inverted to 0xFFFE.
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

QByteArray buildEchoRequest(std::uint16_t identifier, std::uint32_t tick)
{
    // The zero fill matters for bytes 2 and 3: the checksum field must be zero while the sum is
    // taken.
    QByteArray request(echoRequestSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(request.data());
    bytes[0] = echoRequestType;
    bytes[1] = 0;
    std::memcpy(bytes + 4, &identifier, sizeof identifier);
    const std::uint16_t sequence = 0;
    std::memcpy(bytes + 6, &sequence, sizeof sequence);
    std::memcpy(bytes + 8, &tick, sizeof tick);
    std::memset(bytes + 12, fillerByte, echoRequestSize - 12);
    // Must come after every other field is written, since it covers the whole request.
    const std::uint16_t checksum = internetChecksum({bytes, static_cast<std::size_t>(echoRequestSize)});
    std::memcpy(bytes + 2, &checksum, sizeof checksum);
    return request;
}

bool isEchoReply(std::span<const unsigned char> datagram, std::uint16_t identifier, bool withIpHeader)
{
    std::size_t headerLength = 0;
    if (withIpHeader) {
        if (datagram.empty())
            return false;
        // The low four bits of the first byte count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
        headerLength = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
    }
    // A full ICMP header must follow, so the type and identifier reads below stay inside the
    // datagram.
    if (datagram.size() < headerLength + 8)
        return false;
    return datagram[headerLength] == echoReplyType && readNative16(datagram, headerLength + 4) == identifier;
}

PingResult ping(const QString& host, const QByteArray& probeAddress, std::chrono::milliseconds wait,
                const std::function<bool()>& giveUp)
{
    PingResult result;
    sockaddr_in destination{};
    if (!destinationAddress(host, probeAddress, destination, result.error))
        return result;

    // The unprivileged ICMP datagram socket where the kernel allows it, else a raw one.
    bool raw = false;
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!socket.isValid()) {
        raw = true;
        socket.reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    }
    if (!socket.isValid()) {
        result.error = errno;
        return result;
    }
    const int fd = socket.get();

    std::uint16_t identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
    const QByteArray request = buildEchoRequest(identifier, tickCount());
    // Taken after name resolution and socket set-up, so neither counts towards the round trip.
    const auto start = std::chrono::steady_clock::now();
    if (::sendto(fd, request.constData(), static_cast<std::size_t>(request.size()), 0,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
        result.error = errno;
        return result;
    }
    // Asked after sendto, because sending is what binds the socket. sin_port is in network order,
    // just as the bytes lie in the reply, so it compares without a swap.
    if (!raw) {
        // The kernel owns a datagram socket's identifier: the socket's local "port".
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            identifier = local.sin_port;
    }

    unsigned char buffer[1024];
    const auto deadline = start + wait;
    for (;;) {
        // Worked out afresh on each pass, so interrupted polls, slices and skipped datagrams do
        // not lengthen the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (giveUp && giveUp()) {
            result.error = PingThread::timeoutError;
            return result;
        }
        // In slices, so that a stop is seen while no reply comes.
        const std::int64_t slice = giveUp ? std::min<std::int64_t>(left.count(), 100) : left.count();
        pollfd waitFor{fd, POLLIN, 0};
        // Clamped at zero because a negative timeout would make poll wait without end.
        const int ready = ::poll(&waitFor, 1, static_cast<int>(std::max<std::int64_t>(slice, 0)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            result.error = errno;
            return result;
        }
        if (ready == 0) {
            // An empty slice is not yet a time-out; only the deadline decides.
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            result.error = PingThread::timeoutError;
            return result;
        }
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        const auto end = std::chrono::steady_clock::now();
        if (received < 0) {
            result.error = errno;
            return result;
        }
        const std::span<const unsigned char> datagram(buffer, static_cast<std::size_t>(received));
        if (raw && !datagram.empty()) {
            // A raw socket also sees the requests this host sends (our own, on loopback): skip them.
            const std::size_t headerLength = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
            if (datagram.size() > headerLength && datagram[headerLength] == echoRequestType)
                continue;
        }
        if (!isEchoReply(datagram, identifier, raw)) {
            result.error = PingThread::unexpectedReplyError;
            return result;
        }
        result.ok = true;
        // Whole milliseconds, rounded down: a reply after 0.8 ms reports 0, so 0 is a valid round
        // trip.
        result.roundTripMs =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
        return result;
    }
}
