/*
 * Hands an address to a browser by trying three ways in turn: xdg-open, the entries of the BROWSER
 * variable, then the desktop's registered handler for the address's scheme. The last way reads
 * mimeapps.list files to find a desktop entry and turns its Exec line into a command. Every
 * attempt goes through startDetached, whose result counts as started when it is above 32; the
 * first such result ends the search.
 */
#include "account/OpenUrlInBrowser.h"

#include "app/Log.h"
#include "app/SoundStreamProperties.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

// Starts the program with its arguments, detached; the result in the callers' codes.
int startDetached(const QStringList& command)
{
    if (command.isEmpty())
        return OpenUrlResult::noAssociation;
    QString program = command.first();
    // A name with a slash is taken as a path; a bare name is looked up in PATH and becomes empty
    // when nothing is found.
    if (!program.contains(u'/'))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty())
        return OpenUrlResult::notFound;
    const QFileInfo info(program);
    if (!info.exists())
        return OpenUrlResult::notFound;
    if (!info.isExecutable())
        return OpenUrlResult::accessDenied;
    QProcess process;
    process.setProgram(program);
    process.setArguments(command.mid(1));
    process.setProcessEnvironment(childProcessEnvironment());
    if (!process.startDetached())
        return OpenUrlResult::accessDenied;
    return OpenUrlResult::started;
}

// One BROWSER entry: a command, with "%s" standing for the address or the address appended.
QStringList browserCommand(const QString& entry, const QString& url)
{
    // Split before the address is put in, so that spaces or quotes in the address cannot break it
    // into several arguments. "viewer --new %s" gives viewer, --new and the address; plain
    // "viewer" gets the address appended.
    QStringList args = QProcess::splitCommand(entry);
    bool placed = false;
    for (QString& arg : args) {
        if (arg.contains(u"%s"_s)) {
            arg.replace(u"%s"_s, url);
            placed = true;
        }
    }
    if (!placed && !args.isEmpty())
        args.append(url);
    return args;
}

QStringList configDirs()
{
    // The order is the priority, since defaultHandler stops at the first match: the user's own
    // directory precedes the system-wide ones.
    QStringList dirs{QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
    const QString configDirs = qEnvironmentVariable("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    dirs += configDirs.split(u':', Qt::SkipEmptyParts);
    return dirs;
}

QStringList applicationDirs()
{
    QStringList dirs{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     u"/applications"_s};
    const QString dataDirs =
        qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts))
        dirs += dir + u"/applications"_s;
    return dirs;
}

// The value of key in [group] of a desktop-entry style file.
QString readEntry(const QString& path, QStringView group, QStringView key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Each group header switches the flag on or off, so the same key in another group is
            // ignored.
            inGroup = line == u'[' + group.toString() + u']';
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // The first match wins, and only the first "=" separates key from value, so an Exec line
        // may contain more of them.
        if (inGroup && eq > 0 && QStringView(line).first(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

// Configuration directories are searched before application directories. A value may name several
// desktop entries, of which the first is used: "a.desktop;b.desktop;" yields "a.desktop". An empty
// result means no list names a handler for the scheme.
QString defaultHandler(const QString& scheme)
{
    const QString key = u"x-scheme-handler/"_s + scheme;
    QStringList lists;
    for (const QString& dir : configDirs())
        lists += dir + u"/mimeapps.list"_s;
    for (const QString& dir : applicationDirs())
        lists += dir + u"/mimeapps.list"_s;
    for (const QString& list : lists) {
        const QString value = readEntry(list, u"Default Applications"_s, key);
        QString first = value.split(u';', Qt::SkipEmptyParts).value(0);
        if (!first.isEmpty())
            return first;
    }
    return {};
}

// The desktop entry's Exec line split into arguments, its field codes replaced.
QStringList desktopCommand(const QString& desktopId, const QString& url)
{
    for (const QString& dir : applicationDirs()) {
        const QString exec = readEntry(dir + u'/' + desktopId, u"Desktop Entry"_s, u"Exec"_s);
        // A missing file and a missing Exec key both read as empty, so the search moves on; the
        // first directory with an Exec line decides, which lets a user's entry override the
        // system's.
        if (exec.isEmpty())
            continue;
        QStringList args;
        bool placed = false;
        // Codes are replaced after splitting, which keeps the address one argument: "viewer %i %u"
        // becomes viewer and the address.
        for (const QString& arg : QProcess::splitCommand(exec)) {
            if (arg == u"%u"_s || arg == u"%U"_s || arg == u"%f"_s || arg == u"%F"_s) {
                args.append(url);
                placed = true;
            } else if (arg.size() == 2 && arg.startsWith(u'%')) {
                continue; // %i, %c, %k and the deprecated codes stand for nothing here
            } else {
                args.append(QString(arg).replace(u"%%"_s, u"%"_s));
            }
        }
        if (!placed && !args.isEmpty())
            args.append(url);
        return args;
    }
    return {};
}

} // namespace

int openUrlInBrowser(const QString& url)
{
    // Only a real address with a scheme is handed on: text starting with "-" cannot become an
    // option of the programs below.
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || url.startsWith(u'-'))
        return OpenUrlResult::notFound;

    // The result tells only whether the process was launched; its exit status is not awaited. The
    // code is kept for the case that no handler is found below.
    const int first = startDetached({QStringLiteral("xdg-open"), url});
    if (first > 32)
        return first;

    for (const QString& entry : qEnvironmentVariable("BROWSER").split(u':', Qt::SkipEmptyParts)) {
        const int result = startDetached(browserCommand(entry, url));
        if (result > 32)
            return result;
    }

    const QString handler = defaultHandler(parsed.scheme().toLower());
    // A missing xdg-open is reported as no association, because by now the other ways have failed
    // too; its other failure codes are passed on unchanged.
    if (handler.isEmpty())
        return first == OpenUrlResult::notFound ? OpenUrlResult::noAssociation : first;
    const QStringList command = desktopCommand(handler, url);
    if (command.isEmpty())
        return OpenUrlResult::noAssociation;
    const int result = startDetached(command);
    if (result <= 32)
        logInfo(u"openUrlInBrowser: cannot start the browser, code %d", result);
    return result;
}
