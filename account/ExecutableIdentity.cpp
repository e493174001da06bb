/*
 * Reads a file's birth or modification time with statx and packs it into the two halves of an
 * ExecutableIdentity.
 */
#include "account/ExecutableIdentity.h"

#include "app/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Seconds between 1601-01-01 and 1970-01-01, the two epochs of the tick count.
constexpr std::uint64_t epochDifferenceSeconds = 11644473600ULL;
constexpr std::uint64_t ticksPerSecond = 10'000'000ULL;

ExecutableIdentity fromTimestamp(const struct statx_timestamp& time)
{
    // The start of 1970 gives 116444736000000000 ticks, which is high 0x019DB1DE and low
    // 0xD53E8000. Nanoseconds are cut to whole ticks, so 250 ns count as 2.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.tv_sec) + epochDifferenceSeconds) * ticksPerSecond +
        time.tv_nsec / 100U;
    return {static_cast<std::uint32_t>(ticks & 0xFFFFFFFFU), static_cast<std::uint32_t>(ticks >> 32)};
}

} // namespace

std::optional<ExecutableIdentity> ExecutableIdentity::ofFile(const QString& path)
{
    struct statx info = {};
    const QByteArray nativePath = path.toLocal8Bit();
    // Without AT_SYMLINK_NOFOLLOW the link is followed, so /proc/self/exe yields the time of the
    // executable and not of the link.
    if (statx(AT_FDCWD, nativePath.constData(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) {
        logError(u"[ExecutableIdentity::ofFile] statx %s failed, errno = %d", path, errno);
        return std::nullopt;
    }
    // statx can succeed without delivering each requested time; the mask tells which fields are
    // filled.
    if (info.stx_mask & STATX_BTIME)
        return fromTimestamp(info.stx_btime);
    if (info.stx_mask & STATX_MTIME)
        return fromTimestamp(info.stx_mtime);
    logError(u"[ExecutableIdentity::ofFile] %s has neither a birth nor a modification time", path);
    return std::nullopt;
}

std::optional<ExecutableIdentity> ExecutableIdentity::ofRunningProgram()
{
    return ofFile(QStringLiteral("/proc/self/exe"));
}
