#pragma once

#include <QString>

// The program's whole life in a process of its own, as main() runs it, for the figures of its end:
// the account service at `serviceUrl` (the build's own address is the operator's), the PIN stored
// so that the program logs in by itself as at an autostart, no link probe. Prints "ready" once
// the main window is registered (with a `number`, once the call to it is connected), then runs
// until the program ends. Its exit status is the program's.
int runProgramHost(int argc, char** argv, const QString& serviceUrl, const QString& pin,
                   const QString& number);
