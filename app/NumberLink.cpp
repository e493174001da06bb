#include "app/NumberLink.h"

#include <QByteArray>

namespace NumberLink {

namespace {

// Far above any real link; longer input is not looked at any further.
constexpr qsizetype maxInput = 1024;

// The part after a known scheme, or the whole text when it has none; null for another scheme.
QStringView withoutScheme(QStringView text, bool& isSip)
{
    isSip = false;
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return text;
    const QStringView scheme = text.left(colon);
    if (scheme.compare(u"tel", Qt::CaseInsensitive) == 0)
        return text.mid(colon + 1);
    if (scheme.compare(u"sip", Qt::CaseInsensitive) == 0 ||
        scheme.compare(u"sips", Qt::CaseInsensitive) == 0) {
        isSip = true;
        return text.mid(colon + 1);
    }
    return {};
}

QStringView cutAt(QStringView text, QStringView stops)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (stops.contains(text[i]))
            return text.left(i);
    return text;
}

bool isSeparator(QChar c)
{
    return QStringView(u" \t-.()").contains(c);
}

bool isDialChar(QChar c)
{
    return (c >= u'0' && c <= u'9') || c == u'*' || c == u'#';
}

} // namespace

QString numberOf(QStringView link)
{
    if (link.size() > maxInput)
        return {};
    bool isSip = false;
    QStringView rest = withoutScheme(link.trimmed(), isSip);
    if (rest.isNull())
        return {};
    // A SIP address names the number as its user part; parameters follow ";", headers "?".
    if (isSip)
        rest = cutAt(rest, u"@");
    rest = cutAt(rest, u";?");

    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(rest.toUtf8()));
    QString number;
    for (const QChar c : decoded) {
        if (isSeparator(c))
            continue;
        if (isDialChar(c) || (c == u'+' && number.isEmpty()))
            number += c;
        else
            return {};
        if (number.size() > maxLength)
            return {};
    }
    return number == u"+" ? QString() : number;
}

} // namespace NumberLink
