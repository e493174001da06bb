#pragma once

#include "account/AccountWorker.h"
#include "account/SystemInfo.h"
#include "account/VoipConfig.h"
#include "app/FormatText.h"
#include "app/LanguageEntry.h"
#include "app/VoipLangText.h"
#include "main/ExitSignals.h"
#include "main/ShutdownWatch.h"
#include "main/SingleInstance.h"
#include "ui/desktop/CaretBlinkLimit.h"
#include "ui/windows/CLoginDlg.h"
#include "ui/windows/CRudeZudizDlg.h"
#include "ui/windows/HttpPromptDialogs.h"

#include <QApplication>

// The application object: one per process, constructed in main(). It owns the objects the whole
// program shares and runs the program's life in InitInstance().
class CRudeZudizApp : public QApplication
{
    Q_OBJECT

public:
    CRudeZudizApp(int& argc, char** argv);
    ~CRudeZudizApp() override;

    // The running application object.
    static CRudeZudizApp* instance();

    // The whole life of the program: single-instance check, log, language, login, main window.
    // Always false (the process then ends).
    bool InitInstance();

    // Shows a formatted text in the error dialog, over the main window once there is one. A
    // finished text is passed as data: showError(u"%s", text).
    template <typename... Args> void showError(QStringView format, const Args&... args)
    {
        showErrorText(formatText(format, args...));
    }
    void showErrorText(const QString& text);

    // Ends the program as a confirmed quit does, without the question: every dialog open ends
    // unanswered, the login dialog as cancelled, the main window as quit (its call ends, the
    // account un-registers), and the log is removed at the end. For SIGTERM, SIGINT and SIGHUP,
    // the desktop's session end and the system's shutdown; `reason` goes to the log. Once only:
    // a later request is only logged.
    void endWithoutQuestion(const QString& reason);
    bool isEnding() const { return m_ending; }

    // The shared objects, in the order of their construction.
    SystemInfo systemInfo;
    VoipConfig config;
    // The language start-up loads before the login: the first of the language list.
    LanguageEntry startLanguage = config.languages().first();
    VoipLangText langText;

    // The lock of the first copy; the main window listens on it for a second copy's hand-over
    // (listen()/stop() and its raiseRequested signal).
    SingleInstance singleInstance;

    // How the main window sets up its engine, mixer and browser (tests and benchmarks change it).
    CRudeZudizDlg::Options mainWindowOptions;
    // The login dialog's waits (tests shorten them).
    CLoginDlg::Options loginOptions;

    // The options with one connection to the sound server for the engine and the mixer, unless
    // they bring a mixer of their own. The connection lives as long as its last user.
    static CRudeZudizDlg::Options withSoundServer(CRudeZudizDlg::Options options);

    // The number the program was started with (a cleaned "tel:"/"sip:" link or number): it waits
    // in the number box after the login, or goes to the running copy. Never called by itself.
    QString startNumber;

private:
    // The caret of a window left open stops blinking after a while, as on the desktop.
    CaretBlinkLimit m_caretBlinkLimit;
    // Certificate problems and password requests of the account service are asked in dialogs.
    HttpPromptDialogs m_httpPrompts;
    // The account service's requests of both windows, off the windows' thread. Declared after
    // what its requests use, so that it ends (cancelling them) first.
    AccountWorker m_accountWorker;
    // SIGTERM, SIGINT and SIGHUP end the program through endWithoutQuestion.
    ExitSignals m_exitSignals;
    // The system's shutdown ends it too.
    ShutdownWatch m_shutdownWatch{QDBusConnection::systemBus()};
    bool m_ending = false;
    // While it runs.
    CRudeZudizDlg* m_mainWindow = nullptr;

    // The running copy: the log, the start-up lines, the language, then the two windows.
    void runFirstCopy();
    // Another copy runs: bring its window forward, or say that it runs.
    void handOver();

    // The two windows that start-up runs in turn (the login dialog: true when the user logged
    // in; the main window: set as the application's main window and run modally).
    bool runLoginDialog();
    void runMainWindow();
    // No window of the running copy to raise (it still shows its login dialog).
    void showAlreadyRunning();
};
