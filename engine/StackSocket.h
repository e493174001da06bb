#pragma once

#include <chrono>
#include <functional>

// Finds the SIP stack's own UDP socket among the process's descriptors, by the port the stack
// says it listens on, so that the engine thread can sleep until a message arrives on it. The stack
// keeps the descriptor to itself; it is only ever polled here, never read, written or closed.
class StackSocket
{
public:
    using Clock = std::chrono::steady_clock;
    // How often a missing socket is looked for again (looking reads the process's descriptors).
    static constexpr std::chrono::seconds searchInterval{1};

    // The descriptor of the UDP socket bound to the port `port()` gives (0 or less: none), or -1.
    // The one found is kept while it stays a UDP socket on that port; `port` is asked only when
    // it does not.
    int get(const std::function<int()>& port, Clock::time_point now);

    // The UDP socket bound to `port` among the descriptors open now, or -1.
    static int find(int port);
    // The local port of a UDP socket, else 0.
    static int udpPortOf(int fd);

private:
    int m_fd = -1;
    int m_port = 0;
    Clock::time_point m_nextSearch{};
};
