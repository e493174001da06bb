/*
 * Converts a PIN to its kept text and back by reversible arithmetic. Both directions need the same
 * factor and the same identity: unscramble subtracts the identity sum that scramble added, divides
 * by the factor and then uses the kept length to restore leading zeros. Text that doesn't parse
 * comes back as an empty string. The static assertions bound the build's factor so that a 13-digit
 * PIN fits in 64 bits.
 */
#include "account/PinScrambler.h"

#include "app/FormatText.h"
#include "app/TextConversion.h"

#include <QByteArray>
#include <charconv>
#include <limits>
#include <optional>

namespace {

constexpr std::int64_t longestPin = 9'999'999'999'999; // 13 digits
constexpr std::int64_t identityMaximum =
    2 * static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
static_assert(BuildSettings::storedPinFactor > 0, "the stored-PIN factor must be positive");
static_assert(BuildSettings::storedPinFactor <=
                  (std::numeric_limits<std::int64_t>::max() - identityMaximum) / longestPin,
              "the stored-PIN factor is so large that a 13-digit PIN would not come back");

// A stored text longer than this is not ours; it never becomes a PIN of that many zeros.
constexpr int longestKeptLength = 32;

// Accepts the text only if the number fills it completely. "12a" stops before the end, and a
// number too large for T sets the error, so both give nullopt, as does empty text.
template <typename T> std::optional<T> wholeNumber(QByteArrayView text)
{
    T value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.isEmpty())
        return std::nullopt;
    return value;
}

std::int64_t identitySum(ExecutableIdentity identity)
{
    return static_cast<std::int64_t>(identity.low) + static_cast<std::int64_t>(identity.high);
}

} // namespace

// A zero or negative factor becomes 1, so the division in unscramble has a positive divisor.
PinScrambler::PinScrambler(std::int64_t factor)
    : m_factor(factor > 0 ? factor : 1)
{}

QString PinScrambler::scramble(const QString& pin, ExecutableIdentity identity) const
{
    // Wrapping 64-bit arithmetic, done unsigned so that an overflow is defined.
    const auto number = static_cast<std::uint64_t>(leadingNumber(pin.toUtf8()));
    // With factor 3, identity halves 5 and 6 and PIN "0042", this is 42 * 3 + 11 = 137, kept as
    // "137;4".
    const auto mixed = number * static_cast<std::uint64_t>(m_factor) + identity.low + identity.high;
    return formatText(u"%I64d;%d", static_cast<std::int64_t>(mixed), pin.size());
}

QString PinScrambler::unscramble(const QString& stored, ExecutableIdentity identity) const
{
    const QByteArray text = stored.toUtf8();
    const qsizetype separator = text.indexOf(';');
    if (separator < 0)
        return {};
    const auto mixed = wholeNumber<std::int64_t>(QByteArrayView(text).first(separator));
    const auto length = wholeNumber<int>(QByteArrayView(text).sliced(separator + 1));
    if (!mixed || !length || *length < 0 || *length > longestKeptLength)
        return {};

    // Unsigned again, so the subtraction undoes a sum that wrapped. For "137;4" it gives 126, the
    // division gives 42, and two zeros are put in front to reach length 4.
    const auto unmixed = static_cast<std::int64_t>(static_cast<std::uint64_t>(*mixed) -
                                                   static_cast<std::uint64_t>(identitySum(identity)));
    const std::int64_t number = unmixed / m_factor;
    QString pin = formatText(u"%I64d", number);
    // Only a plausible PIN gets its zeros back; another executable's number stays as it came.
    if (number >= 0 && pin.size() < *length)
        pin.prepend(QString(*length - pin.size(), u'0'));
    return pin;
}
