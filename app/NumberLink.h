#pragma once

#include <QString>
#include <QStringView>

// The phone number in what a desktop hands the program: a "tel:" or "sip:" link (from a web
// page, a mail, another program) or a bare typed number.
//
// Only a plain number gets through: an optional leading "+", then digits, "*" and "#", with the
// visual separators of phone numbers (blanks, "-", ".", "(", ")") and percent-escapes removed and
// the link's parameters (after ";" or "?") and host (after "@") dropped. Anything else — letters,
// other characters, an overlong text — yields an empty text, never a different number.
namespace NumberLink {

// The most digits a number may have (international numbers have at most 15, service codes with
// "*" and "#" a few more).
inline constexpr int maxLength = 32;

QString numberOf(QStringView link);

} // namespace NumberLink
