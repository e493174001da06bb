#include "audio/PulseAudioMixerBackend.h"

#include "app/Log.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

namespace {

constexpr quint32 destinationLineId = 0;
constexpr quint32 microphoneLineId = 0x10000;
constexpr auto reconnectDelay = std::chrono::seconds(1);
constexpr auto operationTimeout = std::chrono::seconds(3);

struct timeval timeAfter(std::chrono::microseconds delay)
{
    struct timeval tv
    {};
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(delay.count()));
    return tv;
}

// A copy of a stored name that shares no data with it. The caller keeps it past the loop's lock,
// while the loop's thread may replace the stored one: Qt's shared reference count would keep
// that safe, but ThreadSanitizer does not see the count's atomics inside the Qt library.
QString unshared(const QString& name)
{
    return QString(name.constData(), name.size());
}

bool isHeadphonePort(const char* portName)
{
    return portName && QByteArray(portName).contains("headphone");
}

} // namespace

// The loop's lock for one call from outside the loop's thread.
class PulseAudioMixerBackend::Lock
{
public:
    explicit Lock(pa_threaded_mainloop* loop)
        : m_loop(loop)
    {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

std::shared_ptr<MixerBackend> createSystemMixerBackend(std::shared_ptr<PulseThread> thread)
{
    return std::make_shared<PulseAudioMixerBackend>(std::chrono::seconds(5), std::move(thread));
}

pa_volume_t PulseAudioMixerBackend::toPulseVolume(quint32 value)
{
    const double scaled = std::min<quint32>(value, 65535) * static_cast<double>(PA_VOLUME_NORM) / 65535.0;
    return static_cast<pa_volume_t>(std::llround(scaled));
}

quint32 PulseAudioMixerBackend::fromPulseVolume(pa_volume_t volume)
{
    const long long scaled = std::llround(volume * 65535.0 / static_cast<double>(PA_VOLUME_NORM));
    return static_cast<quint32>(std::min<long long>(scaled, 65535));
}

PulseAudioMixerBackend::PulseAudioMixerBackend(std::chrono::milliseconds timeout,
                                               std::shared_ptr<PulseThread> thread)
    : m_thread(thread ? std::move(thread) : PulseThread::start())
{
    if (!m_thread)
        return;
    m_loop = m_thread->loop();
    m_api = m_thread->api();
    const Lock lock(m_loop);
    connectContext();
    waitFor([this] { return m_connected || m_gaveUp; }, timeout);
}

PulseAudioMixerBackend::~PulseAudioMixerBackend()
{
    if (!m_loop)
        return;
    {
        const Lock lock(m_loop);
        m_arrived = nullptr;
        m_handles.clear();
        if (m_reconnect) {
            m_api->time_free(m_reconnect);
            m_reconnect = nullptr;
        }
        disposeContext();
    }
    // The loop's thread ends with its last user.
}

bool PulseAudioMixerBackend::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // A time event wakes the wait at the deadline, so a silent server cannot hang the caller.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const struct timeval tv = timeAfter(timeout);
    pa_time_event* wake = m_api->time_new(
        m_api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        m_loop);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        pa_threaded_mainloop_wait(m_loop);
    m_api->time_free(wake);
    return done();
}

void PulseAudioMixerBackend::connectContext()
{
    m_gaveUp = false;
    m_context.reset(pa_context_new(m_api, "Kavren"));
    if (!m_context) {
        onConnectionLost();
        return;
    }
    pa_context_set_state_callback(m_context.get(), &PulseAudioMixerBackend::contextStateCallback, this);
    // No autospawn: a desktop runs its own server, and tests start theirs.
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && !m_gaveUp)
        onConnectionLost();
}

void PulseAudioMixerBackend::disposeContext()
{
    if (!m_context)
        return;
    m_context.reset();
}

void PulseAudioMixerBackend::scheduleReconnect()
{
    if (m_reconnect)
        return;
    const struct timeval tv = timeAfter(reconnectDelay);
    m_reconnect = m_api->time_new(m_api, &tv, &PulseAudioMixerBackend::reconnectCallback, this);
}

