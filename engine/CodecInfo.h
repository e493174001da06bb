#pragma once

#include <QString>

// One row of the engine's codec table.
struct CodecInfo
{
    QString id;          // the stack's codec id: "mime/rate/channels", e.g. "PCMA/8000/1"
    QString label;       // short text for the main window's call line, e.g. "PCMA - 64Kbit"
    QString description; // language text for the settings dialog's codec list
};
