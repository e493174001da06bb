#pragma once

#include "support/TestProcess.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>
#include <vector>

// A private PulseAudio for one test, run by the project's one runner
// (tools/operator-sim/pulse/kavren-pulse-run). Either shape has a speaker sink named "speaker" and a
// microphone source named "mic" remapped from the "micfeed" sink's monitor, so a test can play
// into the microphone (paplay --device=micfeed) and record what reaches the speaker
// (parec --device=speaker.monitor); both are the server's defaults.
// - TestDevices: the speaker "TestSpeaker", the microphone "TestMic", and "MicFeed".
// - Laptop: what most laptops show: an HDMI sink first, then the built-in speaker and microphone
//   sharing the description "Built-in Audio Analog Stereo", then "MicFeed"; a USB headset (a sink
//   and a source sharing "USB Headset Analog Stereo") can be plugged in and out.
// While it lives, PULSE_SERVER points this process at it; the destructor restores the old value.
class PulseAudioServer
{
public:
    enum class Shape
    {
        TestDevices,
        Laptop
    };

    struct Options
    {
        Shape shape = Shape::TestDevices;
        // Further modules, each its name and arguments ({"module-role-cork"}).
        std::vector<QStringList> modules;
    };

    explicit PulseAudioServer(Shape shape = Shape::TestDevices);
    PulseAudioServer(Options options, StartMode mode);
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    bool isReady() const { return m_ready; }
    // Waits until the server answers (after StartMode::Launch); true when it does.
    bool waitUntilReady();
    // Ends the server (clients see it go away) and starts it again on the same socket.
    void stop();
    bool start();
    // What the server printed, for a failed start.
    QByteArray output() { return m_process ? m_process->output() : QByteArray(); }
    QString serverAddress() const;           // "unix:/…/native"
    QProcessEnvironment environment() const; // the system's, with PULSE_SERVER set
    // Runs pactl with the given arguments against this server; returns its output, or empty on failure.
    QByteArray pactl(const QStringList& arguments) const;

    // The headset's sink and source appear (plug) or go (unplug); false when pactl failed.
    bool plugHeadset();
    bool unplugHeadset();

    // Where the streams of process `pid` are: the names of the sinks its playback streams go to
    // and of the sources its recording streams come from (monitors included).
    QStringList sinksOfStreams(qint64 pid) const;
    QStringList sourcesOfStreams(qint64 pid) const;

    static constexpr const char* speakerName = "TestSpeaker";
    static constexpr const char* microphoneName = "TestMic";
    static constexpr const char* laptopCardName = "Built-in Audio Analog Stereo";
    static constexpr const char* hdmiName = "Built-in Audio Digital Stereo (HDMI)";
    static constexpr const char* headsetName = "USB Headset Analog Stereo";

private:
    void launch();

    QTemporaryDir m_dir;
    QStringList m_devices; // the runner's arguments after the folder
    std::unique_ptr<TestProcess> m_process;
    QStringList m_headsetModules;
    QByteArray m_oldPulseServer;
    bool m_hadPulseServer = false;
    bool m_ready = false;
};