void PulseAudioMixerBackend::reconnectCallback(pa_mainloop_api* api, pa_time_event* event,
                                               const struct timeval*, void* self)
{
    auto* backend = static_cast<PulseAudioMixerBackend*>(self);
    api->time_free(event);
    backend->m_reconnect = nullptr;
    backend->disposeContext();
    backend->connectContext();
}

void PulseAudioMixerBackend::contextStateCallback(pa_context*, void* self)
{
    auto* backend = static_cast<PulseAudioMixerBackend*>(self);
    backend->onContextState();
    pa_threaded_mainloop_signal(backend->m_loop, 0);
}

void PulseAudioMixerBackend::onContextState()
{
    switch (pa_context_get_state(m_context.get())) {
    case PA_CONTEXT_READY:
        onReady();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        onConnectionLost();
        break;
    default:
        break;
    }
}

namespace {

template <typename Info>
void fillCommon(const Info& info, QString& description, pa_cvolume& volume, quint32& channels)
{
    description = QString::fromUtf8(info.description ? info.description : info.name);
    volume = info.volume;
    channels = std::max<quint32>(1, info.channel_map.channels);
}

} // namespace

std::optional<PulseAudioMixerBackend::Device> PulseAudioMixerBackend::deviceFrom(const pa_sink_info* info)
{
    if (!info)
        return std::nullopt;
    Device device;
    device.sink = true;
    device.index = info->index;
    fillCommon(*info, device.description, device.volume, device.channels);
    device.headphones = info->active_port && isHeadphonePort(info->active_port->name);
    return device;
}

std::optional<PulseAudioMixerBackend::Device> PulseAudioMixerBackend::deviceFrom(const pa_source_info* info)
{
    // A monitor only repeats what a sink plays: it is no microphone.
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX)
        return std::nullopt;
    Device device;
    device.sink = false;
    device.index = info->index;
    fillCommon(*info, device.description, device.volume, device.channels);
    return device;
}

template <typename Info>
void PulseAudioMixerBackend::infoCallback(pa_context*, const Info* info, int eol, void* self)
{
    if (eol != 0)
        return;
    if (const auto device = deviceFrom(info))
        static_cast<PulseAudioMixerBackend*>(self)->upsert(*device, true);
}

template <typename Info>
void PulseAudioMixerBackend::listCallback(pa_context*, const Info* info, int eol, void* self)
{
    auto* backend = static_cast<PulseAudioMixerBackend*>(self);
    if (eol == 0) {
        if (const auto device = deviceFrom(info))
            backend->upsert(*device, false);
        return;
    }
    if (--backend->m_pendingLists == 0)
        backend->onListDone();
    pa_threaded_mainloop_signal(backend->m_loop, 0);
}

void PulseAudioMixerBackend::onReady()
{
    pa_context_set_subscribe_callback(m_context.get(), &PulseAudioMixerBackend::subscriptionCallback, this);
    const auto mask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
    if (pa_operation* op = pa_context_subscribe(m_context.get(), mask, nullptr, nullptr))
        pa_operation_unref(op);
    m_pendingLists = 0;
    if (pa_operation* op = pa_context_get_sink_info_list(
            m_context.get(), &PulseAudioMixerBackend::listCallback<pa_sink_info>, this)) {
        ++m_pendingLists;
        pa_operation_unref(op);
    }
    if (pa_operation* op = pa_context_get_source_info_list(
            m_context.get(), &PulseAudioMixerBackend::listCallback<pa_source_info>, this)) {
        ++m_pendingLists;
        pa_operation_unref(op);
    }
    if (m_pendingLists == 0)
        onListDone();
}

void PulseAudioMixerBackend::onListDone()
{
    m_connected = true;
    if (m_wasConnected || m_failureLogged)
        logInfo(u"[PulseAudioMixer] Connected to the sound server, %d devices",
                static_cast<int>(m_devices.size()));
    m_wasConnected = true;
    m_failureLogged = false;
    if (m_arrived && !m_devices.empty())
        m_arrived();
}

