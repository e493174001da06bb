/*
 * Appends the program's fixed relative file name to the per-user configuration folder.
 */
#include "app/ProgramSettings.h"

#include <QStandardPaths>

QString programSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kavren/kavren.conf");
}
