#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <memory>

class QProcess;
class QTemporaryFile;

// Sound in and out of a PulseAudio for audio tests: plays a sine tone into a sink (the feed of a
// test microphone) and records another sink's monitor, as 16-bit mono samples at sampleRate.
class ToneProbe
{
public:
    static constexpr int sampleRate = 16000;

    // `environment` carries the server's PULSE_SERVER.
    explicit ToneProbe(QProcessEnvironment environment);
    ~ToneProbe();
    ToneProbe(const ToneProbe&) = delete;
    ToneProbe& operator=(const ToneProbe&) = delete;

    // Plays `frequency` into `sink` until stopTone() (or for at most a minute).
    bool startTone(const QString& sink, double frequency, double amplitude = 0.5);
    void stopTone();
    // Records `length` of what `source` hears (a sink's monitor: "<sink>.monitor").
    QByteArray record(const QString& source, std::chrono::milliseconds length) const;
    // Records `source` in pieces of `piece` until one carries `frequency` clearly (share above
    // 0.5, rms above 500) or `timeout` passes, and returns the last piece. A call's media path
    // settles at its own pace, slowly on a busy machine: wait for the tone, not for a time.
    QByteArray recordUntilTone(const QString& source, double frequency, std::chrono::milliseconds timeout,
                               std::chrono::milliseconds piece = std::chrono::milliseconds(700)) const;

    // A sine as 16-bit little-endian mono samples.
    static QByteArray sine(double frequency, std::chrono::milliseconds length, double amplitude);
    // The part of the samples' energy that lies at `frequency` (Goertzel): about 1 for a clean
    // tone there, near 0 for silence, noise or other tones.
    static double toneShare(const QByteArray& samples, double frequency);
    // Root mean square of the samples, 0 … 32767.
    static double rms(const QByteArray& samples);

private:
    QProcessEnvironment m_environment;
    std::unique_ptr<QTemporaryFile> m_toneFile;
    std::unique_ptr<QProcess> m_player;
};
