/*
 * Hands control to InitInstance; the exit code is 0 once it returns.
 */
#include "app/CRudeZudizApp.h"

int main(int argc, char** argv)
{
    CRudeZudizApp app(argc, argv);
    app.InitInstance();
    return 0;
}
