/*
 * Checks that startup logs the version, then the system description with its trailing space kept,
 * then a line without even a stamp, ahead of whatever is logged next.
 */
#include "app/StartupLog.h"

#include "support/LogFixture.h"

using StartupLogTest = LogFixture;

TEST_F(StartupLogTest, VersionThenSystemDescriptionThenAnEmptyLine)
{
    logStartupLines(QStringLiteral("Debian GNU/Linux 12 6.1 Build 0 "));
    logInfo(u"next");
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("RudeZudiz      RudeZudiz started, version 1.2.25"));
    EXPECT_TRUE(lines[1].endsWith("RudeZudiz      Debian GNU/Linux 12 6.1 Build 0 "));
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_TRUE(lines[3].endsWith("next"));
}
