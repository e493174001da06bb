#pragma once

#include "account/CallInfo.h"
#include "audio/AudioMixerListener.h"
#include "audio/MixerBackend.h"
#include "engine/VoipEngine.h"
#include "engine/VoipEngineListener.h"
#include "ui/UrlOpener.h"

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
class QSystemTrayIcon;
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
    };

    static constexpr int callTimerMs = 1000;
    static constexpr int creditTimerMs = 5000;
    static constexpr int levelTimerMs = 50;
    static constexpr int incomingTimerMs = 50;
    static constexpr int hangupTextMs = 500;

    CRudeZudizDlg(VoipConfig& config, VoipLangText& texts, Options options = {});
    ~CRudeZudizDlg() override;

    // Starts the SIP stack, the mixer, the registration, the tray icon and the meters. On a
    // failure it shows the error, ends the window and returns false.
    bool initDialog();

    // Shows the window in its normal state at the front, also from the tray; a dialog that is
    // open over it comes to the front too.
    void restoreWindow();

    VoipEngine& engine() { return *m_engine; }
    VoipIncommingCallDlg* incomingDialog() const { return m_incomingDlg.get(); }
    const QString& missedCaller() const { return m_missedCaller; }
    bool isFirstCall() const { return m_firstCall; }
    bool hasTrayIcon() const { return m_trayIcon != nullptr; }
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
    void onLevelTimer();
    void updateLevelPolling();
    void onSpeakerSlider(int position);
    void onMicSlider(int position);
    void onBoost(bool checked);
    void onEchoTest(bool checked);
    void onSettings();
    void handleSoundDevicesChanged(const QString& lostDevice);
    void onAccountPage(const char* path);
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
    void handleCallDisconnected();
    void handleLinkQuality(int roundTripMs);
    void onCallTimer();
    void onCreditTimer();
    void onIncomingTimer();
    void showCallCost(double cost);
    void showCredit();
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

    std::unique_ptr<VoipEngine> m_engine;
    std::unique_ptr<AudioMixer> m_mixer;

    QTimer m_callTimer;
    QTimer m_creditTimer;
    QTimer m_levelTimer;
    QTimer m_incomingTimer;
    QTimer m_hangupTextTimer;

    CallInfo m_callInfo;
    QFont m_dialPadFont;
    bool m_levelsWanted = false; // the meters exist; they are fed while the window is seen
    bool m_firstCall = true;
    QString m_missedCaller;
    std::unique_ptr<VoipIncommingCallDlg> m_incomingDlg;
    QPointer<VoipSetupDlg> m_setupDlg; // while the settings are open
    bool m_incomingPending = false;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;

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
