/*
 * Maps each source to its volumes before and after the boost, and mirrors that map in one group of
 * an INI file. The constructor loads the group; after that, lookups are answered from memory, and
 * each write replaces the whole group with the map's contents. An entry is two comma lists of
 * channel volumes joined by a semicolon, the plain level first.
 */
#include "audio/MicBoostRecords.h"

#include "app/Log.h"
#include "app/ProgramSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

const QString group = QStringLiteral("microphoneBoost");

QString channelsText(const pa_cvolume& volume)
{
    QStringList values;
    for (unsigned channel = 0; channel < volume.channels; ++channel)
        values << QString::number(volume.values[channel]);
    return values.join(u',');
}

// An invalid volume for anything that is not a list of channel volumes.
pa_cvolume channelsFrom(const QString& text)
{
    // Starts with no channels; the count doubles as the write index below, so "65536,32768" ends
    // with channels at 2.
    pa_cvolume volume{};
    const QStringList values = text.split(u',', Qt::SkipEmptyParts);
    // More than PA_CHANNELS_MAX values would run past the end of volume.values.
    if (values.isEmpty() || values.size() > PA_CHANNELS_MAX)
        return {};
    for (const QString& value : values) {
        bool number = false;
        const uint parsed = value.toUInt(&number);
        if (!number || !PA_VOLUME_IS_VALID(parsed))
            return {};
        volume.values[volume.channels++] = parsed;
    }
    return volume;
}

} // namespace

MicBoostRecords::MicBoostRecords(QString path)
    : m_path(path.isEmpty() ? programSettingsPath() : std::move(path))
{
    if (!QFileInfo::exists(m_path))
        return;
    QSettings settings(m_path, QSettings::IniFormat);
    settings.beginGroup(group);
    for (const QString& key : settings.childKeys()) {
        const QStringList parts = settings.value(key).toString().split(u';');
        Record record;
        record.plain = channelsFrom(parts.value(0));
        // A missing second part reads as an empty string and gives an invalid volume, which is
        // accepted here; only the plain level is required.
        record.boosted = channelsFrom(parts.value(1));
        if (!pa_cvolume_valid(&record.plain)) {
            logError(u"[MicBoostRecords] The boosted microphone '%s' has no level to go back to; it is left "
                     u"as it is",
                     key);
            // The skipped entry stays in the file until the next store(), which writes back only
            // what is in the map.
            continue;
        }
        m_records[QByteArray::fromPercentEncoding(key.toLatin1())] = record;
    }
}

std::optional<MicBoostRecords::Record> MicBoostRecords::find(const QByteArray& source) const
{
    const auto found = m_records.find(source);
    if (found == m_records.end())
        return std::nullopt;
    return found->second;
}

// With `remember` false the file is left alone for now, but store() writes the whole map, so a
// later write for another source includes this record too.
void MicBoostRecords::set(const QByteArray& source, const Record& record, bool remember)
{
    m_records[source] = record;
    if (remember)
        store();
}

void MicBoostRecords::erase(const QByteArray& source)
{
    if (m_records.erase(source) > 0)
        store();
}

void MicBoostRecords::store() const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSettings settings(m_path, QSettings::IniFormat);
    // Setting values alone would leave the keys of erased sources behind.
    settings.remove(group);
    settings.beginGroup(group);
    // QSettings takes a slash in a key as a subgroup, which childKeys() would not list;
    // percent-encoding turns it into %2F.
    for (const auto& [source, record] : m_records)
        settings.setValue(QString::fromLatin1(source.toPercentEncoding()),
                          channelsText(record.plain) + u';' + channelsText(record.boosted));
    settings.endGroup();
    // Writes at once, so that status() can tell about a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        logError(u"[MicBoostRecords] Can't remember the microphone boost in '%s'", m_path);
}
