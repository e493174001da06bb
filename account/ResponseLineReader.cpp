/*
 * Hands out a body already held in memory, one line per call, by moving a position past each line
 * feed. A body ending in a line feed yields no extra empty line: "a\n" gives "a", then nullopt.
 */
#include "account/ResponseLineReader.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "app/TextConversion.h"

ResponseLineReader::ResponseLineReader(QByteArray body, std::optional<int> readError)
    : m_body(std::move(body))
    , m_readError(readError)
{}

std::optional<QByteArray> ResponseLineReader::nextLine(qsizetype size, bool log)
{
    const qsizetype lf = m_body.indexOf('\n', m_pos);
    const qsizetype end = lf < 0 ? m_body.size() : lf;
    const qsizetype length = end - m_pos;
    if (length > size)
        throw Exception(QStringLiteral("HttpInetGetRespondLine - line buffer is overflowed, increase size"));
    // Checked before the end-of-body case, so an unfinished tail is reported as an error and not
    // returned as a line.
    if (lf < 0 && m_readError)
        throw Exception(u"InternetReadFile error, le: %d", *m_readError);
    if (lf < 0 && length == 0)
        return std::nullopt;

    QByteArray line = m_body.mid(m_pos, length);
    // Without a line feed the position moves to the end, where the next call finds nothing left.
    m_pos = lf < 0 ? end : lf + 1;
    // Callers take the line as a C string: it ends at a zero byte.
    const qsizetype zero = line.indexOf('\0');
    if (zero >= 0)
        line.truncate(zero);
    if (log)
        logInfo(u"%s", ansiToWide(line));
    return line;
}
