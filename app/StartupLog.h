#pragma once

#include <QString>

// The lines that open every log after its own first line: the program's version, then the
// operating system's description followed by an empty line.
void logStartupLines(const QString& systemDescription);
