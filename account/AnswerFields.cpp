/*
 * Splits an answer line into fields and turns single fields into numbers without ever failing:
 * text that holds no number gives 0. Both readers let numberStart() find the first character that
 * std::from_chars can use.
 */
#include "account/AnswerFields.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Skips leading blanks and a "+" the way strtod does; the result never reads the locale.
const char* numberStart(const QByteArray& field, const char* end)
{
    const char* p = field.constData();
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
        ++p;
    // std::from_chars refuses a leading "+", so it is stepped over. In "+-5" it stays, so that the
    // field reads as 0 and not as -5.
    if (p != end && *p == '+' && p + 1 != end && *(p + 1) != '-')
        ++p;
    return p;
}

} // namespace

QList<QByteArray> splitFields(const QByteArray& line)
{
    return line.split(';');
}

double readDecimal(const QByteArray& field)
{
    const char* end = field.constData() + field.size();
    double value = 0;
    const auto [ptr, ec] = std::from_chars(numberStart(field, end), end, value, std::chars_format::general);
    // std::from_chars also accepts "inf" and "nan"; these become 0 like text that is no number.
    if (ec != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

std::int32_t readWholeNumber(const QByteArray& field)
{
    const char* end = field.constData() + field.size();
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(numberStart(field, end), end, value);
    if (ec == std::errc::result_out_of_range)
        return field.contains('-') ? std::numeric_limits<std::int32_t>::min()
                                   : std::numeric_limits<std::int32_t>::max();
    if (ec != std::errc())
        return 0;
    // 3000000000 fits the 64-bit value and is cut to 2147483647 here.
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}