void PulseAudioMixerBackend::onConnectionLost()
{
    if (m_gaveUp)
        return;
    m_gaveUp = true;
    const int error = m_context ? pa_context_errno(m_context.get()) : PA_ERR_INTERNAL;
    if (m_connected)
        logError(u"[PulseAudioMixer] Connection to the sound server lost: %S, error = %d", pa_strerror(error),
                 error);
    else if (!m_failureLogged)
        logError(u"[PulseAudioMixer] Can't connect to the sound server: %S, error = %d", pa_strerror(error),
                 error);
    m_failureLogged = true;
    m_connected = false;
    m_devices.clear();
    auto lost = std::move(m_handles);
    m_handles.clear();
    for (const auto& [handle, open] : lost)
        if (open.notifier.deviceLost)
            open.notifier.deviceLost(handle);
    scheduleReconnect();
}

void PulseAudioMixerBackend::subscriptionCallback(pa_context*, pa_subscription_event_type_t eventType,
                                                  quint32 index, void* self)
{
    static_cast<PulseAudioMixerBackend*>(self)->onSubscription(eventType, index);
}

void PulseAudioMixerBackend::onSubscription(int eventType, quint32 index)
{
    const int facility = eventType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = eventType & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool sink = facility == PA_SUBSCRIPTION_EVENT_SINK;
    if (!sink && facility != PA_SUBSCRIPTION_EVENT_SOURCE)
        return;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        remove(sink, index);
        return;
    }
    pa_operation* op =
        sink ? pa_context_get_sink_info_by_index(m_context.get(), index,
                                                 &PulseAudioMixerBackend::infoCallback<pa_sink_info>, this)
             : pa_context_get_source_info_by_index(
                   m_context.get(), index, &PulseAudioMixerBackend::infoCallback<pa_source_info>, this);
    if (op)
        pa_operation_unref(op);
}

void PulseAudioMixerBackend::upsert(const Device& device, bool announce)
{
    const auto same = [&](const Device& d) { return d.sink == device.sink && d.index == device.index; };
    const auto existing = std::find_if(m_devices.begin(), m_devices.end(), same);
    if (existing != m_devices.end()) {
        const bool volumeChanged = pa_cvolume_max(&existing->volume) != pa_cvolume_max(&device.volume);
        *existing = device;
        if (!volumeChanged)
            return;
        for (const auto& [handle, open] : m_handles)
            if (open.sink == device.sink && open.index == device.index && open.notifier.controlChanged)
                open.notifier.controlChanged(handle, volumeControlId);
        return;
    }
    // Sinks before sources, each kind in PulseAudio's order.
    const auto before = [](const Device& a, const Device& b) {
        return a.sink != b.sink ? a.sink : a.index < b.index;
    };
    m_devices.insert(std::upper_bound(m_devices.begin(), m_devices.end(), device, before), device);
    if (announce && m_connected && m_arrived)
        m_arrived();
}

void PulseAudioMixerBackend::remove(bool sink, quint32 index)
{
    std::erase_if(m_devices, [&](const Device& d) { return d.sink == sink && d.index == index; });
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (it->second.sink == sink && it->second.index == index) {
            const MixerNotifier notifier = std::move(it->second.notifier);
            const MixerHandle handle = it->first;
            it = m_handles.erase(it);
            if (notifier.deviceLost)
                notifier.deviceLost(handle);
        } else {
            ++it;
        }
    }
}

const PulseAudioMixerBackend::Device* PulseAudioMixerBackend::deviceOf(MixerHandle mixer) const
{
    const auto open = m_handles.find(mixer);
    if (open == m_handles.end())
        return nullptr;
    const auto device = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device& d) {
        return d.sink == open->second.sink && d.index == open->second.index;
    });
    return device == m_devices.end() ? nullptr : &*device;
}

std::vector<MixerLineInfo> PulseAudioMixerBackend::linesOf(const Device& device) const
{
    MixerLineInfo destination;
    destination.lineId = destinationLineId;
    destination.status = MixerLineStatus::active;
    destination.channels = device.channels;
    destination.targetName = unshared(device.description);
    if (device.sink) {
        destination.componentType =
            device.headphones ? MixerComponent::dstHeadphones : MixerComponent::dstSpeakers;
        destination.name = device.headphones ? QStringLiteral("Headphones") : QStringLiteral("Speakers");
        destination.shortName = destination.name;
        destination.controls = 1;
        destination.targetType = MixerTarget::waveOut;
        return {destination};
    }
    destination.componentType = MixerComponent::dstWaveIn;
    destination.name = QStringLiteral("Recording Control");
    destination.shortName = QStringLiteral("Recording");
    destination.connections = 1;
    destination.targetType = MixerTarget::waveIn;

    MixerLineInfo microphone;
    microphone.lineId = microphoneLineId;
    microphone.status = MixerLineStatus::source;
    microphone.componentType = MixerComponent::srcMicrophone;
    microphone.name = QStringLiteral("Microphone");
    microphone.shortName = QStringLiteral("Mic");
    microphone.channels = device.channels;
    microphone.controls = 1;
    return {destination, microphone};
}

