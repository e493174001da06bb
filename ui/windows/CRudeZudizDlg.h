#pragma once

#include "account/AccountWorker.h"
#include "account/CallInfo.h"
#include "account/CreditRefreshOutage.h"
#include "audio/AudioMixerListener.h"
#include "audio/MixerBackend.h"
#include "calls/CallPanel.h"
#include "engine/VoipEngine.h"
#include "engine/VoipEngineListener.h"
#include "ui/desktop/UrlOpener.h"

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class AudioMixer;
class CLabel;
class CPeakMeterCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class DesktopNotifier;
class TrayController;
class VoipConfig;
class VoipIncommingCallDlg;
class VoipLangText;
class VoipSetupDlg;

// The program's main window: dial pad, number box, call and hang-up, volume sliders, boost,
// echo test, level meters, link quality, own number, credit and call timer. It owns the engine
// and the mixer, so both live exactly as long as the window.
//
// What the window shows of the account and its calls, and when an error window, a notification or
// the incoming-call window is due, is the call model's (CallPanel); the window keeps the widgets,
// the timers and the routing, hands every event to the model and draws it in render().
//
// The engine reports on its own thread and the probe on its thread; every report is handed to
// the window's thread as a queued call, in the order it came, and handled there. Nothing but
// the window's thread touches a widget or the window's own fields.
class CRudeZudizDlg : public QDialog, public VoipEngineListener, public AudioMixerListener
{
    Q_OBJECT

public:
    // The window's timer periods; tests run them in milliseconds.
    struct Timers
    {
        // The call timer's step: it ticks just past each step of the call's duration.
        std::chrono::milliseconds call{1000};
        // The credit refresh, during a call and until one answer after it.
        std::chrono::milliseconds credit{5000};
        // The level meters' poll and their own decay step.
        std::chrono::milliseconds level{50};
        // From an incoming call's event, or its end, to its window shown or removed.
        std::chrono::milliseconds incoming{50};
        // The end text before the idle text.
        std::chrono::milliseconds hangupText{500};
        // A sound device in use that went away is named at least this long, also in a call.
        std::chrono::milliseconds deviceNotice{5000};
    };

    // What the window works with, from the application object; seams for tests and benchmarks.
    struct Options
    {
        // The engine's, with the sound server it shares with the mixer (none: its own).
        VoipEngine::Options engine;
        // Required: the system's mixer on the engine's sound server
        // (CRudeZudizApp::withSoundServer), or a test's.
        std::shared_ptr<MixerBackend> mixerBackend;
        UrlOpener urlOpener;     // none: the desktop's browser
        QString notificationBus; // empty: the session bus
        QString placementFile;   // empty: the position is not remembered
        // Runs the account service's requests; none: the window has one of its own.
        AccountWorker* accountWorker = nullptr;
        Timers timers;
    };

    CRudeZudizDlg(VoipConfig& config, VoipLangText& texts, Options options);
    ~CRudeZudizDlg() override;

    // Starts the SIP stack, the mixer, the registration, the tray icon and the meters. On a
    // failure it shows the error, ends the window and returns false.
    bool initDialog();

    // Shows the window in its normal state at the front, also from the tray; a dialog that is
    // open over it comes to the front too.
    void restoreWindow();

    // Puts a number handed to the program (a link, a second start) into the number box. It is
    // never called by itself: the customer presses Call.
    void setNumber(const QString& number);

    VoipEngine& engine() { return *m_engine; }
    AccountWorker& accountWorker() { return m_worker; }
    // The number of the Call button is being checked with the account service.
    bool isCheckingCall() const { return m_panel.isChecking(); }
    VoipIncommingCallDlg* incomingDialog() const { return m_incomingDlg.get(); }
    const QString& missedCaller() const { return m_panel.missedCaller(); }
    bool isFirstCall() const { return m_panel.isFirstCall(); }
    bool hasTrayIcon() const;
    // The tray icon's controller, from initialisation on (it exists also where no tray shows it).
    TrayController* trayController() const { return m_tray.get(); }
    // The meters are fed only while their levels can move and someone can see them.
    bool isPollingLevels() const { return m_levelTimer.isActive(); }
    // The credit is refreshed during a call and until an answer asked for after it.
    bool isRefreshingCredit() const { return m_creditTimer.isActive(); }

    // Runs the window until the quit is confirmed. Unlike a dialog's own modal run it goes on
    // while the window hides in the tray.
    int exec() override;

    // Ends the window as a confirmed quit does, without asking (the program is told to end).
    void endWithoutQuestion();

    // Enter and Esc never end the window; only the confirmed quit does.
    void accept() override {}
    void reject() override {}

    // VoipEngineListener: any thread; each event is queued to the window's thread
    // (CRudeZudizDlgCalls.cpp; the sound devices' in CRudeZudizDlgSound.cpp).
    void onRegistrationStatus(const QString& accountUri, int statusCode, const QString& statusText) override;
    bool isAlive() override;
    void onIncomingCall(const QString& remoteInfo) override;
    void onInvitingCall(const QString& destination) override;
    void onCallConfirmed(const QString& destination) override;
    void onCallFailed(int statusCode, const QString& reasonPhrase) override;
    void onCallDisconnected() override;
    void onLinkQuality(int roundTripMs, const QString& text) override;
    void onSoundDevicesChanged(const QString& lostDevice) override;

