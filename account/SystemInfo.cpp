/*
 * Builds a system description from either Linux texts or reported Windows version fields. Both
 * detect paths fill the same name, number and extra fields, and describe joins them into one line.
 * Detection therefore has to come first. A failed detection still leaves a name to show: "Windows
 * Unknown " on one path, and on the other the distribution's name or "Linux".
 */
#include "account/SystemInfo.h"

#include "app/FormatText.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

const QString unknownWindows = QStringLiteral("Windows Unknown ");

bool is(const WindowsVersion& v, std::uint32_t major, std::uint32_t minor)
{
    return v.major == major && v.minor == minor;
}

// The NT family's service-pack text with the build number's low 16 bits.
QString windowsExtraText(const WindowsVersion& v)
{
    // The upper bits are dropped: 0x12340A28 gives 0x0A28, which is 2600.
    const int build = static_cast<int>(v.build & 0xFFFF);
    // Service Pack 6 and 6a report the same text; the hotfix flag tells them apart.
    if (v.major == 4 && v.servicePack.compare(u"Service Pack 6", Qt::CaseInsensitive) == 0 && v.hotfixQ246009)
        return formatText(u"Service Pack 6a (Build %d)\n", build);
    return formatText(u"%s (Build %d)\n", v.servicePack, build);
}

// One value of an os-release file ("KEY=value", the value possibly quoted).
QString osReleaseValue(const QString& text, QStringView key)
{
    for (const QStringView line : QStringView(text).split(u'\n')) {
        // The equals sign must follow the key directly, so a search for VERSION would pass over a
        // VERSION_ID line. The first matching line wins.
        if (!line.startsWith(key) || !line.sliced(key.size()).startsWith(u'='))
            continue;
        QString value = line.sliced(key.size() + 1).trimmed().toString();
        // Quotes go only as a matching pair. The size check keeps a lone quote from being taken as
        // both ends.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.sliced(1, value.size() - 2);
        // Backslashes go after the outer quotes, so "A\"B" in quotes becomes A"B.
        value.remove(u'\\');
        return value.trimmed();
    }
    return {};
}

// The copy in /etc takes precedence. If neither file opens, the empty result makes detectLinux
// fall back to the name "Linux".
QByteArray readOsRelease()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    return {};
}

} // namespace

bool SystemInfo::detect()
{
    return detectLinux(readOsRelease(), QSysInfo::kernelVersion());
}

QString SystemInfo::describe() const
{
    const QString text = m_name +
                         formatText(u"%d.%d ", static_cast<int>(m_major), static_cast<int>(m_minor)) +
                         formatText(u"Build %d ", static_cast<int>(m_build)) + m_extra;
    // The NT extra text repeats the build in parentheses, and the cut removes that with its line
    // break. "Windows XP 5.1 Build 2600 Service Pack 2 (Build 2600)" ends after "Service Pack 2 ",
    // with the blank kept.
    const qsizetype paren = text.indexOf(u'(');
    return paren < 0 ? text : text.left(paren);
}

// Picks the name by platform first, then by version. From NT 5.2 on, one version number covers
// several systems, so product type, architecture or suite decides as well.
QString SystemInfo::windowsName(const WindowsVersion& v)
{
    const bool workstation = v.productType == WindowsVersion::Workstation;
    switch (v.platform) {
    case WindowsVersion::Win32s:
        return QStringLiteral("Windows 32s ");
    case WindowsVersion::Windows9x:
        if (is(v, 4, 0))
            return QStringLiteral("Windows 95 ");
        if (is(v, 4, 10))
            return QStringLiteral("Windows 98 ");
        if (is(v, 4, 90))
            return QStringLiteral("Windows Millennium ");
        return unknownWindows;
    case WindowsVersion::NT:
        if (v.major <= 4)
            return QStringLiteral("Windows NT 4.0 ");
        if (is(v, 5, 0))
            return QStringLiteral("Windows 2000 ");
        if (is(v, 5, 1))
            return QStringLiteral("Windows XP ");
        if (is(v, 5, 2)) {
            // Tested before product type and architecture, so this suite value wins over both.
            if (v.suiteMask == 0x8000)
                return QStringLiteral("Windows Home Server ");
            if (workstation && v.architecture == WindowsVersion::AMD64)
                return QStringLiteral("Windows XP x64 ");
            if (!workstation && v.architecture == WindowsVersion::IA64)
                return QStringLiteral("Windows Server 2003 for Itanium64 ");
            if (!workstation && v.architecture == WindowsVersion::AMD64)
                return QStringLiteral("Windows Server 2003 for AMD64 ");
            // Catches what the narrower 5.2 cases above left over, so it must stay last.
            return QStringLiteral("Windows Server 2003 ");
        }
        if (is(v, 6, 0))
            return workstation ? QStringLiteral("Windows Vista ") : QStringLiteral("Windows Server 2008 ");
        if (is(v, 6, 1))
            return workstation ? QStringLiteral("Windows 7 ") : QStringLiteral("Windows Server 2008 R2 ");
        return unknownWindows;
    default:
        return unknownWindows;
    }
}

bool SystemInfo::detectWindows(const std::optional<WindowsVersion>& version)
{
    // Everything is reset first, so a failed detection leaves nothing from an earlier one.
    m_name = unknownWindows;
    m_extra.clear();
    m_major = m_minor = m_build = 0;
    if (!version)
        return false;
    m_major = version->major;
    m_minor = version->minor;
    m_build = version->build;
    // The version numbers are already set here, so describe shows them behind the unknown name.
    // The product type is needed only for the NT family, where it separates workstations from
    // servers.
    if (version->platform == WindowsVersion::NT && !version->productType)
        return false;
    m_name = windowsName(*version);
    if (version->platform == WindowsVersion::NT)
        m_extra = windowsExtraText(*version);
    return true;
}

// The result depends on the kernel release alone: false when it doesn't begin with a digit. The
// name is filled in either case.
bool SystemInfo::detectLinux(QByteArrayView osRelease, const QString& kernelRelease)
{
    const QString release = QString::fromUtf8(osRelease);
    QString distribution = osReleaseValue(release, u"NAME");
    const QString versionId = osReleaseValue(release, u"VERSION_ID");
    // The version is added only to a known name. NAME=Example with VERSION_ID=12 gives "Example
    // 12", while a version alone gives "Linux".
    if (!distribution.isEmpty() && !versionId.isEmpty())
        distribution += u' ' + versionId;
    if (distribution.isEmpty())
        distribution = QStringLiteral("Linux");
    m_name = distribution + u' ';
    m_extra.clear();

    // "6.1.0-13-amd64": major 6, minor 1, patch 0; missing parts count as 0.
    static const QRegularExpression numbers(QStringLiteral(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"));
    const QRegularExpressionMatch match = numbers.match(kernelRelease);
    // A group that didn't take part in the match gives an empty text, which toUInt turns into 0.
    // "6.1" therefore ends up as 6, 1 and 0.
    m_major = match.captured(1).toUInt();
    m_minor = match.captured(2).toUInt();
    m_build = match.captured(3).toUInt();
    return match.hasMatch();
}
