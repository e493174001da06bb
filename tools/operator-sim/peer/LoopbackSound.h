#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A private PulseAudio in which the microphone hears the speaker: one null sink "PeerLoop" and a
// source "PeerLoopMic" remapped from its monitor. A test peer that plays what it receives on
// PeerLoop and records PeerLoopMic sends the caller's audio back. The server is run by the
// project's runner (kavren-pulse-run, beside this program) as a child of this process (it ends
// with it, even when this process is killed) and is stopped by the destructor.
class LoopbackSound
{
public:
    static constexpr const char* speakerName = "PeerLoop";
    static constexpr const char* microphoneName = "PeerLoopMic";

    LoopbackSound();
    ~LoopbackSound();
    LoopbackSound(const LoopbackSound&) = delete;
    LoopbackSound& operator=(const LoopbackSound&) = delete;

    // Starts the server and waits until it answers; false (with `error` set) when it did not.
    bool start(QString& error);
    // "unix:/…/native", for PULSE_SERVER.
    QString serverAddress() const;

private:
    bool answers() const;

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_server;
};
