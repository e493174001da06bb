/*
 * Checks that building an Exception formats its message and writes it to the log as one error
 * line, while copying one writes nothing.
 */
#include "app/Exception.h"

#include "support/LogFixture.h"

using ExceptionTest = LogFixture;

TEST_F(ExceptionTest, FormatsAndLogsOneErrorLine)
{
    const Exception e(u"[VoipEngine::inviteCall] failed %d", 5);
    EXPECT_EQ(e.message(), u"[VoipEngine::inviteCall] failed 5");
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("RudeZudiz Error  [VoipEngine::inviteCall] failed 5"));
}

TEST_F(ExceptionTest, AFinishedTextKeepsItsPercentSigns)
{
    // A single finished QString is taken literally, so "%s" and "50%" must not be read as
    // conversions.
    const Exception e(QStringLiteral("server said: %s 50%"));
    EXPECT_EQ(e.message(), u"server said: %s 50%");
    EXPECT_TRUE(logLines().constLast().endsWith("server said: %s 50%"));
}

TEST_F(ExceptionTest, WrappingLogsBothAndCopyingLogsNothing)
{
    try {
        try {
            throw Exception(u"inner %d", 1);
        } catch (const Exception& inner) {
            // The copy is made on purpose: if copying logged too, the count below would be 3
            // instead of 2.
            const Exception copy = inner;
            throw Exception(u"outer: %s", copy.message());
        }
    } catch (const Exception& outer) {
        EXPECT_EQ(outer.message(), u"outer: inner 1");
    }
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("inner 1"));
    EXPECT_TRUE(lines[1].endsWith("outer: inner 1"));
}
