/*
 * Presents the sound server's sinks and sources as mixer devices with lines and controls, and adds
 * a software boost for microphones. Calls look up an open handle's device key, find that device in
 * the server's current picture and build the answer from it; writes go out through the server and
 * return as observer news. The handles, the known devices and the boost records share m_mutex,
 * which may be taken while the picture's lock is held but never the other way round. A handle is
 * bound to the server's index, not to the position it was opened by.
 */
#include "audio/PulseAudioMixerBackend.h"

#include "app/Log.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr quint32 destinationLineId = 0;
// Differs from the destination's id, so a line id alone tells lineControls which of a source's two
// lines is meant.
constexpr quint32 microphoneLineId = 0x10000;

// A copy of a stored name that shares no data with it. The caller keeps it past the picture's
// lock, while the loop's thread may replace the stored one: Qt's shared reference count would keep
// that safe, but ThreadSanitizer does not see the count's atomics inside the Qt library.
QString unshared(const QString& name)
{
    return QString(name.constData(), name.size());
}

} // namespace

std::shared_ptr<MixerBackend> createSystemMixerBackend(std::shared_ptr<SoundServer> server,
                                                       std::chrono::milliseconds firstPicture)
{
    return std::make_shared<PulseAudioMixerBackend>(std::move(server), firstPicture);
}

pa_volume_t PulseAudioMixerBackend::toPulseVolume(quint32 value)
{
    // Clamped first, so a caller can't ask for more than the normal volume. PA_VOLUME_NORM is
    // 65536, so 65535 maps to 65536 and 32768 to 32769; fromPulseVolume turns both back into the
    // value they came from.
    const double scaled = std::min<quint32>(value, 65535) * static_cast<double>(PA_VOLUME_NORM) / 65535.0;
    return static_cast<pa_volume_t>(std::llround(scaled));
}

pa_volume_t PulseAudioMixerBackend::boostGain()
{
    // PulseAudio's volumes follow a cubic curve: 10 dB is an amplitude factor of about 3.16, whose
    // cube root makes a volume of about 1.47 times normal.
    return pa_sw_volume_from_dB(boostGainDb);
}

quint32 PulseAudioMixerBackend::fromPulseVolume(pa_volume_t volume)
{
    const long long scaled = std::llround(volume * 65535.0 / static_cast<double>(PA_VOLUME_NORM));
    // The cap covers volumes above normal, which another program or the boost may have set: 1.47
    // times normal reads as 65535.
    return static_cast<quint32>(std::min<long long>(scaled, 65535));
}

PulseAudioMixerBackend::PulseAudioMixerBackend(std::shared_ptr<SoundServer> server,
                                               std::chrono::milliseconds timeout, const QString& boostFile)
    : m_server(server ? std::move(server) : SoundServer::start())
    , m_boosts(boostFile)
{
    // The wait may run out with no picture there; the devices then count as arrivals when they do
    // come.
    m_server->waitForSnapshot(timeout);
    m_server->withPicture([this](const SoundServer::Snapshot& picture) {
        const std::lock_guard lock(m_mutex);
        // Filled in before the observers are registered, so that devices present from the start
        // are not taken for new ones.
        m_known = keysOf(picture);
    });
    m_devicesNews =
        m_server->observeDevices([this](const SoundServer::Snapshot& picture, SoundServer::Change change) {
            if (change.devices)
                onDevicesChanged(picture);
        });
    m_volumeNews =
        m_server->observeVolumes([this](Kind kind, const Device& device) { onVolumeChanged(kind, device); });
}

PulseAudioMixerBackend::~PulseAudioMixerBackend()
{
    // No observer runs once these are gone.
    m_volumeNews.reset();
    m_devicesNews.reset();
}

// The order of this list defines the device ids: with two sinks and one source, ids 0 and 1 are
// the sinks and 2 is the source. Ids shift as devices come and go. The kind belongs to the key
// because the server numbers sinks and sources separately.
std::vector<PulseAudioMixerBackend::Key> PulseAudioMixerBackend::keysOf(const SoundServer::Snapshot& picture)
{
    std::vector<Key> keys;
    for (const Device& sink : picture.sinks)
        keys.push_back({Kind::Sink, sink.index});
    for (const Device& source : picture.sources)
        keys.push_back({Kind::Source, source.index});
    return keys;
}

