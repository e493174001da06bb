/*
 * Builds one property string and exports it through the process environment, while child processes
 * get a copy of that environment without it.
 */
#include "app/SoundStreamProperties.h"

#include <BuildSettings.h>

namespace {

constexpr const char* propertiesVariable = "PULSE_PROP";

} // namespace

QByteArray soundStreamProperties()
{
    // The desktop entry's id also names the program's icon.
    const QByteArray desktopId(BuildSettings::desktopId);
    // Each value stands in double quotes, so the id itself must not contain one.
    return "media.role=\"phone\" application.name=\"Kavren\" application.icon_name=\"" + desktopId +
           "\" application.id=\"" + desktopId + '"';
}

void nameSoundStreams()
{
    qputenv(propertiesVariable, soundStreamProperties());
}

QProcessEnvironment childProcessEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QString::fromLatin1(propertiesVariable));
    return environment;
}
