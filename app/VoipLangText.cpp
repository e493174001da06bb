#include "app/VoipLangText.h"

#include "app/Exception.h"
#include "app/TextConversion.h"

#include <QFile>

namespace {

// Copies one line, starting at `pos`, into `line`: up to and including a line feed, up to the
// end of the bytes, or until the buffer is full. The two characters backslash and "n" become one
// line feed, which does not end the line.
void readLine(QByteArrayView bytes, qsizetype& pos, QByteArray& line)
{
    line.clear();
    const qsizetype size = bytes.size();
    while (pos < size && line.size() < VoipLangText::lineBufferBytes) {
        const char c = bytes[pos++];
        if (c == '\\' && pos < size && bytes[pos] == 'n') {
            ++pos;
            line.append('\n');
            continue;
        }
        line.append(c);
        if (c == '\n')
            break;
    }
}

} // namespace

QString VoipLangText::tablePath(int resourceId)
{
    return QStringLiteral(":/lang/%1").arg(resourceId);
}

void VoipLangText::init(const LanguageEntry& entry)
{
    QFile table(tablePath(entry.resourceId));
    if (!table.open(QIODevice::ReadOnly))
        throw Exception(u"[VoipLangText::init] LockResource error = %d, lang = %s, resID = %d",
                        static_cast<int>(table.error()), entry.code, entry.resourceId);
    m_texts = parseTable(table.readAll(), entry.utf8 == 1);
}

const QString& VoipLangText::getText(QByteArrayView key) const
{
    const auto found = m_texts.find(ansiToWide(key));
    return found == m_texts.end() ? m_emptyText : found->second;
}

VoipLangText::Texts VoipLangText::parseTable(QByteArrayView bytes, bool utf8)
{
    Texts texts;
    QByteArray line;
    line.reserve(lineBufferBytes);
    qsizetype pos = 0;
    for (;;) {
        readLine(bytes, pos, line);
        if (line.isEmpty())
            break;
        // Empty lines and lines of at most two bytes (a stray character and its line end).
        if (line.size() <= 2)
            continue;
        if (line.endsWith("\r\n"))
            line.chop(2);
        if (line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        // Nothing is trimmed: several texts begin with a space on purpose.
        const QByteArrayView key = QByteArrayView(line).first(equals);
        const QByteArrayView value = QByteArrayView(line).sliced(equals + 1);
        texts.insert_or_assign(ansiToWide(key), utf8 ? utf8ToWide(value) : ansiToWide(value));
    }
    return texts;
}
