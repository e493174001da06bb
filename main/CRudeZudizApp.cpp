#include "main/CRudeZudizApp.h"

#include "BuildSettings.h"
#include "app/Exception.h"
#include "app/Log.h"
#include "app/StartupLog.h"
#include "audio/AudioMixer.h"
#include "audio/SoundServer.h"
#include "ui/desktop/WindowPlacement.h"
#include "ui/windows/CLoginDlg.h"
#include "ui/windows/ModalDialog.h"
#include "ui/windows/ShowError.h"
#include "ui/windows/ShowMessage.h"

#include <QSessionManager>

namespace {

// The log lives from start-up to the normal end of the process; its file is removed then.
class LogSession
{
public:
    LogSession() { logOpen(); }
    ~LogSession() { logClose(); }
    LogSession(const LogSession&) = delete;
    LogSession& operator=(const LogSession&) = delete;
};

} // namespace

CRudeZudizApp::CRudeZudizApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The windows run their own loops; a window hidden in the tray must not end the program.
    setQuitOnLastWindowClosed(false);
    // Wayland and the task bar find the desktop entry (name, icon) by this id.
    setDesktopFileName(QString::fromLatin1(BuildSettings::desktopId));
    mainWindowOptions.placementFile = WindowPlacement::defaultPath();
    systemInfo.detect();
    config.setSystemDescription(systemInfo.describe());
    config.setLanguageTexts(&langText);
    config.setHttpPrompt(&m_httpPrompts);
    mainWindowOptions.accountWorker = &m_accountWorker;
    connect(&m_exitSignals, &ExitSignals::received, this,
            [this](int signalNumber) { endWithoutQuestion(formatText(u"Signal %d", signalNumber)); });
    connect(&m_shutdownWatch, &ShutdownWatch::shuttingDown, this,
            [this] { endWithoutQuestion(QStringLiteral("System shutdown")); });
    // The desktop's session ends: nobody is left to answer a question.
    connect(this, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { endWithoutQuestion(QStringLiteral("Session end")); });
}

CRudeZudizApp::~CRudeZudizApp() = default;

CRudeZudizApp* CRudeZudizApp::instance()
{
    return qobject_cast<CRudeZudizApp*>(QCoreApplication::instance());
}

bool CRudeZudizApp::InitInstance()
{
    // Signals reach the program through its event loop, which runs from here on.
    m_ending = false;
    if (singleInstance.tryLock())
        runFirstCopy();
    else
        handOver();
    singleInstance.unlock();
    return false;
}

void CRudeZudizApp::runFirstCopy()
{
    const LogSession log;
    logStartupLines(systemInfo.describe());
    logAudioMixers();
    try {
        langText.init(startLanguage);
        if (runLoginDialog() && !m_ending)
            runMainWindow();
    } catch (const Exception& e) {
        // Already logged when it was raised.
        showError(u"%s", e.message());
    }
    // Nothing of the account service outlives the log.
    m_accountWorker.cancelAll();
    m_accountWorker.waitForThreads();
}

void CRudeZudizApp::handOver()
{
    if (!singleInstance.requestRaise(startNumber))
        showAlreadyRunning();
}

void CRudeZudizApp::showErrorText(const QString& text)
{
    ::showErrorText(langText, text);
}

// The login dialog: true when the user logged in.
bool CRudeZudizApp::runLoginDialog()
{
    CLoginDlg dialog(nullptr, config, langText, &m_accountWorker, loginOptions);
    return execModal(dialog) == QDialog::Accepted;
}

CRudeZudizDlg::Options CRudeZudizApp::withSoundServer(CRudeZudizDlg::Options options)
{
    if (options.mixerBackend)
        return options;
    if (!options.engine.soundServer)
        options.engine.soundServer = SoundServer::start();
    // The window does not wait for the sound server: its mixer controls come when the devices do.
    options.mixerBackend = createSystemMixerBackend(options.engine.soundServer, std::chrono::milliseconds(0));
    return options;
}

// The main window: constructed, listening for a second copy while it exists, run modally. Its
// engine and mixer share the sound server for the window's life.
void CRudeZudizApp::runMainWindow()
{
    CRudeZudizDlg window(config, langText, withSoundServer(mainWindowOptions));
    setApplicationMainWindow(&window);
    connect(&singleInstance, &SingleInstance::raiseRequested, &window, &CRudeZudizDlg::restoreWindow);
    connect(&singleInstance, &SingleInstance::numberHandedOver, &window, &CRudeZudizDlg::setNumber);
    singleInstance.listen();
    m_mainWindow = &window;
    // An end asked for while the window started is carried out once it runs.
    if (window.initDialog()) {
        if (!startNumber.isEmpty())
            window.setNumber(startNumber);
        if (m_ending)
            window.endWithoutQuestion();
        else
            execModal(window);
    }
    m_mainWindow = nullptr;
    singleInstance.stop();
}

void CRudeZudizApp::endWithoutQuestion(const QString& reason)
{
    if (m_ending) {
        logInfo(u"[CRudeZudizApp::endWithoutQuestion] %s: the program is ending already", reason);
        return;
    }
    m_ending = true;
    logInfo(u"[CRudeZudizApp::endWithoutQuestion] %s: the program ends", reason);
    // Questions, errors, the settings and the login dialog end unanswered; their modal runs
    // return as the event loop unwinds.
    const QWidgetList windows = topLevelWidgets();
    for (QWidget* widget : windows) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog != m_mainWindow && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }
    if (m_mainWindow)
        m_mainWindow->endWithoutQuestion();
}

void CRudeZudizApp::showAlreadyRunning()
{
    showMessage(u"Application already running");
}