MixerControlInfo PulseAudioMixerBackend::volumeControlOf(const Device& device) const
{
    MixerControlInfo control;
    control.controlId = volumeControlId;
    control.controlType = MixerControlType::volume;
    control.name = device.sink ? QStringLiteral("Master Volume") : QStringLiteral("Microphone Volume");
    control.shortName = device.sink ? QStringLiteral("Volume") : QStringLiteral("Mic Volume");
    control.minimum = 0;
    control.maximum = 65535;
    control.steps = 65536;
    return control;
}

quint32 PulseAudioMixerBackend::deviceCount()
{
    if (!m_loop)
        return 0;
    const Lock lock(m_loop);
    return static_cast<quint32>(m_devices.size());
}

MixerResult<MixerHandle> PulseAudioMixerBackend::open(quint32 deviceId, MixerNotifier notifier)
{
    if (!m_loop)
        return MixerResult<MixerHandle>::failure(MixerError::noDriver);
    const Lock lock(m_loop);
    if (deviceId >= m_devices.size())
        return MixerResult<MixerHandle>::failure(MixerError::badDeviceId);
    const Device& device = m_devices[deviceId];
    const MixerHandle handle = ++m_lastHandle;
    m_handles.emplace(handle, OpenHandle{device.sink, device.index, std::move(notifier)});
    return {MixerError::none, handle};
}

void PulseAudioMixerBackend::close(MixerHandle mixer)
{
    if (!m_loop)
        return;
    const Lock lock(m_loop);
    m_handles.erase(mixer);
}

template <typename T, typename Body>
MixerResult<T> PulseAudioMixerBackend::withDevice(MixerHandle mixer, Body&& body)
{
    if (!m_loop)
        return MixerResult<T>::failure(MixerError::invalidHandle);
    const Lock lock(m_loop);
    const Device* device = deviceOf(mixer);
    if (!device)
        return MixerResult<T>::failure(MixerError::invalidHandle);
    return body(*device);
}

MixerResult<MixerDeviceCaps> PulseAudioMixerBackend::deviceCaps(MixerHandle mixer)
{
    return withDevice<MixerDeviceCaps>(mixer, [&](const Device& device) -> MixerResult<MixerDeviceCaps> {
        MixerDeviceCaps caps;
        caps.productName = unshared(device.description);
        caps.destinationCount = 1;
        return {MixerError::none, caps};
    });
}

MixerResult<MixerLineInfo> PulseAudioMixerBackend::destinationByType(MixerHandle mixer, quint32 componentType)
{
    return withDevice<MixerLineInfo>(mixer, [&](const Device& device) -> MixerResult<MixerLineInfo> {
        const MixerLineInfo destination = linesOf(device).front();
        if (destination.componentType != componentType)
            return MixerResult<MixerLineInfo>::failure(MixerError::invalidLine);
        return {MixerError::none, destination};
    });
}

MixerResult<MixerLineInfo> PulseAudioMixerBackend::destination(MixerHandle mixer, quint32 index)
{
    return withDevice<MixerLineInfo>(mixer, [&](const Device& device) -> MixerResult<MixerLineInfo> {
        if (index != 0)
            return MixerResult<MixerLineInfo>::failure(MixerError::invalidLine);
        return {MixerError::none, linesOf(device).front()};
    });
}

MixerResult<MixerLineInfo> PulseAudioMixerBackend::source(MixerHandle mixer, quint32 destinationIndex,
                                                          quint32 sourceIndex)
{
    return withDevice<MixerLineInfo>(mixer, [&](const Device& device) -> MixerResult<MixerLineInfo> {
        const std::vector<MixerLineInfo> lines = linesOf(device);
        if (destinationIndex != 0 || sourceIndex + 1 >= lines.size())
            return MixerResult<MixerLineInfo>::failure(MixerError::invalidLine);
        return {MixerError::none, lines[sourceIndex + 1]};
    });
}

