/*
 * Converts text between UTF-16 and byte encodings and reads leading integers. Each conversion
 * first drops everything from the first zero on, then converts, then cuts the result to its limit,
 * so a limit counts converted units and not input ones. Byte sizes passed in include the
 * terminating zero, which leaves one byte less for the text.
 */
#include "app/TextConversion.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <charconv>
#include <limits>

namespace {

// Everything up to the first zero byte, as the C strings these conversions replace.
QByteArrayView untilZero(QByteArrayView text)
{
    const qsizetype zero = text.indexOf('\0');
    return zero < 0 ? text : text.first(zero);
}

QString cutWide(QString text)
{
    const qsizetype limit = wideBufferChars - 1;
    if (text.size() <= limit)
        return text;
    // The limit is 1023: if the last unit kept is a high surrogate, its partner would be lost, so
    // the cut moves back to 1022.
    qsizetype end = limit;
    if (text[end - 1].isHighSurrogate())
        --end;
    text.truncate(end);
    return text;
}

// Cuts UTF-8 to at most `maxBytes` bytes without splitting a multi-byte sequence.
QByteArray cutUtf8(QByteArray bytes, qsizetype maxBytes)
{
    if (bytes.size() <= maxBytes)
        return bytes;
    // bytes[end] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character. Cutting "aé" (3 bytes) to 2 steps back to 1.
    qsizetype end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

} // namespace

QString utf8ToWide(QByteArrayView text)
{
    return cutWide(QString::fromUtf8(untilZero(text)));
}

QString ansiToWide(QByteArrayView text)
{
    // Opening the code page's converter costs far more than converting a short text.
    thread_local QStringDecoder decoder(ansiCodePage, QStringConverter::Flag::Stateless);
    return cutWide(decoder.decode(untilZero(text)));
}

QByteArray wideToUtf8(const QString& text, qsizetype size)
{
    if (size <= 0)
        return {};
    const qsizetype zero = text.indexOf(QChar(0));
    return cutUtf8((zero < 0 ? text : text.left(zero)).toUtf8(), size - 1);
}

QByteArray wideToUtf8Fixed(const QString& text)
{
    return wideToUtf8(text, utf8FixedBufferBytes);
}

std::optional<QByteArray> wideToNarrow(const QString& text, qsizetype size, const char* codePage)
{
    if (!codePage || size <= 0)
        return std::nullopt;
    QStringEncoder encoder(codePage, QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return std::nullopt;
    const qsizetype zero = text.indexOf(QChar(0));
    QByteArray bytes = encoder.encode(zero < 0 ? text : text.left(zero));
    // One character that cannot be encoded fails the whole conversion; no substitute is returned.
    if (encoder.hasError())
        return std::nullopt;
    if (QByteArrayView(codePage).compare("utf-8", Qt::CaseInsensitive) == 0)
        return cutUtf8(std::move(bytes), size - 1);
    if (bytes.size() > size - 1)
        bytes.truncate(size - 1);
    return bytes;
}

std::int64_t leadingNumber(QByteArrayView text)
{
    const char* begin = text.data();
    const char* const end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    if (begin != end && *begin == '+')
        ++begin;
    std::int64_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // On overflow from_chars leaves value unchanged, so the sign picks the limit.
    if (error == std::errc::result_out_of_range)
        return (begin != end && *begin == '-') ? std::numeric_limits<std::int64_t>::min()
                                               : std::numeric_limits<std::int64_t>::max();
    return error == std::errc() ? value : 0;
}
