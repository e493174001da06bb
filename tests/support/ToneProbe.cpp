/*
 * Plays and records test tones by running pacat as a child process, and measures the recorded
 * bytes. Playback and recording share one raw format, which sine() produces and samplesOf() reads
 * back. A tone lives as a file and a player process between startTone() and stopTone(), while a
 * recorder lives only within one record() call. recordUntilTone() joins the two halves: it records
 * piece after piece and judges each with toneShare() and rms().
 */
#include "support/ToneProbe.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

// At 16000 mono samples of 2 bytes a second, 1 ms of sound is 32 bytes; record() and sine() count
// on this, so a change here must be made there too.
QStringList rawFormat()
{
    return {QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(ToneProbe::sampleRate),
            QStringLiteral("--channels=1"), QStringLiteral("--raw"), QStringLiteral("--latency-msec=20")};
}

std::vector<double> samplesOf(const QByteArray& bytes)
{
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<double> samples(static_cast<std::size_t>(bytes.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t value = 0;
        // Copied with memcpy because the bytes need not be aligned for a 16-bit read.
        std::memcpy(&value, bytes.constData() + 2 * i, 2);
        samples[i] = value;
    }
    return samples;
}

} // namespace

ToneProbe::ToneProbe(QProcessEnvironment environment)
    : m_environment(std::move(environment))
{}

ToneProbe::~ToneProbe()
{
    stopTone();
}

bool ToneProbe::startTone(const QString& sink, double frequency, double amplitude)
{
    // One probe plays one tone at a time; a new one ends the old.
    stopTone();
    // The player reads the samples from a file: a pipe would need an event loop to be fed.
    m_toneFile = std::make_unique<QTemporaryFile>();
    // A minute of sound is 960000 samples, or 1920000 bytes. The flush matters because the player
    // opens the file by name and sees only what has left this object's buffer.
    if (!m_toneFile->open() || m_toneFile->write(sine(frequency, std::chrono::minutes(1), amplitude)) < 0 ||
        !m_toneFile->flush())
        return false;
    m_player = std::make_unique<QProcess>();
    m_player->setProcessEnvironment(m_environment);
    m_player->setStandardInputFile(m_toneFile->fileName());
    QStringList arguments{QStringLiteral("--playback"), QStringLiteral("--device=") + sink};
    arguments += rawFormat();
    m_player->start(QStringLiteral("pacat"), arguments);
    // True means that the player process runs, not that its sound has reached the sink yet.
    return m_player->waitForStarted(5000);
}

void ToneProbe::stopTone()
{
    if (!m_player)
        return;
    // Killed rather than left to finish, as up to a minute of samples may remain. The file, which
    // is removed with its object, is released after the player has ended.
    m_player->kill();
    m_player->waitForFinished(3000);
    m_player.reset();
    m_toneFile.reset();
}

QByteArray ToneProbe::record(const QString& source, std::chrono::milliseconds length) const
{
    QProcess recorder;
    recorder.setProcessEnvironment(m_environment);
    QStringList arguments{QStringLiteral("--record"), QStringLiteral("--device=") + source};
    arguments += rawFormat();
    recorder.start(QStringLiteral("pacat"), arguments);
    if (!recorder.waitForStarted(5000))
        return {};
    // For 700 ms this is 2 * 16000 * 700 / 1000 = 22400 bytes.
    const qsizetype wanted = 2 * sampleRate * length.count() / 1000;
    QByteArray samples;
    QElapsedTimer timer;
    timer.start();
    // The 5 extra seconds leave room for a slow start of the stream. When they run out, the result
    // is shorter than asked for, possibly empty.
    while (samples.size() < wanted && timer.elapsed() < length.count() + 5000) {
        // Waiting here also moves the process's output along, so no event loop is needed.
        recorder.waitForReadyRead(100);
        samples += recorder.readAllStandardOutput();
    }
    recorder.kill();
    recorder.waitForFinished(3000);
    return samples.left(wanted);
}

QByteArray ToneProbe::recordUntilTone(const QString& source, double frequency,
                                      std::chrono::milliseconds timeout,
                                      std::chrono::milliseconds piece) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QByteArray samples;
    // At least one piece is recorded, even with a timeout of 0. The deadline is checked only
    // between pieces, so the call can overrun it by one recording.
    do {
        samples = record(source, piece);
        // The share does not depend on loudness, so a barely audible tone would pass it; the rms
        // limit rules that out. A full-length sine of amplitude 0.5 has an rms of about 11585.
        if (toneShare(samples, frequency) > 0.5 && rms(samples) > 500)
            break;
    } while (std::chrono::steady_clock::now() < deadline);
    return samples;
}

// `amplitude` is a part of full scale and must stay within -1 to 1, or the value no longer fits 16
// bits; 0.5 peaks at 16384.
QByteArray ToneProbe::sine(double frequency, std::chrono::milliseconds length, double amplitude)
{
    const qsizetype count = sampleRate * length.count() / 1000;
    QByteArray bytes(2 * count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        const auto value = static_cast<std::int16_t>(
            std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * i / sampleRate)));
        std::memcpy(bytes.data() + 2 * i, &value, 2);
    }
    return bytes;
}

double ToneProbe::toneShare(const QByteArray& bytes, double frequency)
{
    // Block by block: sound that went through a network and a jitter buffer has gaps and phase
    // jumps, which would cancel out in one long sum.
    const std::vector<double> samples = samplesOf(bytes);
    // 800 samples, or 50 ms, so a phase jump spoils only the block it falls in. A rest shorter
    // than a block is left out of both sums.
    const std::size_t block = sampleRate / 20;
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / sampleRate);
    // Each block's power is scaled by 2/N: (A·N/2)² · 2/N = A²·N/2, the same as the sine's energy,
    // which makes the share of a pure tone 1.
    double tonePower = 0;
    double energy = 0;
    for (std::size_t start = 0; start + block <= samples.size(); start += block) {
        double previous = 0;
        double beforePrevious = 0;
        for (std::size_t i = start; i < start + block; ++i) {
            const double current = samples[i] + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
            energy += samples[i] * samples[i];
        }
        // A sine of amplitude A over N samples gives power (A·N/2)² and energy A²·N/2.
        tonePower += 2.0 *
                     (previous * previous + beforePrevious * beforePrevious -
                      coefficient * previous * beforePrevious) /
                     static_cast<double>(block);
    }
    // Silence, or input shorter than one block, has no energy and gives 0 instead of a division by
    // zero.
    return energy > 0 ? tonePower / energy : 0;
}

double ToneProbe::rms(const QByteArray& bytes)
{
    const std::vector<double> samples = samplesOf(bytes);
    if (samples.empty())
        return 0;
    double energy = 0;
    for (const double sample : samples)
        energy += sample * sample;
    return std::sqrt(energy / static_cast<double>(samples.size()));
}
