#pragma once

#include "support/TestProcess.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>

// A private PulseAudio for one test: two null sinks ("TestSpeaker" and "MicFeed") and a
// microphone "TestMic" remapped from MicFeed's monitor, so a test can play into the microphone
// (paplay --device=micfeed) and record what reaches the speaker (parec --device=speaker.monitor).
// While it lives, PULSE_SERVER points this process at it; the destructor restores the old value.
class PulseAudioServer
{
public:
    PulseAudioServer();
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    bool isReady() const { return m_ready; }
    // Ends the server (clients see it go away) and starts it again on the same socket.
    void stop();
    bool start();
    QString serverAddress() const;           // "unix:/…/native"
    QProcessEnvironment environment() const; // the system's, with PULSE_SERVER set
    // Runs pactl with the given arguments against this server; returns its output, or empty on failure.
    QByteArray pactl(const QStringList& arguments) const;

    static constexpr const char* speakerName = "TestSpeaker";
    static constexpr const char* microphoneName = "TestMic";

private:
    QTemporaryDir m_dir;
    QString m_config;
    std::unique_ptr<TestProcess> m_process;
    QByteArray m_oldPulseServer;
    bool m_hadPulseServer = false;
    bool m_ready = false;
};
