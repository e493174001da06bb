#include "app/FormatText.h"

#include <gtest/gtest.h>
#include <limits>

TEST(FormatText, ConversionsOfTheProgramTexts)
{
    EXPECT_EQ(formatText(u"Kredit: %g Kč", 123.5), u"Kredit: 123.5 Kč");
    EXPECT_EQ(formatText(u"Hovor: %2.2d:%2.2d:%2.2d", 0, 5, 42), u"Hovor: 00:05:42");
    EXPECT_EQ(formatText(u"%.2f Kč/min", 2.5 * 1.5), u"3.75 Kč/min");
    EXPECT_EQ(formatText(u"%I64d", std::numeric_limits<qint64>::min()), u"-9223372036854775808");
    EXPECT_EQ(formatText(u"%lu and %ld", 4000000000UL, -7L), u"4000000000 and -7");
    EXPECT_EQ(formatText(u"%u", -1), u"4294967295");
    EXPECT_EQ(formatText(u"%s (%S)", QStringLiteral("Česky"), "narrow é"), u"Česky (narrow é)");
    EXPECT_EQ(formatText(u"100%% done"), u"100% done");
    EXPECT_EQ(
        formatText(u"[%-5s][%5s][%.2s]", QStringLiteral("ab"), QStringLiteral("cd"), QStringLiteral("xyz")),
        u"[ab   ][   cd][xy]");
    EXPECT_EQ(formatText(u" %2.2d:%3.3d", 7, 9), u" 07:009");
}

TEST(FormatText, MismatchShowsAMarkerInsteadOfUndefinedBehaviour)
{
    EXPECT_EQ(formatText(u"%d", QStringLiteral("text")), u"<?>");
    EXPECT_EQ(formatText(u"%s", 5), u"<?>");
    EXPECT_EQ(formatText(u"%s", "narrow for wide"), u"<?>");
    EXPECT_EQ(formatText(u"%S", QStringLiteral("wide for narrow")), u"<?>");
    EXPECT_EQ(formatText(u"a %s b %d", QStringLiteral("x")), u"a x b <?>");
    EXPECT_EQ(formatText(u"%n %p", 1, 2), u"<?> <?>");
    EXPECT_EQ(formatText(u"trailing %"), u"trailing <?>");
}

TEST(FormatText, AFinishedMessageAsArgumentStaysAsItIs)
{
    const QString serverText = QStringLiteral("refused: %s %d 100%");
    EXPECT_EQ(formatText(u"Chyba: %s", serverText), u"Chyba: refused: %s %d 100%");
}
