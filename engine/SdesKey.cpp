#include "engine/SdesKey.h"

#include <QList>

namespace {

// The master key and salt of a suite, in bytes; 0 for a suite not known here.
int keyAndSaltBytes(const QByteArray& suite)
{
    if (suite.startsWith("AES_CM_128_") || suite.startsWith("F8_128_") || suite.startsWith("AEAD_AES_128_"))
        return 30;
    if (suite.startsWith("AES_192_CM_"))
        return 38;
    if (suite.startsWith("AES_256_CM_") || suite.startsWith("AEAD_AES_256_"))
        return 46;
    return 0;
}

} // namespace

bool sdesKeyFitsSuite(const QByteArray& attribute)
{
    const QList<QByteArray> fields = attribute.simplified().split(' ');
    if (fields.size() < 3)
        return true; // malformed: the stack finds no crypto in it
    const int expected = keyAndSaltBytes(fields[1]);
    if (expected == 0)
        return true;
    // Each key parameter is "inline:KEY|LIFETIME|MKI"; every one of them must fit.
    for (const QByteArray& parameter : fields[2].split(';')) {
        if (!parameter.startsWith("inline:"))
            return false;
        const QByteArray key = parameter.mid(7).split('|').first();
        const auto decoded = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != expected)
            return false;
    }
    return true;
}
