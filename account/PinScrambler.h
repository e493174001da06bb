#pragma once

#include "account/ExecutableIdentity.h"

#include <BuildSettings.h>
#include <QString>
#include <cstdint>

// Turns a PIN into the text that is kept for unattended start-up, and back. The text is bound to
// the executable: the PIN's number times a factor plus both halves of the executable's identity.
// With another identity the text turns back into another number, which the account service then
// refuses. The PIN's length is kept beside the number, so that leading zeros come back.
class PinScrambler
{
public:
    explicit PinScrambler(std::int64_t factor = BuildSettings::storedPinFactor);

    // "<number>;<length>". The PIN is read as a decimal number up to its first non-digit.
    QString scramble(const QString& pin, ExecutableIdentity identity) const;
    // The PIN, padded with leading zeros to the kept length; empty when `stored` is not such a text.
    QString unscramble(const QString& stored, ExecutableIdentity identity) const;

private:
    std::int64_t m_factor;
};
