#include "engine/AudioDeviceChoice.h"

#include "app/Log.h"
#include "app/ProgramSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// Longer texts are no device of any sound server: a damaged file, not a choice.
constexpr qsizetype longestValue = 1024;

AudioDeviceChoice::Device readDevice(const QSettings& settings, const QString& group)
{
    AudioDeviceChoice::Device device;
    device.name = settings.value(group + QStringLiteral("/name")).toString().toUtf8();
    device.description = settings.value(group + QStringLiteral("/description")).toString();
    if (device.name.size() > longestValue || device.description.size() > longestValue)
        return {};
    return device;
}

void writeDevice(QSettings& settings, const QString& group, const AudioDeviceChoice::Device& device)
{
    settings.setValue(group + QStringLiteral("/name"), QString::fromUtf8(device.name));
    settings.setValue(group + QStringLiteral("/description"), device.description);
}

} // namespace

AudioDeviceChoice::AudioDeviceChoice(QString path)
    : m_path(path.isEmpty() ? defaultPath() : std::move(path))
{}

QString AudioDeviceChoice::defaultPath()
{
    return programSettingsPath();
}

AudioDeviceChoice::Choice AudioDeviceChoice::load() const
{
    if (!QFileInfo::exists(m_path))
        return {};
    const QSettings settings(m_path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        logError(u"[AudioDeviceChoice::load] Can't read the remembered sound devices from '%s'", m_path);
        return {};
    }
    return {readDevice(settings, QStringLiteral("capture")),
            readDevice(settings, QStringLiteral("playback"))};
}

bool AudioDeviceChoice::store(const Choice& choice) const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSettings settings(m_path, QSettings::IniFormat);
    writeDevice(settings, QStringLiteral("capture"), choice.capture);
    writeDevice(settings, QStringLiteral("playback"), choice.playback);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        logError(u"[AudioDeviceChoice::store] Can't remember the sound devices in '%s'", m_path);
        return false;
    }
    return true;
}
