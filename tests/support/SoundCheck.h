#pragma once

#include "support/PulseAudioServer.h"
#include "support/TestProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Records what reaches the test speaker (its monitor) as 8 kHz mono 16-bit samples, and plays
// tones into the test microphone.
class SoundCheck
{
public:
    static constexpr int rate = 8000;
    static constexpr int blockMs = 20;

    explicit SoundCheck(const PulseAudioServer& pulse)
        : m_pulse(pulse)
    {}

    // Starts recording; true once samples arrive, so that the recording covers what follows.
    [[nodiscard]] bool startRecording()
    {
        m_recorder = std::make_unique<TestProcess>(
            QStringLiteral("parec"),
            QStringList{QStringLiteral("--device=speaker.monitor"), QStringLiteral("--raw"),
                        QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"),
                        QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=200"), path()},
            m_pulse.environment());
        return m_recorder->waitUntil([&] { return QFileInfo(path()).size() > 0; }, std::chrono::seconds(10));
    }

    // Waits until the recording holds `length` of sound (the sound server's clock, not the
    // test's), ends it and returns that much, without its first `skip` (what the null sink had
    // rendered ahead before the moment of interest). A recording that does not reach the length
    // within a generous deadline is a failure of the test: checks for the absence of a tone must
    // never pass on a recording that is short or empty.
    std::vector<std::int16_t> record(std::chrono::milliseconds length,
                                     std::chrono::milliseconds skip = std::chrono::milliseconds(0))
    {
        const qint64 bytes = length.count() * rate / 1000 * 2;
        if (m_recorder)
            m_recorder->waitUntil([&] { return QFileInfo(path()).size() >= bytes; },
                                  length + std::chrono::seconds(20));
        std::vector<std::int16_t> samples = stopRecording();
        const auto expected = static_cast<std::size_t>(bytes / 2);
        if (samples.size() < expected) {
            ADD_FAILURE() << "the recording holds " << samples.size() * 1000 / rate << " ms instead of "
                          << length.count() << " ms";
            return {};
        }
        samples.resize(expected);
        samples.erase(samples.begin(),
                      samples.begin() + static_cast<std::ptrdiff_t>(skip.count() * rate / 1000));
        return samples;
    }

    // Records until both frequencies are heard, for at most `timeout` of sound.
    bool recordUntilTone(double f1, double f2, std::chrono::milliseconds timeout)
    {
        if (!startRecording())
            return false;
        const bool heard = m_recorder->waitUntil([&] { return anyTone(readSamples(), f1, f2); }, timeout);
        stopRecording();
        return heard;
    }

    // Ends the recording and returns its samples.
    std::vector<std::int16_t> stopRecording()
    {
        m_recorder.reset();
        std::vector<std::int16_t> samples = readSamples();
        QFile::remove(path());
        return samples;
    }

    // Plays a sine of `frequency` Hz for `seconds` into the test microphone (in the background).
    void playIntoMicrophone(int frequency, int seconds)
    {
        const QString wav = m_dir.filePath(QStringLiteral("tone.wav"));
        QProcess::execute(QStringLiteral("sox"),
                          {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                           QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                           QStringLiteral("16"), wav, QStringLiteral("synth"), QString::number(seconds),
                           QStringLiteral("sine"), QString::number(frequency), QStringLiteral("vol"),
                           QStringLiteral("0.5")});
        m_player = std::make_unique<TestProcess>(QStringLiteral("paplay"),
                                                 QStringList{QStringLiteral("--device=micfeed"), wav},
                                                 m_pulse.environment());
    }
    void stopPlaying() { m_player.reset(); }

    // Per 20 ms block: whether both frequencies are clearly present.
    static std::vector<bool> toneBlocks(const std::vector<std::int16_t>& samples, double f1, double f2)
    {
        constexpr std::size_t blockSamples = rate * blockMs / 1000;
        std::vector<bool> blocks;
        for (std::size_t start = 0; start + blockSamples <= samples.size(); start += blockSamples) {
            double total = 0;
            for (std::size_t i = start; i < start + blockSamples; ++i)
                total += double(samples[i]) * samples[i];
            const double p1 = power(samples, start, blockSamples, f1);
            const double p2 = power(samples, start, blockSamples, f2);
            // A two-tone block has each tone near half its energy (a quarter when another pair plays
            // at the same time); noise and other tones give far less.
            blocks.push_back(total > blockSamples * 1000.0 && p1 > 0.1 * total && p2 > 0.1 * total);
        }
        return blocks;
    }
    static bool anyTone(const std::vector<std::int16_t>& samples, double f1, double f2)
    {
        for (const bool on : toneBlocks(samples, f1, f2))
            if (on)
                return true;
        return false;
    }
    // Lengths (ms) of the alternating on and off runs, starting with the first on run; the
    // trailing run, which the recording cut, is dropped.
    // Stutters of a loaded machine (a block or two lost or doubled) are smoothed out first.
    static std::vector<int> runs(std::vector<bool> blocks)
    {
        for (const bool state : {false, true}) {
            for (std::size_t i = 1; i + 2 < blocks.size(); ++i) {
                if (blocks[i] == state && blocks[i - 1] != state) {
                    std::size_t j = i;
                    while (j < blocks.size() && blocks[j] == state)
                        ++j;
                    if (j < blocks.size() && j - i <= 2)
                        std::fill(blocks.begin() + static_cast<std::ptrdiff_t>(i),
                                  blocks.begin() + static_cast<std::ptrdiff_t>(j), !state);
                }
            }
        }
        std::vector<int> lengths;
        std::size_t i = 0;
        while (i < blocks.size() && !blocks[i])
            ++i;
        while (i < blocks.size()) {
            const bool state = blocks[i];
            std::size_t j = i;
            while (j < blocks.size() && blocks[j] == state)
                ++j;
            if (j == blocks.size())
                break;
            lengths.push_back(static_cast<int>(j - i) * blockMs);
            i = j;
        }
        return lengths;
    }

    // Whether `pattern` (on, off, on, … in ms) occurs among the runs, each within `tolerance`.
    static bool containsCadence(const std::vector<int>& runs, const std::vector<int>& pattern, int tolerance)
    {
        for (std::size_t start = 0; start + pattern.size() <= runs.size(); start += 2) {
            bool match = true;
            for (std::size_t i = 0; i < pattern.size() && match; ++i)
                match = std::abs(runs[start + i] - pattern[i]) <= tolerance;
            if (match)
                return true;
        }
        return false;
    }

private:
    QString path() const { return m_dir.filePath(QStringLiteral("speaker.raw")); }

    std::vector<std::int16_t> readSamples() const
    {
        QFile file(path());
        std::vector<std::int16_t> samples;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            samples.resize(static_cast<std::size_t>(bytes.size()) / 2);
            std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
        }
        return samples;
    }

    // Goertzel power of one frequency over a block, scaled like the block's total energy.
    static double power(const std::vector<std::int16_t>& samples, std::size_t start, std::size_t count,
                        double frequency)
    {
        const double w = 2 * M_PI * frequency / rate;
        const double coefficient = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (std::size_t i = start; i < start + count; ++i) {
            const double s = samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) * 2 / double(count);
    }

    const PulseAudioServer& m_pulse;
    QTemporaryDir m_dir;
    std::unique_ptr<TestProcess> m_recorder;
    std::unique_ptr<TestProcess> m_player;
};
