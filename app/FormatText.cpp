/*
 * Turns a format and its typed arguments into text in one pass from left to right. formatTextArgs
 * copies plain characters, readField parses each conversion into a FormatField, and formatOne
 * chooses the printing by the conversion letter and by the type the argument really holds. Text is
 * cut and padded here, while numbers go through snprintf. Each parsed conversion takes the next
 * argument in order, whether it fits or not.
 */
#include "app/FormatText.h"

#include <array>
#include <cstdio>
#include <locale.h>
#include <optional>

namespace {

// The numbers of the program's texts look the same on every desktop: "12.5", never "12,5". Qt
// sets the process locale from the environment, so each number is printed with the C locale
// switched on for this thread alone while it is printed.
class ClassicNumbers
{
public:
    // When the C locale could not be made, m_previous stays null: nothing is switched, and the
    // destructor has nothing to put back.
    ClassicNumbers()
        : m_previous(classic() ? ::uselocale(classic()) : nullptr)
    {}
    ~ClassicNumbers()
    {
        if (m_previous)
            ::uselocale(m_previous);
    }
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;

private:
    // Made once, never changed, and kept for the whole process.
    static locale_t classic()
    {
        static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
        return locale;
    }

    locale_t m_previous;
};

struct FormatField
{
    QString flags;
    std::optional<int> width;
    // Absent differs from zero: "%f" prints six decimals, "%.0f" none.
    std::optional<int> precision;
    // Matters only where a signed argument meets "%u", "%x" or "%X".
    bool longLong = false;
    QChar conversion;
};

bool isFlag(QChar c)
{
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0';
}

int readNumber(QStringView format, qsizetype& pos)
{
    int value = 0;
    // The limit keeps the int from overflowing: the last digit is added to at most 99999, so the
    // result never passes 999999. Digits beyond that stay unread in the format.
    while (pos < format.size() && format[pos].isDigit() && value < 100000) {
        value = value * 10 + format[pos].digitValue();
        ++pos;
    }
    return value;
}

// Reads one conversion after its '%'; returns nullopt when the format ends inside it.
std::optional<FormatField> readField(QStringView format, qsizetype& pos)
{
    FormatField field;
    // Flags are read before the width, so "%05d" gives the flag "0" and the width 5.
    while (pos < format.size() && isFlag(format[pos]))
        field.flags += format[pos++];
    if (pos < format.size() && format[pos].isDigit())
        field.width = readNumber(format, pos);
    if (pos < format.size() && format[pos] == u'.') {
        ++pos;
        field.precision = readNumber(format, pos);
    }
    // Length modifiers: only "ll" and "I64" change anything; the others are accepted and ignored.
    while (pos < format.size()) {
        if (format.sliced(pos).startsWith(u"I64")) {
            field.longLong = true;
            pos += 3;
        } else if (format[pos] == u'l' || format[pos] == u'h' || format[pos] == u'z' || format[pos] == u'j') {
            if (format[pos] == u'l' && pos + 1 < format.size() && format[pos + 1] == u'l')
                field.longLong = true;
            ++pos;
        } else {
            break;
        }
    }
    if (pos >= format.size())
        return std::nullopt;
    field.conversion = format[pos++];
    return field;
}

QString pad(QString text, const FormatField& field)
{
    // The width is a minimum and never cuts. Text is filled with blanks even under the "0" flag.
    if (field.width && text.size() < *field.width) {
        const QString fill(*field.width - text.size(), u' ');
        text = field.flags.contains(u'-') ? text + fill : fill + text;
    }
    return text;
}

QString formatString(QString text, const FormatField& field)
{
    // Cutting comes before padding: "%5.2s" with "abc" becomes "ab", then three blanks and "ab".
    if (field.precision && text.size() > *field.precision)
        text.truncate(*field.precision);
    return pad(std::move(text), field);
}

// Numbers go through snprintf with a conversion that the argument's type is known to fit, in the
// C locale whatever the process locale is.
template <typename T>
QString printNumber(const FormatField& field, const char* length, char conversion, T value)
{
    // The C format is rebuilt from the parsed parts, so snprintf sees only known flags and the
    // length that the caller matched to the value's type.
    QByteArray cFormat = "%" + field.flags.toLatin1();
    if (field.width)
        cFormat += QByteArray::number(*field.width);
    if (field.precision)
        cFormat += "." + QByteArray::number(*field.precision);
    cFormat += length;
    cFormat += conversion;
    // Roomy enough for the largest double under a plain "%f", which has 309 digits before the
    // point. Longer output is cut at 511 characters.
    std::array<char, 512> buffer{};
    const ClassicNumbers classicNumbers;
    const int written = std::snprintf(buffer.data(), buffer.size(), cFormat.constData(), value);
    if (written < 0)
        return formatMismatchMarker.toString();
    return QString::fromLatin1(buffer.data());
}

QString formatOne(const FormatField& field, const FormatArg::Value& value)
{
    const char c = field.conversion.toLatin1();
    const auto* asSigned = std::get_if<std::int64_t>(&value);
    const auto* asUnsigned = std::get_if<std::uint64_t>(&value);
    const auto* asDouble = std::get_if<double>(&value);
    switch (c) {
    case 's':
        if (const auto* text = std::get_if<QString>(&value))
            return formatString(*text, field);
        break;
    case 'S':
        if (const auto* text = std::get_if<QByteArray>(&value))
            return formatString(QString::fromUtf8(*text), field);
        break;
    case 'd':
    case 'i':
        if (asSigned)
            return printNumber(field, "ll", 'd', static_cast<long long>(*asSigned));
        // Printed as unsigned, so a value above the signed range does not turn negative.
        if (asUnsigned)
            return printNumber(field, "ll", 'u', static_cast<unsigned long long>(*asUnsigned));
        break;
    case 'u':
    case 'x':
    case 'X':
        if (asUnsigned)
            return printNumber(field, "ll", c, static_cast<unsigned long long>(*asUnsigned));
        if (asSigned) {
            // As printf does: a negative value shows its two's complement in the argument's width.
            const auto bits = static_cast<std::uint64_t>(*asSigned);
            // With -1, "%x" shows ffffffff and "%llx" shows sixteen f's. A single "l" does not
            // widen it.
            const auto shown = field.longLong ? bits : (bits & 0xFFFFFFFFULL);
            return printNumber(field, "ll", c, static_cast<unsigned long long>(shown));
        }
        break;
    case 'c':
        if (asSigned || asUnsigned) {
            const auto code =
                asSigned ? static_cast<char32_t>(*asSigned) : static_cast<char32_t>(*asUnsigned);
            // A code above U+FFFF becomes two UTF-16 units, and pad counts both towards the width.
            return pad(QString::fromUcs4(&code, 1), field);
        }
        break;
    case 'g':
    case 'G':
    case 'f':
    case 'F':
    case 'e':
    case 'E':
        if (asDouble)
            return printNumber(field, "", c, *asDouble);
        if (asSigned)
            return printNumber(field, "", c, static_cast<double>(*asSigned));
        if (asUnsigned)
            return printNumber(field, "", c, static_cast<double>(*asUnsigned));
        break;
    default:
        break;
    }
    return formatMismatchMarker.toString();
}

} // namespace

QString formatTextArgs(QStringView format, std::initializer_list<FormatArg> args)
{
    QString result;
    result.reserve(format.size() + 16);
    const auto* next = args.begin();
    qsizetype pos = 0;
    while (pos < format.size()) {
        const QChar c = format[pos++];
        if (c != u'%') {
            result += c;
            continue;
        }
        // Handled before readField, so "%%" uses up no argument.
        if (pos < format.size() && format[pos] == u'%') {
            result += u'%';
            ++pos;
            continue;
        }
        const auto field = readField(format, pos);
        if (!field) {
            result += formatMismatchMarker;
            // The format is used up here: "100%" gives "100<?>".
            break;
        }
        if (next == args.end()) {
            result += formatMismatchMarker;
            continue;
        }
        // Moving on even after a mismatch keeps later conversions paired with their own arguments.
        // Arguments left over at the end are ignored.
        result += formatOne(*field, (next++)->value());
    }
    return result;
}
