#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

// One argument of formatText: a number, a wide text (for "%s") or a narrow UTF-8 text (for "%S").
class FormatArg
{
public:
    template <std::signed_integral T>
    FormatArg(T value)
        : m_value(static_cast<std::int64_t>(value))
    {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) FormatArg(T value)
        : m_value(static_cast<std::uint64_t>(value))
    {}
    FormatArg(double value)
        : m_value(value)
    {}
    FormatArg(const QString& text)
        : m_value(text)
    {}
    FormatArg(QStringView text)
        : m_value(text.toString())
    {}
    FormatArg(const char16_t* text)
        : m_value(QString::fromUtf16(text))
    {}
    FormatArg(const QByteArray& text)
        : m_value(text)
    {}
    FormatArg(const char* text)
        : m_value(QByteArray(text ? text : ""))
    {}
    FormatArg(const std::string& text)
        : m_value(QByteArray::fromStdString(text))
    {}
    FormatArg(std::string_view text)
        : m_value(QByteArray(text.data(), static_cast<qsizetype>(text.size())))
    {}
    FormatArg(bool) = delete;

    using Value = std::variant<std::int64_t, std::uint64_t, double, QString, QByteArray>;
    const Value& value() const { return m_value; }

private:
    Value m_value;
};

// The marker that stands where a conversion does not fit its argument, or has none.
inline constexpr QStringView formatMismatchMarker = u"<?>";

// printf-style formatting with the conversions the program's texts use: "%s" (wide text), "%S"
// (narrow text), "%d", "%i", "%u", "%x", "%ld", "%lu", "%I64d", "%g", "%f", "%e", "%c" and "%%",
// with flags, width and precision. A conversion that does not fit its argument, or that has no
// argument, yields formatMismatchMarker instead of undefined behaviour. The format is always
// a text of the program; a finished message is passed as an argument to "%s", never as a format.
QString formatTextArgs(QStringView format, std::initializer_list<FormatArg> args);

template <typename... Args> QString formatText(QStringView format, const Args&... args)
{
    return formatTextArgs(format, {FormatArg(args)...});
}
