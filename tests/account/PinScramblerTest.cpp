/*
 * Checks how PinScrambler turns a PIN into a stored text of the form number;length and back, bound
 * to the two halves of an executable's identity. The number is the PIN times a factor plus the sum
 * of the halves, and reading undoes this with the halves it is given. Tests that spell out results
 * pass a factor of 1000 to keep the digits readable; the others use the default.
 */
#include "account/PinScrambler.h"

#include <gtest/gtest.h>

namespace {

constexpr ExecutableIdentity installed{0x89ABCDEFU, 0x01D9F2A3U};
constexpr ExecutableIdentity copied{0x89ABCDF0U, 0x01D9F2A3U};

TEST(PinScrambler, PinsComeBackWholeWithTheSameExecutable)
{
    const PinScrambler scrambler;
    // Leading zeros are lost in the number, so the stored length has to bring them back:
    // 0000000000042 is kept as 42 with length 13.
    for (const char16_t* rawPin : {u"1234567890", u"9999999999999", u"0123456789", u"0000000000",
                                   u"0000000000042", u"1000000000000"}) {
        const QString pin = QString::fromUtf16(rawPin);
        SCOPED_TRACE(pin.toStdString());
        const QString stored = scrambler.scramble(pin, installed);
        EXPECT_FALSE(stored.contains(pin)) << stored.toStdString();
        EXPECT_EQ(scrambler.unscramble(stored, installed), pin);
    }
}

TEST(PinScrambler, StoredFormIsTheMixedNumberAndTheLength)
{
    const PinScrambler scrambler(1000);
    // 1234567890 * 1000 + 5 + 7
    EXPECT_EQ(scrambler.scramble(QStringLiteral("1234567890"), {5, 7}), QStringLiteral("1234567890012;10"));
    EXPECT_EQ(scrambler.unscramble(QStringLiteral("1234567890012;10"), {5, 7}), QStringLiteral("1234567890"));
}

TEST(PinScrambler, AnotherExecutableTurnsTheTextIntoAnotherNumber)
{
    const PinScrambler scrambler;
    const QString stored = scrambler.scramble(QStringLiteral("0123456789"), installed);
    const QString read = scrambler.unscramble(stored, copied);
    EXPECT_NE(read, QStringLiteral("0123456789"));
    EXPECT_FALSE(read.isEmpty());
}

TEST(PinScrambler, ADifferenceSmallerThanTheFactorIsNotNoticed)
{
    // The binding is only as fine as the factor: a sum of halves that moved by less than the
    // factor (and does not cross a multiple of it) still yields the same PIN.
    const PinScrambler scrambler(1000);
    const QString stored = scrambler.scramble(QStringLiteral("1234567890"), {900, 0});
    // The stored number is 1234567890900. Taking away 100 leaves 1234567890800, which divided by
    // 1000 is still the PIN; taking away 901 leaves 1234567889999 and gives 1234567889.
    EXPECT_EQ(scrambler.unscramble(stored, {100, 0}), QStringLiteral("1234567890"));
    EXPECT_NE(scrambler.unscramble(stored, {901, 0}), QStringLiteral("1234567890"));
}

TEST(PinScrambler, TextsThatAreNoStoredFormGiveNothing)
{
    const PinScrambler scrambler;
    for (const char16_t* rawStored :
         {u"", u"123456", u"abc;10", u"12;x", u"12;", u";10", u"12;10;3", u"12 ;10", u"12;-1", u"12;99999"}) {
        const QString stored = QString::fromUtf16(rawStored);
        SCOPED_TRACE(stored.toStdString());
        EXPECT_TRUE(scrambler.unscramble(stored, installed).isEmpty());
    }
}

TEST(PinScrambler, PinIsReadUpToItsFirstNonDigit)
{
    const PinScrambler scrambler(1000);
    // The length counts the whole text, ten characters, although only 12345 enters the number.
    EXPECT_EQ(scrambler.scramble(QStringLiteral("12345abcde"), {0, 0}), QStringLiteral("12345000;10"));
    EXPECT_EQ(scrambler.scramble(QStringLiteral("abcdefghij"), {0, 0}), QStringLiteral("0;10"));
}

} // namespace
