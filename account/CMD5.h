#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The MD5 digest (RFC 1321) of a text, as 32 lowercase hexadecimal characters.
class CMD5
{
public:
    // The input is the text up to its first zero byte.
    explicit CMD5(QByteArrayView input);

    // Digests the whole input; always succeeds.
    bool calculate();
    bool isCalculated() const { return m_calculated; }
    const QByteArray& hexDigest() const { return m_hexDigest; }

private:
    QByteArray m_input;
    QByteArray m_hexDigest;
    bool m_calculated = false;
};
