// libFuzzer target: arbitrary bytes as the remote party of an incoming call, as the SIP stack hands
// it over (UTF-8, the far end's display name and address). Any crash or sanitizer report is a
// fault; so is a caller text that is not the remote party up to its first "@" closed with ">" (or
// the whole party when it has no "@"): the window must never show more of the far end's address
// than that, nor anything that was not in it.
#include "calls/CallDisplay.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString remote =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString caller = CallDisplay::callerOf(remote);
    const qsizetype at = remote.indexOf(u'@');
    if (at < 0) {
        if (caller != remote)
            __builtin_trap();
    } else if (caller.size() != at + 1 || !caller.endsWith(u'>') || !remote.startsWith(caller.chopped(1)) ||
               caller.contains(u'@')) {
        __builtin_trap();
    }
    return 0;
}
