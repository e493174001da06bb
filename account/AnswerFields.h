#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

// The field rules of the account service's answer lines.

// Splits at every ";": the count is the number of ";" plus one; fields may be empty.
QList<QByteArray> splitFields(const QByteArray& line);

// A decimal number with a point, read from the start of the field as the standard conversion
// does (leading blanks and a sign allowed, the rest ignored); 0 when it does not begin with one.
double readDecimal(const QByteArray& field);

// A whole number read the same way, limited to the 32-bit signed range.
std::int32_t readWholeNumber(const QByteArray& field);
