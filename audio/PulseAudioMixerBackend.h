#pragma once

#include "audio/MixerBackend.h"
#include "audio/PulseContext.h"
#include "audio/PulseThread.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <pulse/channelmap.h>
#include <pulse/def.h>
#include <pulse/volume.h>
#include <vector>

struct pa_context;
struct pa_operation;
struct pa_sink_info;
struct pa_source_info;
struct pa_threaded_mainloop;
struct pa_time_event;
struct pa_mainloop_api;

// The mixer model over PulseAudio. Each sink is a device with one speakers (or headphones)
// destination whose volume control is the sink's volume; each source that is not a monitor is a
// device with a wave-in destination and one microphone source line whose volume control is the
// source's volume. Product names are the devices' descriptions, which are the names the engine
// gives its sound devices.
//
// libpulse runs on its own threaded main loop. Every pa_* call is made with the loop's lock held;
// the loop's callbacks run with it held too, and so do the notifiers and the arrival callback.
// The device list is kept current from the server's subscription events; when the server goes
// away every open handle is reported lost and the backend tries to connect again each second.
class PulseAudioMixerBackend final : public MixerBackend
{
public:
    // Connects and waits (at most `timeout`) for the first device list; without a server the
    // backend simply has no devices until one appears. `thread`: the libpulse loop to run on
    // (shared with the engine's device watcher); null: one of its own.
    explicit PulseAudioMixerBackend(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                    std::shared_ptr<PulseThread> thread = nullptr);
    ~PulseAudioMixerBackend() override;
    PulseAudioMixerBackend(const PulseAudioMixerBackend&) = delete;
    PulseAudioMixerBackend& operator=(const PulseAudioMixerBackend&) = delete;

    static constexpr quint32 volumeControlId = 1;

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

private:
    struct Device
    {
        bool sink = true;
        quint32 index = 0; // PulseAudio's index: unique while the device exists
        QString description;
        bool headphones = false;
        pa_cvolume volume{};
        quint32 channels = 1;
    };
    struct OpenHandle
    {
        bool sink = true;
        quint32 index = 0;
        MixerNotifier notifier;
    };
    class Lock;

    // All below run with the loop's lock held.
    void connectContext();
    void disposeContext();
    void scheduleReconnect();
    void onContextState();
    void onReady();
    void onConnectionLost();
    void onSubscription(int eventType, quint32 index);
    void onListDone();
    void upsert(const Device& device, bool announce);
    void remove(bool sink, quint32 index);
    const Device* deviceOf(MixerHandle mixer) const;
    std::vector<MixerLineInfo> linesOf(const Device& device) const;
    MixerControlInfo volumeControlOf(const Device& device) const;
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    static void contextStateCallback(pa_context* context, void* self);
    static void subscriptionCallback(pa_context* context, pa_subscription_event_type_t eventType,
                                     quint32 index, void* self);
    // A device from the server's description of a sink or source; none for a monitor source.
    static std::optional<Device> deviceFrom(const pa_sink_info* info);
    static std::optional<Device> deviceFrom(const pa_source_info* info);
    // One device's change (Info is pa_sink_info or pa_source_info), and one item of the first list.
    template <typename Info>
    static void infoCallback(pa_context* context, const Info* info, int eol, void* self);
    template <typename Info>
    static void listCallback(pa_context* context, const Info* info, int eol, void* self);
    // Runs `body` on the device behind an open handle, with the loop's lock held.
    template <typename T, typename Body> MixerResult<T> withDevice(MixerHandle mixer, Body&& body);
    static void reconnectCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                                  void* self);

    std::shared_ptr<PulseThread> m_thread;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_mainloop_api* m_api = nullptr;
    PulseContext m_context;
    pa_time_event* m_reconnect = nullptr;
    std::vector<Device> m_devices; // sinks by index, then sources by index
    std::map<MixerHandle, OpenHandle> m_handles;
    std::function<void()> m_arrived;
    MixerHandle m_lastHandle = noMixer;
    int m_pendingLists = 0;
    bool m_connected = false;
    bool m_gaveUp = false; // the last attempt failed; waiting for the next one
    bool m_wasConnected = false;
    bool m_failureLogged = false;
};