// A device that is gone takes its open handles with it (all of them when the server went); a
// device that was not there before is an arrival.
void PulseAudioMixerBackend::onDevicesChanged(const SoundServer::Snapshot& picture)
{
    // Held through the callbacks below as well, on top of the picture's lock. A callback that
    // calls back into open, close or controlValue on this thread would block on this non-recursive
    // mutex, so it should only pass the news on.
    const std::lock_guard lock(m_mutex);
    std::vector<Key> keys = keysOf(picture);
    const auto present = [&keys](const Key& key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (present(it->second.device)) {
            ++it;
            continue;
        }
        // The notifier and handle are taken out before the entry is erased, because erasing
        // destroys both. When deviceLost runs, the handle is already invalid.
        const MixerNotifier notifier = std::move(it->second.notifier);
        const MixerHandle handle = it->first;
        it = m_handles.erase(it);
        if (notifier.deviceLost)
            notifier.deviceLost(handle);
    }
    // Compared with the previous picture's keys, so this must come before m_known is replaced.
    // Several devices arriving together cause one call, and a device that returns under a new
    // index counts as an arrival.
    const bool arrived = std::any_of(keys.begin(), keys.end(), [this](const Key& key) {
        return std::find(m_known.begin(), m_known.end(), key) == m_known.end();
    });
    m_known = std::move(keys);
    if (arrived && m_arrived)
        m_arrived();
}

void PulseAudioMixerBackend::onVolumeChanged(Kind kind, const Device& device)
{
    const std::lock_guard lock(m_mutex);
    // One device may be open through several handles, and each gets the news. Only the volume
    // control is named, even where the level moved because the boost was switched.
    for (const auto& [handle, open] : m_handles)
        if (open.device == Key{kind, device.index} && open.notifier.controlChanged)
            open.notifier.controlChanged(handle, volumeControlId);
}

// The destination comes first and any source lines follow it; destination, destinationByType and
// source all rely on this order.
std::vector<MixerLineInfo> PulseAudioMixerBackend::linesOf(Kind kind, const Device& device)
{
    // A device whose volume lists no channels is still reported with one.
    const quint32 channels = std::max<quint32>(1, device.volume.channels.channels);
    MixerLineInfo destination;
    destination.lineId = destinationLineId;
    destination.status = MixerLineStatus::active;
    destination.channels = channels;
    destination.targetName = unshared(device.description);
    if (kind == Kind::Sink) {
        destination.componentType =
            device.headphones ? MixerComponent::dstHeadphones : MixerComponent::dstSpeakers;
        destination.name = device.headphones ? QStringLiteral("Headphones") : QStringLiteral("Speakers");
        destination.shortName = destination.name;
        // Has to agree with the number of controls lineControls returns for this line.
        destination.controls = 1;
        destination.targetType = MixerTarget::waveOut;
        return {destination};
    }
    destination.componentType = MixerComponent::dstWaveIn;
    destination.name = QStringLiteral("Recording Control");
    destination.shortName = QStringLiteral("Recording");
    // Stands for the one microphone line below. The destination itself keeps no controls, which
    // matches the empty list lineControls gives for it.
    destination.connections = 1;
    destination.targetType = MixerTarget::waveIn;

    MixerLineInfo microphone;
    microphone.lineId = microphoneLineId;
    microphone.status = MixerLineStatus::source;
    microphone.componentType = MixerComponent::srcMicrophone;
    microphone.name = QStringLiteral("Microphone");
    microphone.shortName = QStringLiteral("Mic");
    microphone.channels = channels;
    // The second is the boost switch, offered under the same condition as in lineControls.
    microphone.controls = canBoost(kind, device) ? 2 : 1;
    return {destination, microphone};
}

MixerControlInfo PulseAudioMixerBackend::volumeControlOf(Kind kind)
{
    const bool sink = kind == Kind::Sink;
    MixerControlInfo control;
    control.controlId = volumeControlId;
    control.controlType = MixerControlType::volume;
    control.name = sink ? QStringLiteral("Master Volume") : QStringLiteral("Microphone Volume");
    control.shortName = sink ? QStringLiteral("Volume") : QStringLiteral("Mic Volume");
    control.minimum = 0;
    control.maximum = 65535;
    // Both ends count: 0 to 65535 is 65536 positions.
    control.steps = 65536;
    return control;
}

MixerControlInfo PulseAudioMixerBackend::boostControl()
{
    MixerControlInfo control;
    control.controlId = boostControlId;
    control.controlType = MixerControlType::onOff;
    control.name = QStringLiteral("Mic Boost");
    control.shortName = QStringLiteral("Mic Boost");
    control.flags = MixerControlFlag::uniform;
    control.minimum = 0;
    control.maximum = 1;
    return control;
}

