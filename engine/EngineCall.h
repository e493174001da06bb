#pragma once

#include "engine/CallState.h"
#include "engine/EchoTestGraph.h"
#include "engine/LinphoneRef.h"
#include "engine/SessionTimerWatch.h"
#include "engine/TonePlayer.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <deque>
#include <linphone/core.h>
#include <vector>

class EngineStatus;
class StackDevices;
class VoipEngineListener;

// The engine's one call and the sounds around it: placing, answering and ending the call, a
// second call turned away, the ring and ringback cadences, DTMF digits paced for the far end, the
// echo test outside a call's media, and the levels. Keeps the call's state for itself and
// publishes it; calls the listener for the call's events. Engine thread only.
class EngineCall
{
public:
    using Clock = std::chrono::steady_clock;

    // Session timers shorter than shortestSessionTimer end the call.
    EngineCall(LinphoneCore* core, StackDevices& devices, EngineStatus& status, VoipEngineListener* listener,
               std::chrono::seconds shortestSessionTimer);
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;

    // Starts an outgoing call; `destination` is what the listener is told at confirmation.
    // Throws the inviteCall Exceptions (not registered, not a SIP address, a call already up).
    void invite(const QByteArray& uri, const QString& destination, bool registered);
    void answer();
    void hangup();
    // Queues the digits; they leave one by one, spaced so that the far end gets each of them.
    void sendDtmf(const QByteArray& digits);
    void setEchoTest(bool on);
    // The stack's news about a call.
    void changed(LinphoneCall* call, LinphoneCallState state);
    // What is timed to the tick: the cadence, the next digit, the levels.
    void tick(Clock::time_point now);

    CallState state() const { return m_state; }
    LinphoneCall* current() const { return m_call; }
    // Tones or digits are timed to the tick.
    bool isTimed() const;
    // Media runs (a call, the echo test): the stack's media thread works, the levels are polled.
    bool hasMedia() const;
    // No sound stream runs (no call, echo test or tone).
    bool isSoundIdle() const;
    // The devices in use changed: the echo test goes on on the new ones.
    void devicesChanged();

    // The end of the engine: every call is ended and the engine's own sounds stop, without
    // events. closing() stays true while an ended call's SIP dialog is not closed yet.
    void endAll();
    bool closing() const;
    // Gives back the ended calls, closed or not.
    void dropClosingCalls() { m_closingCalls.clear(); }

private:
    void incomingCall(LinphoneCall* call);
    static bool isOfferedKeySound(LinphoneCall* call);
    bool isEncryptedEnough(LinphoneCall* call) const;
    void refuseClearMedia();
    void mediaStarted();
    // The session was set up or refreshed: its timer starts over (or the call ends).
    void sessionRefreshed(Clock::time_point now);
    void callEnded();
    void setState(CallState state);
    void startTones(const TonePlayer::Cadence& cadence);
    void stopTones();
    void startEchoGraph();
    void pumpDtmf(Clock::time_point now);
    void publishLevels();

    LinphoneCore* m_core;
    StackDevices& m_devices;
    EngineStatus& m_status;
    VoipEngineListener* m_listener;
    CallState m_state = CallState::Idle;
    LinphoneCallRef m_call; // the engine's one call
    // Calls that ended but whose SIP dialog is not yet closed (an INVITE waiting for its final
    // answer); released by the stack shortly after.
    std::vector<LinphoneCallRef> m_closingCalls;
    bool m_mediaStarted = false;
    SessionTimerWatch m_sessionTimer;
    // The far end answered the call without SRTP where SRTP is mandatory: the call ends as failed.
    bool m_clearMediaRefused = false;
    QString m_destination;
    TonePlayer m_tones;
    // For a call the stack is connecting: the stack sends its answer (the ACK of a 200 OK) only
    // once its callbacks return, and stopping a cadence waits for the tone's own thread to end; so
    // the cadence stops at the next tick.
    bool m_stopTonesAtTick = false;
    EchoTestGraph m_echo;
    bool m_echoWanted = false;
    std::deque<char> m_dtmfQueue; // digits not yet sent, in order
    Clock::time_point m_nextDtmf; // the next digit leaves no earlier
};
