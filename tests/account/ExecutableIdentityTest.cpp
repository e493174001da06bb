/*
 * Checks the identity of an executable, which is its file time as a 64-bit tick count split into
 * two halves. The tests turn it back into seconds to compare with the clock, and require a copy to
 * differ, a repeated query to agree and a missing file to give none.
 */
#include "account/ExecutableIdentity.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>

namespace {

std::uint64_t ticksOf(ExecutableIdentity identity)
{
    // Widening before the shift keeps the upper half: high 1 and low 2 give 4294967298.
    return (static_cast<std::uint64_t>(identity.high) << 32) | identity.low;
}

TEST(ExecutableIdentity, RunningProgramHasOne)
{
    EXPECT_TRUE(ExecutableIdentity::ofRunningProgram().has_value());
}

TEST(ExecutableIdentity, IsTheFileTimeInTicksSince1601)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kavren"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto identity = ExecutableIdentity::ofFile(path);
    ASSERT_TRUE(identity.has_value());
    // Made just now: within a minute of the clock, counted from 1601.
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    // A second has 10,000,000 ticks, and 11644473600 seconds lie between 1601 and 1970. A time
    // before 1970 would wrap to a huge unsigned number and fail the first check below.
    const std::uint64_t seconds = ticksOf(*identity) / 10'000'000ULL - 11644473600ULL;
    EXPECT_LE(seconds, now + 60);
    EXPECT_GE(seconds + 60, now);
}

TEST(ExecutableIdentity, ACopyIsAnotherExecutable)
{
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("Kavren"));
    QFile file(original);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("program");
    file.close();
    // The pause gives the copy a later file time; made at once, both files could carry the same
    // one.
    QThread::msleep(20);
    const QString copy = dir.filePath(QStringLiteral("Kavren copy"));
    ASSERT_TRUE(QFile::copy(original, copy));
    const auto first = ExecutableIdentity::ofFile(original);
    const auto second = ExecutableIdentity::ofFile(copy);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(ExecutableIdentity::ofFile(original), first);
}

TEST(ExecutableIdentity, MissingFileHasNone)
{
    QTemporaryDir dir;
    EXPECT_FALSE(ExecutableIdentity::ofFile(dir.filePath(QStringLiteral("missing"))).has_value());
    // A path with arguments glued to it, as a command line would give, names no file either.
    EXPECT_FALSE(ExecutableIdentity::ofFile(QStringLiteral("/proc/self/exe --minimized")).has_value());
}

} // namespace
