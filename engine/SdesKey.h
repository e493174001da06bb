#pragma once

#include <QByteArray>

// Whether the key of an SDES crypto attribute's value ("1 AES_CM_128_HMAC_SHA1_80
// inline:KEY|2^20|1:4", RFC 4568) has the length its suite needs: master key and salt, 30 bytes
// for the 128-bit suites, 38 for the 192-bit and 46 for the 256-bit ones. The stack takes a key of
// any length and would set up the call's SRTP with it; such an offer is refused instead. An
// attribute of a suite not named here is left to the stack, which refuses what it does not know.
bool sdesKeyFitsSuite(const QByteArray& attribute);