    // AudioMixerListener: the window's thread (CRudeZudizDlgSound.cpp).
    void onMasterVolumeChanged(quint32 value) override;
    void onMicVolumeChanged(quint32 value) override;
    void onMicBoostChanged(qint32 on) override;
    void onMixerControlsChanged() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window itself (CRudeZudizDlg.cpp): start, end, drawing the model, tray, quit, keys.
    void initSteps();
    void fillContacts();
    CallPanel::Engine engineFacts() const;
    void render();
    void createTrayIcon();
    void removeTrayIcon();
    void askQuit();
    void quit();
    QString text(const char* key) const;

    // Layout (CRudeZudizDlgLayout.cpp).
    void buildControls();
    void setDialPadFont();
    void createLevelMeters();

    // Sound (CRudeZudizDlgSound.cpp): mixer, sliders, boost, echo test, level meters, settings,
    // sound devices that come and go.
    void initMixer();
    void followDevicesInUse();
    void readMixerValues();
    void onLevelTimer();
    void updateLevelPolling();
    void onSpeakerSlider(int position);
    void onMicSlider(int position);
    void onBoost(bool checked);
    void onEchoTest(bool checked);
    void onSettings();
    void handleSoundDevicesChanged(const QString& lostDevice);

    // Calls (CRudeZudizDlgCalls.cpp): the customer's presses, the engine's events, the call and
    // end-text timers, the incoming-call window and the desktop's notifications.
    void onCall();
    void rememberNumber(const QString& number);
    void onDialKey(QChar key);
    void onHangup();
    void onClear();
    void showCallError(const QString& message);
    void handleRegistrationStatus(int statusCode, const QString& statusText);
    void handleIncomingCall(const QString& remoteInfo);
    void handleInvitingCall();
    void handleCallConfirmed();
    void handleCallDisconnected();
    void handleLinkQuality(int roundTripMs);
    void startCallTimer();
    void onCallTimer();
    void onHangupTextTimer();
    void onIncomingTimer();
    void createNotifier();
    void answerFromNotification();
    void rejectFromNotification();

    // The account service's requests, off the window's thread (CRudeZudizDlgAccount.cpp).
    void startCallCheck(const QString& number);
    void onCallChecked(const QString& number, const AccountReply<CallInfo>& reply);
    std::optional<QString> inviteCheckedNumber(const QString& number, const CallInfo& tariff);
    void cancelCallCheck();
    void showCredit();
    void refreshCredit();
    void onCreditResult(const AccountReply<std::optional<double>>& reply, bool askedInCall);
    void onAccountPage(const char* path);
    void onWebSession(const QString& pagePath, const AccountReply<QString>& reply);
    void setAccountPagesEnabled(bool enabled);
    void updateBusyCursor();

    // Queues work to the window's thread; dropped once the window is gone.
    template <typename Work> void post(Work&& work)
    {
        QMetaObject::invokeMethod(this, std::forward<Work>(work), Qt::QueuedConnection);
    }

    VoipConfig& m_config;
    VoipLangText& m_texts;
    Options m_options;
    std::atomic<bool> m_alive{true};
    bool m_ended = false; // quit: a close that follows asks nothing
    std::unique_ptr<AccountWorker> m_ownWorker;
    AccountWorker& m_worker;

    std::unique_ptr<VoipEngine> m_engine;
    std::unique_ptr<AudioMixer> m_mixer;
    CallPanel m_panel;

    QTimer m_callTimer;
    QTimer m_creditTimer;
    QTimer m_levelTimer;
    QTimer m_incomingTimer;
    QTimer m_hangupTextTimer;

    // Shared with the refresh running on the worker, which keeps the outage's books.
    std::shared_ptr<CreditRefreshOutage> m_creditOutage = std::make_shared<CreditRefreshOutage>();
    QFont m_dialPadFont;
    bool m_levelsWanted = false; // the meters exist; they are fed while the window is seen
    std::unique_ptr<VoipIncommingCallDlg> m_incomingDlg;
    QPointer<VoipSetupDlg> m_setupDlg; // while the settings are open
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<DesktopNotifier> m_notifier;

    QLabel* m_creditLabel = nullptr;
    QComboBox* m_numberBox = nullptr;
    CLabel* m_statusLabel = nullptr;
    QWidget* m_lockSymbol = nullptr; // during an encrypted call
    std::array<QPushButton*, 12> m_dialPad{};
    QPushButton* m_settingsButton = nullptr;
    QSlider* m_micSlider = nullptr;
    QSlider* m_speakerSlider = nullptr;
    QLabel* m_linkQualityLabel = nullptr;
    QLabel* m_ownNumberLabel = nullptr;
    QLabel* m_registrationLabel = nullptr;
    QPushButton* m_callButton = nullptr;
    QPushButton* m_hangupButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QLabel* m_callTimerLabel = nullptr;
    QCheckBox* m_boostCheck = nullptr;
    // The boost as the customer last set it: a microphone the engine takes later takes it too.
    std::optional<bool> m_boostWanted;
    QCheckBox* m_echoCheck = nullptr;
    QLabel* m_micMeterPlace = nullptr;
    QLabel* m_speakerMeterPlace = nullptr;
    CPeakMeterCtrl* m_micMeter = nullptr;
    CPeakMeterCtrl* m_speakerMeter = nullptr;
    QPushButton* m_speedDialButton = nullptr;
    QPushButton* m_smsButton = nullptr;
    QPushButton* m_callReportButton = nullptr;
};