MixerResult<MixerControlInfo> PulseAudioMixerBackend::lineControl(MixerHandle mixer, quint32 lineId,
                                                                  quint32 controlType)
{
    const MixerResult<MixerControlList> controls = lineControls(mixer, lineId);
    if (!controls.ok())
        return MixerResult<MixerControlInfo>::failure(controls.error);
    for (const auto& control : controls.value)
        if (control.controlType == controlType)
            return {MixerError::none, control};
    return MixerResult<MixerControlInfo>::failure(MixerError::invalidControl);
}

MixerResult<MixerControlList> PulseAudioMixerBackend::lineControls(MixerHandle mixer, quint32 lineId)
{
    return withDevice<MixerControlList>(mixer, [&](const Device& device) -> MixerResult<MixerControlList> {
        // The volume sits on the sink's destination and on the source's microphone line.
        const quint32 volumeLine = device.sink ? destinationLineId : microphoneLineId;
        if (lineId == volumeLine)
            return {MixerError::none, {volumeControlOf(device)}};
        if (lineId == destinationLineId)
            return {MixerError::none, {}};
        return MixerResult<MixerControlList>::failure(MixerError::invalidLine);
    });
}

MixerResult<quint32> PulseAudioMixerBackend::controlValue(MixerHandle mixer, quint32 controlId)
{
    return withDevice<quint32>(mixer, [&](const Device& device) -> MixerResult<quint32> {
        if (controlId != volumeControlId)
            return MixerResult<quint32>::failure(MixerError::invalidControl);
        return {MixerError::none, fromPulseVolume(pa_cvolume_max(&device.volume))};
    });
}

int PulseAudioMixerBackend::setControlValue(MixerHandle mixer, quint32 controlId, quint32 value)
{
    if (!m_loop)
        return MixerError::invalidHandle;
    const Lock lock(m_loop);
    const Device* device = deviceOf(mixer);
    if (!device || !m_context)
        return MixerError::invalidHandle;
    if (controlId != volumeControlId)
        return MixerError::invalidControl;

    // All channels scaled so that the loudest gets the value: the balance between them stays.
    pa_cvolume volume = device->volume;
    if (!pa_cvolume_valid(&volume))
        pa_cvolume_set(&volume, device->channels, PA_VOLUME_NORM);
    pa_cvolume_scale(&volume, toPulseVolume(value));
    // The stored volume is updated in the reply's callback, on the loop's thread, so it is current
    // before the server's change event for this write is handled: the write does not come back
    // as an outside change, and a read right after it sees the new value.
    struct Outcome
    {
        PulseAudioMixerBackend* backend;
        bool sink;
        quint32 index;
        pa_cvolume volume;
        int success = -1;
    } outcome{this, device->sink, device->index, volume};
    const auto done = [](pa_context*, int success, void* data) {
        auto* result = static_cast<Outcome*>(data);
        result->success = success;
        if (success > 0)
            for (Device& stored : result->backend->m_devices)
                if (stored.sink == result->sink && stored.index == result->index)
                    stored.volume = result->volume;
        pa_threaded_mainloop_signal(result->backend->m_loop, 0);
    };
    pa_operation* op =
        outcome.sink
            ? pa_context_set_sink_volume_by_index(m_context.get(), outcome.index, &volume, done, &outcome)
            : pa_context_set_source_volume_by_index(m_context.get(), outcome.index, &volume, done, &outcome);
    if (!op)
        return MixerError::error;
    const bool finished =
        waitFor([&] { return outcome.success >= 0 || pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                operationTimeout);
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op); // the callback, which points at this frame, is dropped with it
    pa_operation_unref(op);
    if (!finished || outcome.success <= 0)
        return MixerError::error;
    return MixerError::none;
}

MixerResult<QStringList> PulseAudioMixerBackend::controlItemNames(MixerHandle, quint32, quint32)
{
    // No control of this model has items.
    return MixerResult<QStringList>::failure(MixerError::invalidControl);
}

void PulseAudioMixerBackend::setDevicesArrivedCallback(std::function<void()> callback)
{
    if (!m_loop)
        return;
    const Lock lock(m_loop);
    m_arrived = std::move(callback);
}
