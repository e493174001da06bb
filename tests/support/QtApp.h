#pragma once

#include <QCoreApplication>

// The process's Qt application object for tests run by GoogleTest's main, made on first use and
// kept until the process ends (queued calls, timers and widgets need one).
template <typename App = QCoreApplication> App& ensureQtApp()
{
    static int argc = 1;
    static char name[] = "kavren-test";
    static char* argv[] = {name, nullptr};
    static App app(argc, argv);
    return app;
}
