#pragma once

#include "engine/AudioDevice.h"
#include "engine/EchoTestGraph.h"
#include "engine/LinphoneRef.h"
#include "engine/RegistrationKeeper.h"
#include "engine/SoundDeviceCatalog.h"
#include "engine/StackSocket.h"
#include "engine/TonePlayer.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <deque>
#include <functional>
#include <linphone/core.h>
#include <memory>
#include <optional>
#include <vector>

class VoipEngine;
struct _MSSndCardDesc;

// The liblinphone core and everything attached to it: account, the one call, tones, echo test,
// sound devices and codecs. Lives on the engine thread only (created, used and destroyed there);
// publishes the engine's polled values and calls its listener from there.
class EngineSession
{
public:
    using StackDevice = SoundDeviceCatalog::StackDevice;

    // Creates and starts the core. Throws Exception.
    explicit EngineSession(VoipEngine& engine);
    // Ends a call that is still up, un-registers, stops and releases the core.
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // How often the stack runs without news: while something is timed to the tick (tones, DTMF
    // digits, a registration under way, and a little while after each change so that the stack
    // finishes its transactions), while only media runs (a call, the echo test: the stack's own
    // media thread does the work, the engine publishes the levels, which the window's meters ask
    // for every 50 ms) and while nothing happens. A SIP message wakes the engine at once
    // (see sipSocket); idle, the stack has only timers of seconds to serve (keep-alives every
    // 15 s, registration renewal, transaction clean-up), which a few seconds late still serve in
    // time. A renewal the stack sends makes the engine busy until it is answered (see
    // registrationChanged), so its retransmissions keep their timing.
    static constexpr std::chrono::milliseconds busyPeriod{20};
    static constexpr std::chrono::milliseconds mediaPeriod{50};
    static constexpr std::chrono::milliseconds idlePeriod{5000};
    // The longest idle wait while no SIP socket is found to wake on.
    static constexpr std::chrono::milliseconds unwatchedPeriod{1000};
    static constexpr std::chrono::seconds lingerAfterActivity{3};
    // When the session ends: the longest the core runs on for its calls to close, then to
    // un-register and stop.
    static constexpr std::chrono::seconds callCloseWait{5};
    static constexpr std::chrono::seconds shutdownWait{15};
    // UDP keep-alives towards the server; media silence after which a call is over.
    static constexpr int keepAlivePeriodMs = 15000;
    static constexpr int noRtpTimeoutSeconds = 15;

    // Runs the stack once; returns the time until it wants to run again.
    std::chrono::milliseconds iterate();
    // The stack's SIP socket, for the engine thread to wait on, or -1.
    int sipSocket();

    // Codecs: the ids of the table that the stack can use (the rest is logged and left out).
    std::vector<QString> usableCodecIds(const std::vector<QString>& tableIds);
    void setPreferredCodec(const QString& codecId);
    void logCodecs();

    // Sound devices, by the stack's ids. A running call and the echo test move to the devices
    // set; so do the calls that follow.
    const std::vector<StackDevice>& devices() const { return m_devices; }
    void setAudioDevices(const QByteArray& captureId, const QByteArray& playbackId);
    // The stack's ids of the devices in use (capture, playback); empty where there is none.
    std::pair<QByteArray, QByteArray> devicesInUse() const;
    // The stack lists the sound server's devices again (a card came or went).
    void reloadDevices();
    // After the sound server came back: the stack connects to it again. Only while no sound
    // stream runs (no call, echo test or tone); false otherwise.
    bool reconnectSoundServer();
    bool soundIdle() const;

    void registerAccount(const QByteArray& domain, const QByteArray& realm, const QByteArray& userName,
                         const QByteArray& password);
    // Registers again at once (the network changed, the machine woke up).
    void refreshRegistration();
    void inviteCall(const QByteArray& destination, const QString& wideDestination);
    void answerCall();
    void hangupCall();
    // Queues the digits; they leave one by one, spaced so that the far end gets each of them.
    void sendDtmf(const QByteArray& digits);
    void setEchoTest(bool on);

private:
    static void onRegistrationStateChanged(LinphoneCore* core, LinphoneAccount* account,
                                           LinphoneRegistrationState state, const char* message);
    static void onCallStateChanged(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state,
                                   const char* message);
    static void onDtmfReceived(LinphoneCore* core, LinphoneCall* call, int dtmf);
    static EngineSession* from(LinphoneCore* core);

    void registrationChanged(LinphoneAccount* account, LinphoneRegistrationState state);
    void reportRegistration(int code, const QString& text);
    void retryRegistration();
    void noteRegistrationSent();
    void stopRegistering();
    void setRegisterEnabled(bool enabled);
    void callChanged(LinphoneCall* call, LinphoneCallState state);
    void incomingCall(LinphoneCall* call);
    void mediaStarted();
    void callEnded();
    void startTones(const TonePlayer::Cadence& cadence);
    void stopTones();
    // For a call the stack is connecting: the stack sends its answer (the ACK of a 200 OK) only
    // once its callbacks return, and stopping a cadence waits for the tone's own thread to end.
    void stopTonesAfterTheStack();
    void noteActivity();
    // Runs the stack while the condition holds, at most for the limit.
    void runStackWhile(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    // Something is timed to the tick (see busyPeriod).
    bool isBusy(std::chrono::steady_clock::time_point now) const;
    void startEchoGraph();
    void publishLevels();
    void takeDeviceInventory();
    _MSSndCardDesc* soundServerDriver() const;
    LinphoneAudioDevice* findDevice(bctbx_list_t* list, const QByteArray& id,
                                    LinphoneAudioDeviceCapabilities capability) const;
    void pumpDtmf(std::chrono::steady_clock::time_point now);
    _MSSndCard* soundCard(bool capture) const;

    VoipEngine& m_engine;
    QTemporaryDir m_dataDir;
    LinphoneCoreRef m_core;
    LinphoneCoreCbsRef m_callbacks;
    LinphoneAccountRef m_account;
    QString m_accountUri;
    LinphoneCallRef m_call; // the engine's one call
    // Calls that ended but whose SIP dialog is not yet closed (an INVITE waiting for its final
    // answer); released by the stack shortly after.
    std::vector<LinphoneCallRef> m_closingCalls;
    bool m_mediaStarted = false;
    QString m_destination;
    std::vector<StackDevice> m_devices;
    std::unique_ptr<TonePlayer> m_tones;
    bool m_stopTonesAfterTheStack = false; // see stopTonesAfterTheStack
    std::unique_ptr<EchoTestGraph> m_echo;
    bool m_echoWanted = false;
    // A REGISTER that got no answer: linphone gives up only after 32 s; the engine reports
    // 408 "Request Timeout" after the engine's own wait and once per attempt.
    std::optional<std::chrono::steady_clock::time_point> m_registrationSent;
    bool m_timeoutReported = false;
    RegistrationKeeper m_keeper;                       // the engine's own tries after a failure
    std::chrono::steady_clock::time_point m_busyUntil; // the stack runs often until then
    std::deque<char> m_dtmfQueue;                      // digits not yet sent, in order
    std::chrono::steady_clock::time_point m_nextDtmf;  // the next digit leaves no earlier
    StackSocket m_sipSocket;
};
