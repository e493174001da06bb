#pragma once

#include "audio/PingThread.h"
#include "audio/PingThreadListener.h"
#include "engine/AudioDevice.h"
#include "engine/CallState.h"
#include "engine/CodecInfo.h"
#include "engine/EngineOptions.h"
#include "engine/EngineStatus.h"
#include "engine/SoundDeviceCatalog.h"
#include "engine/VoipEngineListener.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class DevicePolicy;
class EngineLoop;
class EngineSession;
class NetworkChangeWatch;
class WakeWatch;

// The program's one wrapper around the SIP and media stack: registration, one call at a time,
// DTMF, call-progress tones, the echo test, signal levels, sound devices and codecs.
//
// This is the callers' side. The stack lives on the engine's own thread, which init starts, in
// classes that only that thread touches: the session (EngineSession: the core, the registration,
// the call) and the device policy (DevicePolicy). Every operation checks its arguments here and is
// posted there and waited for, so the operations stay synchronous for their caller. Listener
// events come from the engine thread, in the order the stack gave them, except onLinkQuality (the
// probe thread). The values the window polls (call state, registered flag, levels) are published
// by the engine thread (EngineStatus) and never wait for it.
//
// Operations throw Exception with the texts of the program; in-call operations (answer, hang-up,
// DTMF, echo test) ignore stack errors.
class VoipEngine final : public PingThreadListener
{
public:
    // Seams for tests and benchmarks; a default-constructed Options is the program's set-up.
    using Options = EngineOptions;

    // The language text for a key ("IDS_PCMA_TEXT"): the codec descriptions come from it.
    using TextLookup = std::function<QString(const char* key)>;

    explicit VoipEngine(VoipEngineListener* listener, const TextLookup& texts = {});
    VoipEngine(VoipEngineListener* listener, const TextLookup& texts, Options options);
    // Ends a call that is still up, un-registers, shuts the stack down, then stops the probe.
    ~VoipEngine();
    VoipEngine(const VoipEngine&) = delete;
    VoipEngine& operator=(const VoipEngine&) = delete;

    // Brings the stack up: transport, tones, codecs, sound devices, then starts the probe
    // towards probeHost (the account's SIP domain). Once only.
    void init(const QString& probeHost);

    // The codec offered first from now on; a row of getCodecs().
    void setPreferredCodec(const CodecInfo* codec);
    // The customer's choice of devices, by their AudioDevice::id from getCaptureDevices() and
    // getPlaybackDevices(): a running call and the echo test move to them at once, and each side
    // other than the device in use is remembered for the next runs and taken again whenever its
    // device is present (a side never chosen follows the desktop's default).
    void setAudioDevices(int captureId, int playbackId);
    // The devices in use.
    void getAudioDevices(AudioDevice& capture, AudioDevice& playback);

    // Fixed once init returned (init leaves out the codecs the stack lacks): rows keep their
    // addresses for the engine's lifetime.
    const std::vector<CodecInfo>& getCodecs() const { return m_codecs; }
    const CodecInfo* getSelectedCodec() const { return m_selectedCodec; }
    // The sound server's devices now (they follow cards plugged in and out); a device keeps its
    // id for the engine's lifetime.
    std::vector<AudioDevice> getPlaybackDevices() const { return m_devices.playback(); }
    std::vector<AudioDevice> getCaptureDevices() const { return m_devices.capture(); }

    // Replaces the account and starts its registration; results arrive as onRegistrationStatus.
    void registerSIPAccount(const QString& domain, const QString& realm, const QString& userName,
                            const QString& password);
    // Registers again at once, forgetting the waits between the engine's own tries (the network
    // changed, the machine woke up). Results arrive as onRegistrationStatus.
    void refreshRegistration();
    // Starts an outgoing call to a "sip:"/"sips:" URI; reports onInvitingCall before returning.
    void inviteCall(const QString& destination);
    void answerCall();
    // Ends the call (ringing, calling or connected); nothing while idle.
    void hangupCall();
    // Sends DTMF digits (RFC 2833) in a connected call, every digit in order however fast they
    // come (the first at once); nothing outside a connected call.
    void sendDTMF(const QString& digits);
    // Loops the microphone to the speaker (paused while a call's media runs).
    void setEchoTest(bool on);
    // Levels at the sound device, 0 (nothing) to 255: tx what the speaker plays, rx what the
    // microphone takes. See signalLevelFromDbm0 for the scale.
    void getSignalLevelValue(unsigned& txLevel, unsigned& rxLevel) const;

    CallState getCallState() const { return m_status.callState(); }
    bool isRegistered() const { return m_status.isRegistered(); }
    bool isEchoTest() const { return m_status.isEchoTest(); }
    // The call's media runs encrypted (SRTP): what the window's lock shows.
    bool isCallEncrypted() const { return m_status.isCallEncrypted(); }
    // tickCount() when the call was confirmed; the window measures the call's duration from it.
    std::uint32_t getCallStartTick() const { return m_status.callStartTick(); }

    // Milliseconds of a monotonic clock, wrapping at 2^32; the clock of getCallStartTick.
    static std::uint32_t tickCount();

    void onPingReply(const QString& host, int roundTripMs) override;

    // What makes the engine register again at once; they exist once init returned.
    NetworkChangeWatch* networkChangeWatch() const { return m_networkWatch.get(); }
    WakeWatch* wakeWatch() const { return m_wakeWatch.get(); }

private:
    void watchSystem();

    std::vector<CodecInfo> m_codecs;
    const CodecInfo* m_selectedCodec = nullptr;
    SoundDeviceCatalog m_devices; // written by the engine thread, read by any
    EngineStatus m_status;        // written by the engine thread, read by any
    bool m_initialised = false;

    VoipEngineListener* m_listener;
    Options m_options;
    PingThread m_probe;
    int m_lastRoundTripReported = -1;   // probe thread: the same round trip again changes nothing shown
    std::unique_ptr<EngineLoop> m_loop; // the engine thread
    // Created, used and destroyed on the engine thread only.
    std::unique_ptr<DevicePolicy> m_devicePolicy;
    std::unique_ptr<EngineSession> m_session;
    // Live on the thread that called init; gone before the engine thread.
    std::unique_ptr<NetworkChangeWatch> m_networkWatch;
    std::unique_ptr<WakeWatch> m_wakeWatch;
};
