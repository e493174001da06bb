/*
 * Keeps a yes-or-no note in an INI file with three possible readings: true, false or unknown. A
 * missing file, an unreadable one or an unexpected value counts as unknown, so callers must not
 * treat nullopt as false.
 */
#include "account/StoredPinFlag.h"

#include "app/Log.h"
#include "app/ProgramSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString flagKey = QStringLiteral("keyring/storedPin");

} // namespace

StoredPinFlag::StoredPinFlag(QString path)
    : m_path(path.isEmpty() ? programSettingsPath() : std::move(path))
{}

std::optional<bool> StoredPinFlag::load() const
{
    // Without a file there is nothing to parse, so no QSettings object is made.
    if (!QFileInfo::exists(m_path))
        return std::nullopt;
    const QSettings settings(m_path, QSettings::IniFormat);
    const QVariant value = settings.value(flagKey);
    if (settings.status() != QSettings::NoError || !value.isValid())
        return std::nullopt;
    // Anything but a plain yes or no is no note.
    const QString text = value.toString();
    if (text == QStringLiteral("true"))
        return true;
    if (text == QStringLiteral("false"))
        return false;
    return std::nullopt;
}

bool StoredPinFlag::store(bool stored) const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSettings settings(m_path, QSettings::IniFormat);
    settings.setValue(flagKey, stored);
    // Writes at once, so that the status checked next covers the write and not just the change in
    // memory.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        logError(u"[StoredPinFlag::store] Can't note the stored PIN in '%s'", m_path);
        return false;
    }
    return true;
}
