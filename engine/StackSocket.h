#pragma once

#include <chrono>
#include <functional>

// Finds the SIP stack's own socket among the process's descriptors by its local port, so that the
// engine thread can sleep until a message arrives on it: over udp the socket the stack listens on,
// over tcp and tls its connection to the server (the port its Contact names). The stack keeps the
// descriptor to itself; it is only ever polled here, never read, written or closed.
class StackSocket
{
public:
    // type: SOCK_DGRAM (udp) or SOCK_STREAM (tcp, tls).
    explicit StackSocket(int type);

    using Clock = std::chrono::steady_clock;
    // How often a missing socket is looked for again (looking reads the process's descriptors).
    static constexpr std::chrono::seconds searchInterval{1};

    // The descriptor of the socket of this type bound to the port `port()` gives (0 or less:
    // none), or -1. The one found is kept while it stays such a socket on that port; `port` is
    // asked only when it does not.
    int get(const std::function<int()>& port, Clock::time_point now);

    // The socket of `type` bound to `port` among the descriptors open now, or -1.
    static int find(int type, int port);
    // The local port of a socket of `type`, else 0.
    static int localPortOf(int fd, int type);

private:
    int m_type;
    int m_fd = -1;
    int m_port = 0;
    Clock::time_point m_nextSearch{};
};
