// The entry of the application-object tests: one CRudeZudizApp for all of them, on the offscreen
// platform, with a private runtime folder (lock, socket) and temp folder (log).
#include "main/CRudeZudizApp.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir runtimeDir;
    const QTemporaryDir tempDir;
    if (!runtimeDir.isValid() || !tempDir.isValid())
        return 1;
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    qputenv("TMPDIR", tempDir.path().toLocal8Bit());
    CRudeZudizApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
