#pragma once

#include <QString>

// A sound device as the settings dialog and the mixer see it.
struct AudioDevice
{
    int id = -1;  // the engine's device index (position in its device inventory taken by init)
    QString name; // the sound server's description of the device
};
