#pragma once

#include "audio/MicBoostRecords.h"
#include "audio/MixerBackend.h"
#include "audio/SoundServer.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pulse/volume.h>
#include <vector>

// The mixer model over the sound server's picture. Each sink is a device with one speakers (or
// headphones) destination whose volume control is the sink's volume; each source that is not a
// monitor is a device with a wave-in destination and one microphone source line whose volume
// control is the source's volume. Product names are the devices' descriptions, which are the names
// the engine gives its sound devices. Devices are numbered sinks first, then sources, each by the
// server's index.
//
// The sound server has no boost switch of a card. A source whose volume the server can raise above
// normal in software gets one of the backend's own on its microphone line: on, it raises the
// source by boostGainDb; off, it gives back the level from before. While it is on, the microphone
// volume control reads and writes the level under the boost, so its 0–65535 range spans the plain
// level whatever the boost adds. Which sources are boosted is remembered across runs
// (MicBoostRecords), as the server keeps their volumes.
//
// The backend keeps no connection of its own: it reads the shared SoundServer's picture and
// writes volumes through it. When a device goes (or the whole server) its open handles are
// reported lost; when devices come, the arrival callback runs.
class PulseAudioMixerBackend final : public MixerBackend
{
public:
    // Waits (at most `timeout`) for the server's first picture; without a server the backend simply
    // has no devices until one appears. `server`: the program's connection (null: one of its own).
    // `boostFile`: where the boosted microphones are remembered (empty: the program's settings).
    explicit PulseAudioMixerBackend(std::shared_ptr<SoundServer> server = nullptr,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                    const QString& boostFile = {});
    ~PulseAudioMixerBackend() override;
    PulseAudioMixerBackend(const PulseAudioMixerBackend&) = delete;
    PulseAudioMixerBackend& operator=(const PulseAudioMixerBackend&) = delete;

    static constexpr quint32 volumeControlId = 1;
    static constexpr quint32 boostControlId = 2;
    // +10 dB: a quiet laptop microphone is heard about twice as loud, and the boosted level (147 %
    // at full volume) stays within what the desktops' own mixers show and set (up to 153 %, +11 dB),
    // so the customer can still see and change it there. More would mostly raise the noise.
    static constexpr double boostGainDb = 10.0;
    // The boost as a volume factor (pa_sw_volume_multiply).
    static pa_volume_t boostGain();

    // 0–65535 onto 0–PA_VOLUME_NORM and back; volumes above normal read as 65535.
    static pa_volume_t toPulseVolume(quint32 value);
    static quint32 fromPulseVolume(pa_volume_t volume);

    quint32 deviceCount() override;
    MixerResult<MixerHandle> open(quint32 deviceId, MixerNotifier notifier) override;
    void close(MixerHandle mixer) override;
    MixerResult<MixerDeviceCaps> deviceCaps(MixerHandle mixer) override;
    MixerResult<MixerLineInfo> destinationByType(MixerHandle mixer, quint32 componentType) override;
    MixerResult<MixerLineInfo> destination(MixerHandle mixer, quint32 index) override;
    MixerResult<MixerLineInfo> source(MixerHandle mixer, quint32 destinationIndex,
                                      quint32 sourceIndex) override;
    MixerResult<MixerControlInfo> lineControl(MixerHandle mixer, quint32 lineId,
                                              quint32 controlType) override;
    MixerResult<MixerControlList> lineControls(MixerHandle mixer, quint32 lineId) override;
    MixerResult<quint32> controlValue(MixerHandle mixer, quint32 controlId) override;
    int setControlValue(MixerHandle mixer, quint32 controlId, quint32 value) override;
    MixerResult<QStringList> controlItemNames(MixerHandle mixer, quint32 controlId, quint32 entries) override;
    void setDevicesArrivedCallback(std::function<void()> callback) override;
    bool knowsDevices() override;

private:
    using Kind = SoundServer::Kind;
    using Device = SoundServer::Device;
    struct Key
    {
        Kind kind = Kind::Sink;
        quint32 index = 0;
        bool operator==(const Key&) const = default;
    };
    struct OpenHandle
    {
        Key device;
        MixerNotifier notifier;
    };

    // Called on the loop's thread with its lock held; they take m_mutex.
    void onDevicesChanged(const SoundServer::Snapshot& picture);
    void onVolumeChanged(Kind kind, const Device& device);

    // Runs `body` on the device behind an open handle, with the picture's lock held.
    template <typename T, typename Body> MixerResult<T> withDevice(MixerHandle mixer, Body&& body);
    static std::vector<Key> keysOf(const SoundServer::Snapshot& picture);
    static std::vector<MixerLineInfo> linesOf(Kind kind, const Device& device);
    static MixerControlInfo volumeControlOf(Kind kind);
    static MixerControlInfo boostControl();
    static bool canBoost(Kind kind, const Device& device);
    int setBoost(Kind kind, const Device& device, bool on);

    std::shared_ptr<SoundServer> m_server;
    MicBoostRecords m_boosts; // with m_mutex
    // Lock order: the picture's lock (held around every look at the picture and every observer
    // call), then this one.
    std::mutex m_mutex;
    std::map<MixerHandle, OpenHandle> m_handles;
    std::function<void()> m_arrived;
    std::vector<Key> m_known; // the devices of the last picture seen, to tell the ones that came
    MixerHandle m_lastHandle = noMixer;
    // Last: they go first, so no observer runs on a half-destroyed backend.
    SoundServer::Observation m_devicesNews;
    SoundServer::Observation m_volumeNews;
};
