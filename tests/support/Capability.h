#pragma once

#include <QString>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Something of the machine that a test needs (ICMP sockets, a locale). Missing, the test fails
// and says how to provide it; only an explicit KAVREN_TEST_SKIP_<NAME>=1 in the environment
// skips it instead (scripts/test lists such skips in its summary).
#define KAVREN_REQUIRE_CAPABILITY(name, available, howToProvide)                                             \
    do {                                                                                                     \
        if (!(available)) {                                                                                  \
            if (qEnvironmentVariable("KAVREN_TEST_SKIP_" name) == QLatin1String("1"))                        \
                GTEST_SKIP() << "skipped on request (KAVREN_TEST_SKIP_" name "=1): " << howToProvide;        \
            FAIL() << "missing capability " name ": " << howToProvide                                        \
                   << " (or set KAVREN_TEST_SKIP_" name "=1 to skip)";                                       \
        }                                                                                                    \
    } while (false)

// Whether this process may open an ICMP socket: the unprivileged datagram kind
// (net.ipv4.ping_group_range holds one of its groups) or a raw one (CAP_NET_RAW).
inline bool icmpSocketAvailable()
{
    for (const int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

inline constexpr const char* icmpHowTo =
    "no ICMP socket may be opened: run as root or allow the group, e.g. "
    "sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" (scripts/test does this when it can)";
