#pragma once

#include "account/AccountWorker.h"
#include "account/CallInfo.h"
#include "account/CreditRefreshOutage.h"
#include "audio/AudioMixerListener.h"
#include "audio/MixerBackend.h"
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
#include <memory>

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
// The engine reports on its own thread and the probe on its thread; every report is handed to
// the window's thread as a queued call, in the order it came, and handled there. Nothing but
// the window's thread touches a widget or the window's own fields.
class CRudeZudizDlg : public QDialog, public VoipEngineListener, public AudioMixerListener
{
    Q_OBJECT

public:
    // Seams for tests and benchmarks; the defaults are the program's.
    struct Options
    {
        VoipEngine::Options engine;
        std::shared_ptr<MixerBackend> mixerBackend; // none: the system's mixer
        UrlOpener urlOpener;                        // none: the desktop's browser
        QString notificationBus;                    // empty: the session bus
        QString placementFile;                      // empty: the position is not remembered
        // Runs the account service's requests; none: the window has one of its own.
        AccountWorker* accountWorker = nullptr;
    };

    static constexpr int callTimerMs = 1000;
    static constexpr int creditTimerMs = 5000;
    static constexpr int levelTimerMs = 50;
    static constexpr int incomingTimerMs = 50;
    static constexpr int hangupTextMs = 500;

    CRudeZudizDlg(VoipConfig& config, VoipLangText& texts);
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
    bool isCheckingCall() const;
    VoipIncommingCallDlg* incomingDialog() const { return m_incomingDlg.get(); }
    const QString& missedCaller() const { return m_missedCaller; }
    bool isFirstCall() const { return m_firstCall; }
    bool hasTrayIcon() const;
    // The tray icon's controller, from initialisation on (it exists also where no tray shows it).
    TrayController* trayController() const { return m_tray.get(); }
    // The meters are fed only while their levels can move and someone can see them.
    bool isPollingLevels() const { return m_levelTimer.isActive(); }

    // Runs the window until the quit is confirmed. Unlike a dialog's own modal run it goes on
    // while the window hides in the tray.
    int exec() override;

    // Enter and Esc never end the window; only the confirmed quit does.
    void accept() override {}
    void reject() override {}

    // VoipEngineListener: any thread; each event is queued to the window's thread.
    void onRegistrationStatus(const QString& accountUri, int statusCode, const QString& statusText) override;
    bool isAlive() override;
    void onIncomingCall(const QString& remoteInfo) override;
    void onInvitingCall(const QString& destination) override;
    void onCallConfirmed(const QString& destination) override;
    void onCallFailed(int statusCode, const QString& reasonPhrase) override;
    void onCallDisconnected() override;
    void onLinkQuality(int roundTripMs, const QString& text) override;
    void onSoundDevicesChanged(const QString& lostDevice) override;

    // AudioMixerListener: the window's thread.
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
    // Layout (CRudeZudizDlgLayout.cpp).
    void buildControls();
    void setDialPadFont();
    void createLevelMeters();

    // The window's own half (CRudeZudizDlg.cpp).
    void initSteps();
    void initMixer();
    void readMixerValues();
    void fillContacts();
    void createTrayIcon();
    void removeTrayIcon();
    void updateTrayState();
    void createNotifier();
    void answerFromNotification();
    void rejectFromNotification();
    void onLevelTimer();
    void updateLevelPolling();
    void onSpeakerSlider(int position);
    void onMicSlider(int position);
    void onBoost(bool checked);
    void onEchoTest(bool checked);
    void onSettings();
    void handleSoundDevicesChanged(const QString& lostDevice);
    void onAccountPage(const char* path);
    void askQuit();
    void quit();
    QString text(const char* key) const;

    // The calling half (CRudeZudizDlgCalls.cpp).
    void updateControls();
    void onCall();
    void rememberNumber(const QString& number);
    void onDialKey(QChar key);
    void onHangup();
    void onClear();
    void handleRegistrationStatus(int statusCode, const QString& statusText);
    void handleIncomingCall(const QString& remoteInfo);
    void handleInvitingCall();
    void handleCallConfirmed();
    void handleCallFailed(int statusCode, const QString& reasonPhrase);
    void handleCallDisconnected();
    void handleLinkQuality(int roundTripMs);
    void onCallTimer();
    void onCreditTimer();
    void onIncomingTimer();
    void showCallCost(double cost);
    void showCallError(const QString& message);

    // The account service's requests, off the window's thread (CRudeZudizDlgAccount.cpp).
    void startCallCheck(const QString& number);
    void onCallChecked(const QString& number, const AccountReply<CallInfo>& reply);
    std::optional<QString> inviteCheckedNumber(const QString& number, const CallInfo& info);
    void cancelCallCheck();
    void showCredit();
    void refreshCredit();
    void onCreditResult(const AccountReply<std::optional<double>>& reply, bool askedInCall);
    void onWebSession(const QString& pagePath, const AccountReply<QString>& reply);
    void setAccountPagesEnabled(bool enabled);
    void updateBusyCursor();
    void scheduleIncomingDialog(bool pending);

    // Queues work to the window's thread; dropped once the window is gone.
    template <typename Work> void post(Work&& work)
    {
        QMetaObject::invokeMethod(this, std::forward<Work>(work), Qt::QueuedConnection);
    }

    VoipConfig& m_config;
    VoipLangText& m_texts;
    Options m_options;
    std::atomic<bool> m_alive{true};
    std::unique_ptr<AccountWorker> m_ownWorker;
    AccountWorker& m_worker;

    std::unique_ptr<VoipEngine> m_engine;
    std::unique_ptr<AudioMixer> m_mixer;

    QTimer m_callTimer;
    QTimer m_creditTimer;
    QTimer m_levelTimer;
    QTimer m_incomingTimer;
    QTimer m_hangupTextTimer;

    CallInfo m_callInfo;
    // Shared with the refresh running on the worker, which keeps the outage's books.
    std::shared_ptr<CreditRefreshOutage> m_creditOutage = std::make_shared<CreditRefreshOutage>();
    int m_registrationFailure = 0; // the failure whose error window was shown; 0 once registered
    QFont m_dialPadFont;
    bool m_levelsWanted = false; // the meters exist; they are fed while the window is seen
    bool m_firstCall = true;
    QString m_missedCaller;
    QString m_incomingCaller; // the caller of the latest incoming call; empty once a call goes out
    QString m_callFailure;    // why the last outgoing call was turned away; shown until the next call
    std::unique_ptr<VoipIncommingCallDlg> m_incomingDlg;
    QPointer<VoipSetupDlg> m_setupDlg; // while the settings are open
    bool m_incomingPending = false;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<DesktopNotifier> m_notifier;
    bool m_registrationErrorOpen = false; // the registration error window is on screen
    bool m_ringing = false;               // an incoming call rings, neither answered nor turned away here

    QLabel* m_creditLabel = nullptr;
    QComboBox* m_numberBox = nullptr;
    CLabel* m_statusLabel = nullptr;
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
    QCheckBox* m_echoCheck = nullptr;
    QLabel* m_micMeterPlace = nullptr;
    QLabel* m_speakerMeterPlace = nullptr;
    CPeakMeterCtrl* m_micMeter = nullptr;
    CPeakMeterCtrl* m_speakerMeter = nullptr;
    QPushButton* m_speedDialButton = nullptr;
    QPushButton* m_smsButton = nullptr;
    QPushButton* m_callReportButton = nullptr;
};
