#pragma once

#include <QtGlobal>

// Names of the mixer model's types, as the log writes them.

// The component type's constant name, or "---- UNKNOWN LINE TYPE ----".
const char* componentTypeName(quint32 componentType);
// One sentence saying what kind of line the type is; nullptr for an unknown type.
const char* componentTypeDescription(quint32 componentType);
// The control type's constant name, or "---- UNKNOWN CONTROL TYPE ----".
const char* controlTypeName(quint32 controlType);
