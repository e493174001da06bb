#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

// Conversions between the program's wide (UTF-16) texts and the narrow encodings at its edges.
// The limits are those of the fixed buffers the rest of the program was written against; a longer
// text is cut at the limit, never in the middle of a character.

inline constexpr qsizetype wideBufferChars = 1024;      // wide results: at most 1023 code units
inline constexpr qsizetype utf8FixedBufferBytes = 4096; // wideToUtf8Fixed: at most 4095 bytes

// The Windows ANSI code page of the account service's fields and the language-table keys.
inline constexpr const char* ansiCodePage = "windows-1250";

QString utf8ToWide(QByteArrayView text);
QString ansiToWide(QByteArrayView text);

// UTF-8 that fits a buffer of `size` bytes including its terminating zero.
QByteArray wideToUtf8(const QString& text, qsizetype size);
QByteArray wideToUtf8Fixed(const QString& text);

// The text in the named code page, fitting `size` bytes with its zero; nullopt when the code page
// is unknown or a character has no form in it.
std::optional<QByteArray> wideToNarrow(const QString& text, qsizetype size, const char* codePage);

// The number at the start of a text, as the C library reads one: leading blanks and a "+" allowed,
// reading stops at the first non-digit, 0 when there is no digit; beyond the 64-bit range it is
// the nearest limit.
std::int64_t leadingNumber(QByteArrayView text);
