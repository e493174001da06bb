#include "ProgramHost.h"

#include "app/Exception.h"
#include "app/SoundStreamProperties.h"
#include "main/CRudeZudizApp.h"
#include "ui/windows/ModalDialog.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int registrationWaitMs = 30000;

// Registered, then (with a number) in a connected call to it: "ready" on stdout. Otherwise a
// line on stderr and nothing more; the benchmark gives up on this run.
void announceWhenReady(CRudeZudizDlg& window, const QString& number)
{
    auto* callButton = window.findChild<QPushButton*>(QStringLiteral("callButton"));
    if (!QTest::qWaitFor([&] { return callButton->isEnabled(); }, registrationWaitMs)) {
        std::fprintf(stderr, "program: not registered\n");
        return;
    }
    if (!number.isEmpty()) {
        window.findChild<QComboBox*>(QStringLiteral("numberBox"))->setEditText(number);
        callButton->click();
        if (!QTest::qWaitFor([&] { return window.engine().getCallState() == CallState::Connected; },
                             registrationWaitMs)) {
            std::fprintf(stderr, "program: the call did not connect\n");
            return;
        }
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

} // namespace

int runProgramHost(int argc, char** argv, const QString& serviceUrl, const QString& pin,
                   const QString& number)
{
    nameSoundStreams();
    CRudeZudizApp app(argc, argv);
    app.config.setServiceBaseUrl(serviceUrl);
    app.mainWindowOptions.engine.startProbe = false;
    app.mainWindowOptions.engine.watchSystem = false;
    app.mainWindowOptions.engine.rememberDevices = false;
    app.mainWindowOptions.placementFile.clear();
    try {
        app.config.storePin(pin);
    } catch (const Exception& e) {
        std::fprintf(stderr, "program: the PIN was not stored: %s\n", qPrintable(e.message()));
        return 1;
    }
    // The login dialog logs in with the stored PIN by itself; the main window runs until the end.
    // Any other dialog is a failed run.
    setModalAnswerer([&number](QDialog& dialog) {
        if (dialog.objectName() == u"loginDialog")
            return dialog.exec();
        if (dialog.objectName() == u"mainWindow") {
            auto& window = static_cast<CRudeZudizDlg&>(dialog);
            window.show();
            QTimer::singleShot(0, &window, [&window, &number] { announceWhenReady(window, number); });
            return window.exec();
        }
        std::fprintf(stderr, "program: unexpected dialog %s\n", qPrintable(dialog.objectName()));
        return static_cast<int>(QDialog::Rejected);
    });
    app.InitInstance();
    return 0;
}
