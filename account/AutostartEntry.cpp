/*
 * Switches the start at login on and off by writing or deleting one desktop entry file. The file
 * itself is the only state: isEnabled() reads it anew on each call, and setEnabled() builds the
 * whole entry from the executable path, quoted by execLine(). GLib's key file functions do the
 * parsing and writing.
 */
#include "account/AutostartEntry.h"

#include "BuildSettings.h"
#include "account/GLibHandles.h"
#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const char* const entryGroup = G_KEY_FILE_DESKTOP_GROUP;

} // namespace

AutostartEntry::AutostartEntry(QString entryPath, QString executablePath)
    : m_entryPath(std::move(entryPath))
    , m_executablePath(std::move(executablePath))
{}

QString AutostartEntry::defaultEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + QString::fromLatin1(BuildSettings::desktopId) +
           QStringLiteral(".desktop");
}

QString AutostartEntry::runningExecutablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString AutostartEntry::execLine(const QString& path)
{
    QString line;
    // Room for the two quotes and six escapes before the string has to grow.
    line.reserve(path.size() + 8);
    line += u'"';
    for (const QChar c : path) {
        // The path /opt/a$b/50% comes out as "/opt/a\$b/50%%", quotes included.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            line += u'\\';
        else if (c == u'%')
            line += u'%';
        line += c;
    }
    line += u'"';
    return line;
}

bool AutostartEntry::isEnabled() const
{
    if (!QFileInfo::exists(m_entryPath))
        return false;
    const GKeyFileHandle file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), QFile::encodeName(m_entryPath).constData(), G_KEY_FILE_NONE,
                                   nullptr))
        return true; // present counts, whatever it holds
    GError* error = nullptr;
    const bool hidden = g_key_file_get_boolean(file.get(), entryGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, &error);
    const GErrorHandle failure(error);
    // A missing or unreadable Hidden key sets the error, and the entry then counts as enabled. The
    // handle takes the error over and frees it.
    return failure || !hidden;
}

void AutostartEntry::setEnabled(bool on) const
{
    if (!on) {
        // A file that is already gone is the wanted state, so it is not logged as a failure.
        if (QFileInfo::exists(m_entryPath) && !QFile::remove(m_entryPath))
            logError(u"[AutostartEntry::setEnabled] Cannot remove %s", m_entryPath);
        return;
    }

    const GKeyFileHandle file(g_key_file_new());
    const QByteArray exec = execLine(m_executablePath).toUtf8();
    g_key_file_set_string(file.get(), entryGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(file.get(), entryGroup, G_KEY_FILE_DESKTOP_KEY_NAME, "Kavren");
    // The setter escapes backslashes once more for the key file: \$ from execLine() is stored as
    // \\$, and a reader undoes this before it looks at the quotes.
    g_key_file_set_string(file.get(), entryGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.constData());
    g_key_file_set_string(file.get(), entryGroup, G_KEY_FILE_DESKTOP_KEY_ICON, BuildSettings::desktopId);
    g_key_file_set_boolean(file.get(), entryGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_boolean(file.get(), entryGroup, "X-GNOME-Autostart-enabled", TRUE);

    // Saving does not create folders, and the autostart folder may not exist yet.
    if (!QDir().mkpath(QFileInfo(m_entryPath).absolutePath())) {
        logError(u"[AutostartEntry::setEnabled] Cannot create the folder of %s", m_entryPath);
        return;
    }
    GError* error = nullptr;
    // Written to a temporary file and renamed, so a half-written entry never exists.
    if (!g_key_file_save_to_file(file.get(), QFile::encodeName(m_entryPath).constData(), &error)) {
        const GErrorHandle failure(error);
        logError(u"[AutostartEntry::setEnabled] Cannot write %s: %S", m_entryPath, failure.get()->message);
    }
}