// The server amplifies in software only a volume it knows in decibels; other sources (a card whose
// mixer gives no decibel scale) stop at 100 % and get no boost.
bool PulseAudioMixerBackend::canBoost(Kind kind, const Device& device)
{
    return kind == Kind::Source && device.volume.decibel;
}

quint32 PulseAudioMixerBackend::deviceCount()
{
    quint32 count = 0;
    m_server->withPicture([&count](const SoundServer::Snapshot& picture) {
        // Both sizes come from the same picture, but the count can be out of date by the time open
        // is called; open therefore checks the id again.
        count = static_cast<quint32>(picture.sinks.size() + picture.sources.size());
    });
    return count;
}

// Turns a position in the current picture into a lasting key. The result starts as a failure and
// is replaced only once the handle is stored, so an id past the end returns badDeviceId.
MixerResult<MixerHandle> PulseAudioMixerBackend::open(quint32 deviceId, MixerNotifier notifier)
{
    MixerResult<MixerHandle> result = MixerResult<MixerHandle>::failure(MixerError::badDeviceId);
    m_server->withPicture([&](const SoundServer::Snapshot& picture) {
        const std::vector<Key> keys = keysOf(picture);
        if (deviceId >= keys.size())
            return;
        const std::lock_guard lock(m_mutex);
        // Raised before use, so the first handle differs from the starting value noMixer. Numbers
        // of closed handles are not handed out again as long as the counter does not wrap.
        const MixerHandle handle = ++m_lastHandle;
        m_handles.emplace(handle, OpenHandle{keys[deviceId], std::move(notifier)});
        result = {MixerError::none, handle};
    });
    return result;
}

void PulseAudioMixerBackend::close(MixerHandle mixer)
{
    // Callbacks run under the same mutex, so once close returns, none is running or will start for
    // this handle. An unknown handle, such as one already dropped with its device, is ignored.
    const std::lock_guard lock(m_mutex);
    m_handles.erase(mixer);
}

// An unknown handle and a device missing from the picture both end as invalidHandle. The body gets
// a reference into the picture, valid only until it returns, so what it hands back must be copied.
template <typename T, typename Body>
MixerResult<T> PulseAudioMixerBackend::withDevice(MixerHandle mixer, Body&& body)
{
    MixerResult<T> result = MixerResult<T>::failure(MixerError::invalidHandle);
    m_server->withPicture([&](const SoundServer::Snapshot& picture) {
        Key key;
        {
            // Released before the body runs, because controlValue's body locks the same mutex
            // itself.
            const std::lock_guard lock(m_mutex);
            const auto open = m_handles.find(mixer);
            if (open == m_handles.end())
                return;
            key = open->second.device;
        }
        if (const Device* device = picture.find(key.kind, key.index))
            result = body(key.kind, *device);
    });
    return result;
}

MixerResult<MixerDeviceCaps> PulseAudioMixerBackend::deviceCaps(MixerHandle mixer)
{
    return withDevice<MixerDeviceCaps>(mixer, [](Kind, const Device& device) -> MixerResult<MixerDeviceCaps> {
        MixerDeviceCaps caps;
        caps.productName = unshared(device.description);
        // Matches destination, which accepts index 0 and nothing else.
        caps.destinationCount = 1;
        return {MixerError::none, caps};
    });
}

MixerResult<MixerLineInfo> PulseAudioMixerBackend::destinationByType(MixerHandle mixer, quint32 componentType)
{
    return withDevice<MixerLineInfo>(
        mixer, [&](Kind kind, const Device& device) -> MixerResult<MixerLineInfo> {
            const MixerLineInfo destination = linesOf(kind, device).front();
            // The type depends on the device: a sink with headphones answers to dstHeadphones and
            // refuses dstSpeakers.
            if (destination.componentType != componentType)
                return MixerResult<MixerLineInfo>::failure(MixerError::invalidLine);
            return {MixerError::none, destination};
        });
}

MixerResult<MixerLineInfo> PulseAudioMixerBackend::destination(MixerHandle mixer, quint32 index)
{
    return withDevice<MixerLineInfo>(
        mixer, [&](Kind kind, const Device& device) -> MixerResult<MixerLineInfo> {
            if (index != 0)
                return MixerResult<MixerLineInfo>::failure(MixerError::invalidLine);
            return {MixerError::none, linesOf(kind, device).front()};
        });
}

