/*
 * Keeps the chosen capture and playback devices in an INI file, each as a name and a description.
 * load and store both check the format number first, so an entry with an unknown one is neither
 * used nor changed. Failures are logged and come back as an empty choice or false. No state is
 * held besides the path; the file is opened anew for each call.
 */
#include "engine/AudioDeviceChoice.h"

#include "app/Log.h"
#include "app/ProgramSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// Longer texts are no device of any sound server: a damaged file, not a choice.
constexpr qsizetype longestValue = 1024;

const QString formatKey = QStringLiteral("devices/format");

// One over-long text discards the whole device, so that side counts as never chosen. The name is
// measured in UTF-8 bytes, the description in UTF-16 units.
AudioDeviceChoice::Device readDevice(const QSettings& settings, const QString& group)
{
    AudioDeviceChoice::Device device;
    device.name = settings.value(group + QStringLiteral("/name")).toString().toUtf8();
    device.description = settings.value(group + QStringLiteral("/description")).toString();
    if (device.name.size() > longestValue || device.description.size() > longestValue)
        return {};
    return device;
}

// Both keys are written even if one text is empty; otherwise the name of the device chosen before
// would stay beside the new description.
void writeDevice(QSettings& settings, const QString& group, const AudioDeviceChoice::Device& device)
{
    if (device.isEmpty())
        return;
    settings.setValue(group + QStringLiteral("/name"), QString::fromUtf8(device.name));
    settings.setValue(group + QStringLiteral("/description"), device.description);
}

// Whether this version reads the entry: no format written counts as ours; a higher number, or
// anything that is not a format number, is a newer version's.
bool isOurFormat(const QSettings& settings)
{
    // With format 1, "1" passes, while "0", "2" and "x" do not.
    const QVariant value = settings.value(formatKey);
    if (!value.isValid())
        return true;
    bool number = false;
    const int found = value.toString().toInt(&number);
    return number && found >= 1 && found <= AudioDeviceChoice::format;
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
    if (!isOurFormat(settings)) {
        logError(u"[AudioDeviceChoice::load] The remembered sound devices in '%s' are of a format "
                 u"this version does not know (%s); the desktop's default devices are used",
                 m_path, settings.value(formatKey).toString());
        return {};
    }
    return {readDevice(settings, QStringLiteral("capture")),
            readDevice(settings, QStringLiteral("playback"))};
}

bool AudioDeviceChoice::store(const Choice& choice) const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSettings settings(m_path, QSettings::IniFormat);
    // This must come before the first setValue, which would already alter the entry that is to be
    // kept.
    if (settings.status() == QSettings::NoError && !isOurFormat(settings)) {
        logError(u"[AudioDeviceChoice::store] The remembered sound devices in '%s' are of a format this "
                 u"version does not know (%s) and are kept; the choice holds until the program ends",
                 m_path, settings.value(formatKey).toString());
        return false;
    }
    settings.setValue(formatKey, format);
    writeDevice(settings, QStringLiteral("capture"), choice.capture);
    writeDevice(settings, QStringLiteral("playback"), choice.playback);
    // QSettings would otherwise write later, when this function has already returned; only after
    // sync does status() tell whether the file was written. It keeps the first error, so one met
    // on opening also ends in the branch below.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        logError(u"[AudioDeviceChoice::store] Can't remember the sound devices in '%s'", m_path);
        return false;
    }
    return true;
}
