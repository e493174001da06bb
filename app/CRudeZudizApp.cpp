/*
 * Opens the log, records one start line with the program version, then closes the log, which also
 * removes its file.
 */
#include "app/CRudeZudizApp.h"

#include "app/Log.h"

#include <BuildSettings.h>

CRudeZudizApp::CRudeZudizApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

CRudeZudizApp::~CRudeZudizApp() = default;

bool CRudeZudizApp::InitInstance()
{
    logOpen();
    logInfo(u"RudeZudiz started, version %S", BuildSettings::programVersion);
    logClose();
    return false;
}
