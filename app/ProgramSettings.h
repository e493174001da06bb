#pragma once

#include <QString>

// The program's settings file, where it keeps its per-user state across runs (the remembered
// sound devices, whether a PIN was stored): $XDG_CONFIG_HOME/kavren/kavren.conf (~/.config when
// the variable is not set).
QString programSettingsPath();