MixerResult<MixerLineInfo> PulseAudioMixerBackend::source(MixerHandle mixer, quint32 destinationIndex,
                                                          quint32 sourceIndex)
{
    return withDevice<MixerLineInfo>(
        mixer, [&](Kind kind, const Device& device) -> MixerResult<MixerLineInfo> {
            const std::vector<MixerLineInfo> lines = linesOf(kind, device);
            // Element 0 is the destination, so source n sits at n + 1. A sink has a single line,
            // and asking it for source 0 fails as 1 >= 1; a source has two, and its source 0 is
            // the microphone.
            if (destinationIndex != 0 || sourceIndex + 1 >= lines.size())
                return MixerResult<MixerLineInfo>::failure(MixerError::invalidLine);
            return {MixerError::none, lines[sourceIndex + 1]};
        });
}

MixerResult<MixerControlInfo> PulseAudioMixerBackend::lineControl(MixerHandle mixer, quint32 lineId,
                                                                  quint32 controlType)
{
    // Searches the full list, so both calls agree on what a line has. A bad handle or line keeps
    // its own error; a valid line without a control of this type gives invalidControl.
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
    return withDevice<MixerControlList>(
        mixer, [&](Kind kind, const Device& device) -> MixerResult<MixerControlList> {
            // The volume sits on the sink's destination and on the source's microphone line.
            const quint32 volumeLine = kind == Kind::Sink ? destinationLineId : microphoneLineId;
            if (lineId == volumeLine && canBoost(kind, device))
                return {MixerError::none, {volumeControlOf(kind), boostControl()}};
            if (lineId == volumeLine)
                return {MixerError::none, {volumeControlOf(kind)}};
            // Reached for a source's destination: the line exists but has no controls, so the
            // answer is an empty list and not an error.
            if (lineId == destinationLineId)
                return {MixerError::none, {}};
            return MixerResult<MixerControlList>::failure(MixerError::invalidLine);
        });
}

MixerResult<quint32> PulseAudioMixerBackend::controlValue(MixerHandle mixer, quint32 controlId)
{
    return withDevice<quint32>(mixer, [&](Kind kind, const Device& device) -> MixerResult<quint32> {
        // Guards m_boosts. The picture's lock is already held here, which is the permitted order.
        const std::lock_guard lock(m_mutex);
        const bool boosted = canBoost(kind, device) && m_boosts.find(device.name).has_value();
        if (controlId == boostControlId && canBoost(kind, device))
            return {MixerError::none, boosted ? 1u : 0u};
        // A boost query on a device that can't be boosted also ends here, as its id is not the
        // volume's.
        if (controlId != volumeControlId)
            return MixerResult<quint32>::failure(MixerError::invalidControl);
        // The loudest channel speaks for the device, matching setControlValue, which scales all
        // channels so that the loudest gets the value.
        pa_volume_t loudest = pa_cvolume_max(&device.volume.channels);
        // Takes the gain out again: a microphone at normal volume that was raised to 1.47 times
        // normal still reads as 65535.
        if (boosted)
            loudest = pa_sw_volume_divide(loudest, boostGain());
        return {MixerError::none, fromPulseVolume(loudest)};
    });
}

int PulseAudioMixerBackend::setControlValue(MixerHandle mixer, quint32 controlId, quint32 value)
{
    Key key;
    {
        // Only the key is copied, and the mutex is released before the picture is asked for;
        // holding it across withPicture would reverse the lock order and could deadlock with an
        // observer.
        const std::lock_guard lock(m_mutex);
        const auto open = m_handles.find(mixer);
        if (open == m_handles.end())
            return MixerError::invalidHandle;
        key = open->second.device;
    }
    // A copy of what the server has now; the write itself goes out without waiting for the server,
    // and its answer comes back as a change.
    std::optional<Device> device;
    m_server->withPicture([&](const SoundServer::Snapshot& picture) {
        if (const Device* found = picture.find(key.kind, key.index)) {
            device.emplace();
            device->index = found->index;
            device->name = QByteArray(found->name.constData(), found->name.size());
            device->description = unshared(found->description);
            device->volume = found->volume;
        }
    });
    // The device went after its key was read, which the caller sees as a lost handle.
    if (!device)
        return MixerError::invalidHandle;
    // Any value but zero switches the boost on.
    if (controlId == boostControlId && canBoost(key.kind, *device))
        return setBoost(key.kind, *device, value != 0);
    if (controlId != volumeControlId)
        return MixerError::invalidControl;
    pa_volume_t loudest = toPulseVolume(value);
    // For a boosted microphone the value means the level under the boost, so the gain is
    // multiplied in before writing. The plain value 65535 thus goes out as about 1.47 times
    // normal.
    if (canBoost(key.kind, *device)) {
        const std::lock_guard lock(m_mutex);
        if (std::optional<MicBoostRecords::Record> boost = m_boosts.find(device->name)) {
            // The slider sets the level under the boost; the level the boost set is gone.
            loudest = std::min<pa_volume_t>(pa_sw_volume_multiply(loudest, boostGain()), PA_VOLUME_MAX);
            // Keeps the recorded plain level in step with the slider, with its balance between
            // channels.
            pa_cvolume_scale(&boost->plain, toPulseVolume(value));
            // An empty volume has no channels and so is not valid. A later switch-off then divides
            // the gain out of the current level instead of restoring a kept one.
            boost->boosted = {};
            m_boosts.set(device->name, *boost, false);
        }
    }
    // All channels scaled so that the loudest gets the value: the balance between them stays.
    return m_server->writeVolume(key.kind, key.index, loudest) ? MixerError::none : MixerError::error;
}

