/*
 * Copies the input when constructed, so the caller's buffer may be gone before calculate() hashes
 * that copy.
 */
#include "account/CMD5.h"

#include <QCryptographicHash>

CMD5::CMD5(QByteArrayView input)
{
    const qsizetype zero = input.indexOf('\0');
    m_input = (zero < 0 ? input : input.first(zero)).toByteArray();
}

bool CMD5::calculate()
{
    m_hexDigest = QCryptographicHash::hash(m_input, QCryptographicHash::Md5).toHex();
    m_calculated = true;
    return true;
}
