#pragma once

#include "engine/AccountRegistration.h"
#include "engine/EngineActivity.h"
#include "engine/EngineCall.h"
#include "engine/EngineOptions.h"
#include "engine/LinphoneRef.h"
#include "engine/StackCodecs.h"
#include "engine/StackDevices.h"
#include "engine/StackSocket.h"
#include "engine/TlsFailureWatch.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <linphone/core.h>
#include <memory>

class EngineStatus;
class VoipEngineListener;

// The liblinphone core and the parts attached to it: the registration, the call, the stack's
// sound devices and codecs. Sets the core up and starts it, runs it on every tick of the engine
// thread and hands the stack's news to the part they concern; at its end closes the calls,
// un-registers and stops the core within bounded waits. Lives on the engine thread only (created,
// used and destroyed there).
class EngineSession
{
public:
    // Creates and starts the core. Throws Exception.
    EngineSession(EngineStatus& status, VoipEngineListener* listener, const EngineOptions& options);
    // Ends a call that is still up, un-registers, stops and releases the core.
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // How often the stack runs without news: while something is timed to the tick (tones, DTMF
    // digits, a registration under way, and a little while after each change so that the stack
    // finishes its transactions), while only media runs (a call, the echo test: the stack's own
    // media thread does the work, the engine publishes the levels, which the window's meters ask
    // for every 50 ms), while a tcp or tls connection is lost (the stack tries again on a timer;
    // a handshake of several round trips under way runs busy) and while nothing happens. A SIP message wakes
    // the engine at once (see sipSocket); idle, the stack has only timers of seconds to serve (keep-alives
    // every 15 s, registration renewal, transaction clean-up), which a few seconds late still serve in time.
    // A renewal the stack sends makes the engine busy until it is answered, so its retransmissions keep their
    // timing.
    static constexpr std::chrono::milliseconds busyPeriod{20};
    static constexpr std::chrono::milliseconds mediaPeriod{50};
    static constexpr std::chrono::milliseconds idlePeriod{5000};
    // The longest idle wait while no SIP socket is found to wake on.
    static constexpr std::chrono::milliseconds unwatchedPeriod{1000};
    // UDP keep-alives towards the server; media silence after which a call is over.
    static constexpr int keepAlivePeriodMs = 15000;
    static constexpr int noRtpTimeoutSeconds = 15;
    // The session timer offered in calls while the build asks for none of its own: a day.
    static constexpr std::chrono::seconds longestSessionTimer{86400};

    // Runs the stack once, then what is timed; returns the time until it wants to run again.
    std::chrono::milliseconds tick();
    // The stack's SIP socket (over tcp and tls its connection to the server), for the engine thread
    // to wait on, or -1.
    int sipSocket();

    AccountRegistration& registration() { return *m_registration; }
    EngineCall& call() { return *m_call; }
    StackCodecs& codecs() { return *m_codecs; }
    StackDevices& devices() { return *m_devices; }

    // Registers again at once (the network changed, the machine woke up).
    void refreshRegistration();
    void inviteCall(const QByteArray& uri, const QString& destination);
    // The stack uses these devices from now on; a running call and the echo test move to them.
    void useDevices(const QByteArray& captureId, const QByteArray& playbackId);
    // After the sound server came back: the stack connects to it again. Only while no sound
    // stream runs (no call, echo test or tone); false otherwise.
    bool reconnectSoundServer();
    bool isSoundIdle() const { return m_call->isSoundIdle(); }

private:
    static void onRegistrationStateChanged(LinphoneCore* core, LinphoneAccount* account,
                                           LinphoneRegistrationState state, const char* message);
    static void onCallStateChanged(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state,
                                   const char* message);
    static void onDtmfReceived(LinphoneCore* core, LinphoneCall* call, int dtmf);
    static EngineSession* from(LinphoneCore* core);

    void createCore(const EngineOptions& options);
    void setUpTransport(const EngineOptions& options);
    void setUpMediaEncryption(MediaEncryption encryption);
    // Runs the stack while the condition holds, at most for the limit.
    void runStackWhile(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    std::chrono::milliseconds nextTickIn(std::chrono::steady_clock::time_point now) const;

    std::chrono::milliseconds m_callCloseWait;
    std::chrono::milliseconds m_shutdownWait;
    QTemporaryDir m_dataDir;
    LinphoneCoreRef m_core;
    LinphoneCoreCbsRef m_callbacks;
    EngineActivity m_activity;
    TlsFailureWatch m_tlsWatch; // open while the stack runs
    // Made once the core runs; given back before the callbacks and the core.
    std::unique_ptr<StackDevices> m_devices;
    std::unique_ptr<StackCodecs> m_codecs;
    std::unique_ptr<AccountRegistration> m_registration;
    std::unique_ptr<EngineCall> m_call;
    SipTransport m_transport;
    StackSocket m_sipSocket;
};