// On: the level now is kept and raised by the gain, every channel alike. Off: the kept level comes
// back exactly while the boosted one is unchanged; a level moved since (a slider here or another
// program) loses the gain instead. The record changes before the write goes out, so that the
// server's news of the new level finds it; the sound server's lock is never taken under ours (its
// observers take ours under theirs).
int PulseAudioMixerBackend::setBoost(Kind kind, const Device& device, bool on)
{
    // Kept outside the locked block because a failed write needs it to put the record back.
    std::optional<MicBoostRecords::Record> before;
    pa_cvolume target = device.volume.channels;
    {
        const std::lock_guard lock(m_mutex);
        before = m_boosts.find(device.name);
        // Already in the wanted state. Without this check, switching on twice would apply the gain
        // twice and record the boosted level as the plain one.
        if (on == before.has_value())
            return MixerError::none;
        // Scaling needs a valid volume, and this is checked before any record changes.
        if (!pa_cvolume_valid(&target))
            return MixerError::error;
        if (on) {
            // Scaling by the loudest channel keeps the balance: 65536 and 32768 become about 96200
            // and 48100.
            pa_cvolume_scale(
                &target, std::min<pa_volume_t>(pa_sw_volume_multiply(pa_cvolume_max(&target), boostGain()),
                                               PA_VOLUME_MAX));
            // Both levels are stored: the plain one to return to, the boosted one to recognise
            // later whether anybody has moved the volume.
            m_boosts.set(device.name, {device.volume.channels, target});
        } else {
            // Restoring the kept level avoids rounding errors. If the volume was moved to 65536
            // while boosted, the other branch divides by the gain and leaves about 44650.
            if (pa_cvolume_valid(&before->boosted) && pa_cvolume_equal(&before->boosted, &target))
                target = before->plain;
            else
                pa_cvolume_scale(&target, pa_sw_volume_divide(pa_cvolume_max(&target), boostGain()));
            m_boosts.erase(device.name);
        }
    }
    // Without this rollback the record would disagree with the actual level, and controlValue
    // would divide by a gain that was never applied, or leave out one that still is.
    if (!m_server->writeVolume(kind, device.index, target)) {
        const std::lock_guard lock(m_mutex);
        if (before)
            m_boosts.set(device.name, *before);
        else
            m_boosts.erase(device.name);
        return MixerError::error;
    }
    logInfo(u"[PulseAudioMixerBackend] Microphone boost %s for '%s' (+%g dB)",
            on ? QStringLiteral("on") : QStringLiteral("off"), device.description, boostGainDb);
    return MixerError::none;
}

MixerResult<QStringList> PulseAudioMixerBackend::controlItemNames(MixerHandle, quint32, quint32)
{
    // No control of this model has items.
    return MixerResult<QStringList>::failure(MixerError::invalidControl);
}

bool PulseAudioMixerBackend::knowsDevices()
{
    // Lets a caller tell a device count of zero that means "not heard yet" from one that means "no
    // devices".
    return m_server->hasFirstPicture();
}

void PulseAudioMixerBackend::setDevicesArrivedCallback(std::function<void()> callback)
{
    // onDevicesChanged calls the callback under this mutex, so after the exchange the old one is
    // no longer running. An empty callback turns the news off; devices that are already known are
    // not announced to a new one.
    const std::lock_guard lock(m_mutex);
    m_arrived = std::move(callback);
}
