// libFuzzer target: arbitrary bytes as what a desktop hands the program for a number (a "tel:" or
// "sip:" link, a bare number), read as UTF-8. Any crash or sanitizer report is a fault; so is a
// result that is not a plain number (an optional leading "+", then 1 to maxLength of the digits,
// "*" and "#"), or one that a second reading (as a bare number, as a tel: link) would change.
#include "app/NumberLink.h"

#include <cstddef>
#include <cstdint>

namespace {

bool isPlainNumber(const QString& number)
{
    const QStringView digits = number.startsWith(u'+') ? QStringView(number).mid(1) : QStringView(number);
    if (digits.isEmpty() || digits.size() > NumberLink::maxLength)
        return false;
    for (const QChar c : digits)
        if (!((c >= u'0' && c <= u'9') || c == u'*' || c == u'#'))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString link = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString number = NumberLink::numberOf(link);
    if (number.isEmpty())
        return 0;
    if (!isPlainNumber(number) || NumberLink::numberOf(number) != number ||
        NumberLink::numberOf(QStringLiteral("tel:") + number) != number)
        __builtin_trap();
    return 0;
}
