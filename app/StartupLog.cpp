/*
 * Formats two information lines; the second's own line feed leaves the empty line.
 */
#include "app/StartupLog.h"

#include "app/Log.h"

#include <BuildSettings.h>

void logStartupLines(const QString& systemDescription)
{
    logInfo(u"RudeZudiz started, version %s", QString::fromLatin1(BuildSettings::programVersion));
    logInfo(u"%s\n", systemDescription);
}
