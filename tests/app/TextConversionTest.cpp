/*
 * Checks the conversions between QString and UTF-8 or Windows-1250 bytes: round trips, the stop at
 * a zero byte, buffer limits and failures.
 */
#include "app/TextConversion.h"

#include <gtest/gtest.h>

TEST(TextConversion, Utf8AndAnsiRoundTrips)
{
    const QString czech = QStringLiteral("Česky žluťoučký é");
    // The literal is split because "e" is a hex digit and would be read as part of \x8C.
    const QString fromUtf8 = utf8ToWide("\xC4\x8C"
                                        "esky");
    ASSERT_EQ(fromUtf8.size(), 5);
    EXPECT_EQ(fromUtf8, u"Česky");
    EXPECT_EQ(utf8ToWide(wideToUtf8(czech, 256)), czech);

    const auto ansi = wideToNarrow(QStringLiteral("Čžé"), 16, ansiCodePage);
    ASSERT_TRUE(ansi);
    EXPECT_EQ(*ansi, QByteArray("\xC8\x9E\xE9"));
    EXPECT_EQ(ansiToWide(*ansi), u"Čžé");
}

TEST(TextConversion, StopsAtTheTerminatingZero)
{
    EXPECT_EQ(utf8ToWide(QByteArrayView("abc\0def", 7)), u"abc");
    EXPECT_EQ(ansiToWide(QByteArrayView("x\0y", 3)), u"x");
}

TEST(TextConversion, LimitsCutWithoutSplittingCharacters)
{
    const QByteArray longUtf8(5000, 'a');
    // A buffer of 1024 characters less one for the terminating zero.
    EXPECT_EQ(utf8ToWide(longUtf8).size(), 1023);
    EXPECT_EQ(ansiToWide(longUtf8).size(), 1023);

    // "č" is two bytes in UTF-8: a buffer of 4 holds one of them and the zero.
    EXPECT_EQ(wideToUtf8(QStringLiteral("čč"), 4), QByteArray("\xC4\x8D"));
    EXPECT_EQ(wideToUtf8(QStringLiteral("abc"), 0), QByteArray());
    EXPECT_EQ(wideToUtf8Fixed(QString(5000, u'x')).size(), 4095);
}

TEST(TextConversion, NarrowFailures)
{
    EXPECT_FALSE(wideToNarrow(QStringLiteral("x"), 16, nullptr));
    EXPECT_FALSE(wideToNarrow(QStringLiteral("x"), 16, "no-such-code-page"));
    // Windows-1250 has no Cyrillic, so the conversion fails instead of substituting other
    // characters.
    EXPECT_FALSE(wideToNarrow(QStringLiteral("Привет"), 16, ansiCodePage));
    // The limit of 5 counts the terminating zero, leaving four characters.
    EXPECT_EQ(*wideToNarrow(QStringLiteral("host.example"), 5, ansiCodePage), QByteArray("host"));
}
