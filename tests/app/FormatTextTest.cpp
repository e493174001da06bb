/*
 * Pins down how formatText turns a printf-style UTF-16 format and its arguments into a QString.
 * Matching arguments give the usual printf result, while a missing or mismatched one gives the
 * marker "<?>" and leaves the rest of the text intact. The last test switches the locale of the
 * whole process, so it has to put the old one back before it ends.
 */
#include "app/FormatText.h"

#include "support/Capability.h"

#include <array>
#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>

TEST(FormatText, ConversionsOfTheProgramTexts)
{
    EXPECT_EQ(formatText(u"Kredit: %g Kč", 123.5), u"Kredit: 123.5 Kč");
    // Precision 2 pads with zeros, so 5 becomes "05"; a width of 2 alone would pad with a space.
    EXPECT_EQ(formatText(u"Hovor: %2.2d:%2.2d:%2.2d", 0, 5, 42), u"Hovor: 00:05:42");
    EXPECT_EQ(formatText(u"%.2f Kč/min", 2.5 * 1.5), u"3.75 Kč/min");
    EXPECT_EQ(formatText(u"%I64d", std::numeric_limits<qint64>::min()), u"-9223372036854775808");
    EXPECT_EQ(formatText(u"%lu and %ld", 4000000000UL, -7L), u"4000000000 and -7");
    // The argument is reinterpreted as 32 unsigned bits: -1 becomes 2^32 - 1 = 4294967295.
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
    // The first argument is used up by %s, so %d finds none and yields the marker.
    EXPECT_EQ(formatText(u"a %s b %d", QStringLiteral("x")), u"a x b <?>");
    EXPECT_EQ(formatText(u"%n %p", 1, 2), u"<?> <?>");
    EXPECT_EQ(formatText(u"trailing %"), u"trailing <?>");
}

TEST(FormatText, AFinishedMessageAsArgumentStaysAsItIs)
{
    const QString serverText = QStringLiteral("refused: %s %d 100%");
    EXPECT_EQ(formatText(u"Chyba: %s", serverText), u"Chyba: refused: %s %d 100%");
}

// On a Czech or Russian desktop the C library writes "12,5"; the credit, prices and costs of the
// program's texts read "12.5" everywhere, on every thread.
TEST(FormatText, NumbersLookTheSameWhateverTheProcessLocale)
{
    // The returned pointer may be overwritten by the next setlocale call, hence the copy into a
    // string.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    KAVREN_REQUIRE_CAPABILITY("CS_LOCALE", std::setlocale(LC_ALL, "cs_CZ.UTF-8") != nullptr,
                              "the locale cs_CZ.UTF-8 is not installed (scripts/install-deps generates it)");
    std::array<char, 16> cLibrary{};
    std::snprintf(cLibrary.data(), cLibrary.size(), "%g", 12.5);
    EXPECT_STREQ(cLibrary.data(), "12,5"); // the locale is in force

    struct Case
    {
        const char16_t* format;
        double value;
        const char16_t* expected;
    };
    const auto check = [] {
        // %g keeps six significant digits, so 1234567 becomes 1.23457e+06; "-0.500" has six
        // characters and gets two spaces to fill the width of 8.
        for (const Case& c : {Case{u"Kredit: %g Kč", 12.5, u"Kredit: 12.5 Kč"},
                              Case{u"cena/min: %g Kč", 1.2, u"cena/min: 1.2 Kč"},
                              Case{u"Odhadovaná cena: %.2f Kč/min", 2.44, u"Odhadovaná cena: 2.44 Kč/min"},
                              Case{u"%g", 1234567.0, u"1.23457e+06"}, Case{u"%8.3f|", -0.5, u"  -0.500|"}}) {
            EXPECT_EQ(formatText(c.format, c.value), QString::fromUtf16(c.expected));
        }
        EXPECT_EQ(formatText(u"%d %u", 1234567, 7654321u), u"1234567 7654321");
    };
    check();
    std::thread(check).join();
    // The process locale itself is left as it was.
    std::snprintf(cLibrary.data(), cLibrary.size(), "%g", 12.5);
    EXPECT_STREQ(cLibrary.data(), "12,5");
    // The locale belongs to the process, so without this later tests would run with the decimal
    // comma.
    std::setlocale(LC_ALL, previous.c_str());
}
