/*
 * Simulates a system's mixer devices in memory, with errors that can be set for opening, reading
 * and writing. A device is added with its lines and controls, open() ties a handle to that
 * device's key, and each later query goes from handle to key to device and then searches its lines
 * or controls. One mutex guards the devices, the handles and the arrival callback; the lookup
 * helpers do not lock and rely on their caller holding it. Callbacks are collected under the lock
 * and run after it is released, so that they can call back into the backend.
 */
#include "audio/MemoryMixerBackend.h"

#include <algorithm>
#include <utility>

namespace {

// Puts the source index plus one in the upper 16 bits and the destination index in the lower 16.
// Source 2 of destination 1 gets (3 << 16) | 1 = 196609. The plus one keeps source 0 apart from
// its destination, whose line id is the bare index. Ids are distinct only while both parts fit in
// 16 bits.
constexpr quint32 sourceLineId(quint32 destinationIndex, quint32 sourceIndex)
{
    return ((sourceIndex + 1) << 16) | destinationIndex;
}

} // namespace

// Builds a uniform control whose range follows from the units in its type. The starting value is
// stored as given, without a check against that range, and the id is the caller's to choose:
// addDevice does not number controls.
MemoryMixerControl memoryControl(quint32 controlId, quint32 controlType, const QString& name, quint32 value)
{
    MemoryMixerControl control;
    control.info.controlId = controlId;
    control.info.controlType = controlType;
    control.info.flags = MixerControlFlag::uniform;
    control.info.name = name;
    control.info.shortName = name.left(mixerShortNameChars);
    control.info.maximum =
        (controlType & MixerControlType::unitsMask) == MixerControlType::unitsBoolean ? 1 : 65535;
    // Steps count both ends of the range: 0 to 1 has 2, and 0 to 65535 has 65536.
    control.info.steps = control.info.maximum == 1 ? 2 : 65536;
    control.value = value;
    return control;
}

// Builds a stereo line from its type, name and controls. The indexes, the line id and the control
// count are left for addDevice to fill in.
MemoryMixerLine memoryLine(quint32 componentType, const QString& name,
                           std::vector<MemoryMixerControl> controls)
{
    MemoryMixerLine line;
    line.info.componentType = componentType;
    line.info.name = name;
    line.info.shortName = name.left(mixerShortNameChars);
    line.info.channels = 2;
    // Component types from srcUndefined upwards are treated as sources; those below it are
    // destinations and start out active.
    line.info.status =
        componentType >= MixerComponent::srcUndefined ? MixerLineStatus::source : MixerLineStatus::active;
    line.controls = std::move(controls);
    return line;
}

// Overwrites the indexes, line ids and counts in the description to match its vectors, whatever
// the caller had set. The returned number is the device's current position, which falls when an
// earlier device is removed.
quint32 MemoryMixerBackend::addDevice(MemoryMixerDevice device)
{
    auto& destinations = device.destinations;
    device.caps.destinationCount = static_cast<quint32>(destinations.size());
    for (quint32 d = 0; d < destinations.size(); ++d) {
        auto& destination = destinations[d];
        destination.line.info.destinationIndex = d;
        destination.line.info.lineId = d;
        destination.line.info.connections = static_cast<quint32>(destination.sources.size());
        destination.line.info.controls = static_cast<quint32>(destination.line.controls.size());
        for (quint32 s = 0; s < destination.sources.size(); ++s) {
            auto& source = destination.sources[s].info;
            source.destinationIndex = d;
            source.sourceIndex = s;
            source.lineId = sourceLineId(d, s);
            source.controls = static_cast<quint32>(destination.sources[s].controls.size());
        }
    }
    std::function<void()> arrived;
    quint32 number = 0;
    {
        const std::scoped_lock lock(m_mutex);
        // Handles refer to the key, not the position, so they keep meaning the same device when
        // others are erased. A key must not be 0, which takeHandlesOf reads as all devices.
        m_devices.push_back(Device{++m_lastKey, std::move(device)});
        number = static_cast<quint32>(m_devices.size() - 1);
        // While the server is stopped the arrival is not announced; setServerRunning(true) calls
        // the callback later.
        if (m_running)
            arrived = m_arrived;
    }
    // Runs after the lock is released because the callback may call deviceCount or open, which
    // take the same mutex.
    if (arrived)
        arrived();
    return number;
}

// Removes the open handles of one device, or of all devices for key 0, and returns them with their
// notifiers so that the caller can report the loss after unlocking. The caller must hold the
// mutex.
std::vector<std::pair<MixerHandle, MixerNotifier>> MemoryMixerBackend::takeHandlesOf(quint64 deviceKey)
{
    std::vector<std::pair<MixerHandle, MixerNotifier>> lost;
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (deviceKey == 0 || it->second.deviceKey == deviceKey) {
            lost.emplace_back(it->first, std::move(it->second.notifier));
            // Erasing gives back the next valid iterator, so only the other branch advances by
            // itself.
            it = m_handles.erase(it);
        } else {
            ++it;
        }
    }
    return lost;
}

// Removes the device at this position and reports the loss to each handle open on it. Later
// devices move down: without device 0, device 1 becomes 0, yet its handles still work through
// their key.
void MemoryMixerBackend::removeDevice(quint32 deviceId)
{
    std::vector<std::pair<MixerHandle, MixerNotifier>> lost;
    {
        const std::scoped_lock lock(m_mutex);
        if (deviceId >= m_devices.size())
            return;
        // Has to come before the erase, since afterwards this position holds another device or
        // none.
        lost = takeHandlesOf(m_devices[deviceId].key);
        m_devices.erase(m_devices.begin() + deviceId);
    }
    // By now the handles are already invalid, so a query made from inside the callback gets
    // invalidHandle.
    for (const auto& [handle, notifier] : lost)
        if (notifier.deviceLost)
            notifier.deviceLost(handle);
}

// Stopping drops every handle but keeps the devices and their values, while deviceCount gives 0
// and open fails. Starting again calls the arrival callback; the old handles stay invalid, so
// users must open the devices anew. Setting the current state again reports nothing.
void MemoryMixerBackend::setServerRunning(bool running)
{
    std::vector<std::pair<MixerHandle, MixerNotifier>> lost;
    std::function<void()> arrived;
    {
        const std::scoped_lock lock(m_mutex);
        if (m_running == running)
            return;
        m_running = running;
        if (running)
            arrived = m_arrived;
        else
            lost = takeHandlesOf(0);
    }
    for (const auto& [handle, notifier] : lost)
        if (notifier.deviceLost)
            notifier.deviceLost(handle);
    if (arrived)
        arrived();
}

// Stores a value as if it had been changed elsewhere and notifies every handle open on the device,
// even when the value is the same as before. Neither the range nor the control's error settings
// are checked.
void MemoryMixerBackend::changeValue(quint32 deviceId, quint32 controlId, quint32 value)
{
    std::vector<std::pair<MixerHandle, MixerNotifier>> toNotify;
    {
        const std::scoped_lock lock(m_mutex);
        if (deviceId >= m_devices.size())
            return;
        Device& device = m_devices[deviceId];
        MemoryMixerControl* control = controlOf(device, controlId);
        if (!control)
            return;
        control->value = value;
        // The notifiers are copied, not moved, because the handles stay open. The separate list
        // also lets a callback close its handle without disturbing the loop below.
        for (const auto& [handle, open] : m_handles)
            if (open.deviceKey == device.key)
                toNotify.emplace_back(handle, open.notifier);
    }
    for (const auto& [handle, notifier] : toNotify)
        if (notifier.controlChanged)
            notifier.controlChanged(handle, controlId);
}

// Reads by device position without needing a handle, ignores read errors and works while the
// server is stopped. A missing device or control gives 0, the same as a stored 0.
quint32 MemoryMixerBackend::value(quint32 deviceId, quint32 controlId) const
{
    const std::scoped_lock lock(m_mutex);
    if (deviceId >= m_devices.size())
        return 0;
    const MemoryMixerControl* control = controlOf(m_devices[deviceId], controlId);
    return control ? control->value : 0;
}

// The error stays until it is set again; MixerError::none makes the control readable. It affects
// controlValue but not value().
void MemoryMixerBackend::setControlReadError(quint32 deviceId, quint32 controlId, int error)
{
    const std::scoped_lock lock(m_mutex);
    if (deviceId >= m_devices.size())
        return;
    if (MemoryMixerControl* control = controlOf(m_devices[deviceId], controlId))
        control->readError = error;
}

int MemoryMixerBackend::openHandles() const
{
    const std::scoped_lock lock(m_mutex);
    return static_cast<int>(m_handles.size());
}

int MemoryMixerBackend::closeCalls() const
{
    const std::scoped_lock lock(m_mutex);
    return m_closeCalls;
}

quint32 MemoryMixerBackend::deviceCount()
{
    const std::scoped_lock lock(m_mutex);
    return m_running ? static_cast<quint32>(m_devices.size()) : 0;
}

// Fails with badDeviceId while the server is stopped or when the position is out of range, and
// otherwise with the device's own openError if one is set. The same device can be opened several
// times, each handle having its own notifier.
MixerResult<MixerHandle> MemoryMixerBackend::open(quint32 deviceId, MixerNotifier notifier)
{
    const std::scoped_lock lock(m_mutex);
    if (!m_running || deviceId >= m_devices.size())
        return MixerResult<MixerHandle>::failure(MixerError::badDeviceId);
    const Device& device = m_devices[deviceId];
    if (device.description.openError != MixerError::none)
        return MixerResult<MixerHandle>::failure(device.description.openError);
    // Each open takes the next number, so a handle left over from a lost device does not come to
    // mean a newer one.
    const MixerHandle handle = ++m_lastHandle;
    m_handles.emplace(handle, OpenHandle{device.key, std::move(notifier)});
    return {MixerError::none, handle};
}

void MemoryMixerBackend::close(MixerHandle mixer)
{
    const std::scoped_lock lock(m_mutex);
    // Counts the call before looking at the handle. Closing a handle twice, or after its device
    // was lost, adds to the count while the erase does nothing.
    ++m_closeCalls;
    m_handles.erase(mixer);
}

// Resolves a handle through its device key; null means that the handle is not open or its device
// is gone. The pointer leads into m_devices, so it must not be used after the lock is released:
// adding or removing a device can move the elements.
const MemoryMixerBackend::Device* MemoryMixerBackend::deviceOf(MixerHandle mixer) const
{
    const auto open = m_handles.find(mixer);
    if (open == m_handles.end())
        return nullptr;
    const auto device = std::find_if(m_devices.begin(), m_devices.end(),
                                     [&](const Device& d) { return d.key == open->second.deviceKey; });
    return device == m_devices.end() ? nullptr : &*device;
}

MemoryMixerBackend::Device* MemoryMixerBackend::deviceOf(MixerHandle mixer)
{
    // Casting const away is valid because this overload runs on a non-const object; it saves
    // repeating the search.
    return const_cast<Device*>(std::as_const(*this).deviceOf(mixer));
}

const MemoryMixerLine* MemoryMixerBackend::lineOf(const Device& device, quint32 lineId) const
{
    for (const auto& destination : device.description.destinations) {
        if (destination.line.info.lineId == lineId)
            return &destination.line;
        for (const auto& source : destination.sources)
            if (source.info.lineId == lineId)
                return &source;
    }
    return nullptr;
}

// Searches the destinations and their sources and returns the first match. Values are addressed by
// control id alone, without a line, so ids must be unique across the whole device or the later
// control cannot be reached.
const MemoryMixerControl* MemoryMixerBackend::controlOf(const Device& device, quint32 controlId) const
{
    for (const auto& destination : device.description.destinations) {
        for (const auto& control : destination.line.controls)
            if (control.info.controlId == controlId)
                return &control;
        for (const auto& source : destination.sources)
            for (const auto& control : source.controls)
                if (control.info.controlId == controlId)
                    return &control;
    }
    return nullptr;
}

MemoryMixerControl* MemoryMixerBackend::controlOf(Device& device, quint32 controlId)
{
    return const_cast<MemoryMixerControl*>(std::as_const(*this).controlOf(std::as_const(device), controlId));
}

MixerResult<MixerDeviceCaps> MemoryMixerBackend::deviceCaps(MixerHandle mixer)
{
    const std::scoped_lock lock(m_mutex);
    const Device* device = deviceOf(mixer);
    if (!device)
        return MixerResult<MixerDeviceCaps>::failure(MixerError::invalidHandle);
    if (device->description.capsError != MixerError::none)
        return MixerResult<MixerDeviceCaps>::failure(device->description.capsError);
    return {MixerError::none, device->description.caps};
}

// The first destination of the type decides the result: if it has a read error, that error is
// returned even when a second destination has the same type.
MixerResult<MixerLineInfo> MemoryMixerBackend::destinationByType(MixerHandle mixer, quint32 componentType)
{
    const std::scoped_lock lock(m_mutex);
    const Device* device = deviceOf(mixer);
    if (!device)
        return MixerResult<MixerLineInfo>::failure(MixerError::invalidHandle);
    for (const auto& destination : device->description.destinations)
        if (destination.line.info.componentType == componentType) {
            if (destination.line.readError != MixerError::none)
                return MixerResult<MixerLineInfo>::failure(destination.line.readError);
            return {MixerError::none, destination.line.info};
        }
    return MixerResult<MixerLineInfo>::failure(MixerError::invalidLine);
}

MixerResult<MixerLineInfo> MemoryMixerBackend::destination(MixerHandle mixer, quint32 index)
{
    const std::scoped_lock lock(m_mutex);
    const Device* device = deviceOf(mixer);
    if (!device)
        return MixerResult<MixerLineInfo>::failure(MixerError::invalidHandle);
    if (index >= device->description.destinations.size())
        return MixerResult<MixerLineInfo>::failure(MixerError::invalidLine);
    const MemoryMixerLine& line = device->description.destinations[index].line;
    if (line.readError != MixerError::none)
        return MixerResult<MixerLineInfo>::failure(line.readError);
    return {MixerError::none, line.info};
}

MixerResult<MixerLineInfo> MemoryMixerBackend::source(MixerHandle mixer, quint32 destinationIndex,
                                                      quint32 sourceIndex)
{
    const std::scoped_lock lock(m_mutex);
    const Device* device = deviceOf(mixer);
    if (!device)
        return MixerResult<MixerLineInfo>::failure(MixerError::invalidHandle);
    const auto& destinations = device->description.destinations;
    // The destination index is checked first, and the short circuit keeps an invalid one from
    // being used to reach `sources`.
    if (destinationIndex >= destinations.size() ||
        sourceIndex >= destinations[destinationIndex].sources.size())
        return MixerResult<MixerLineInfo>::failure(MixerError::invalidLine);
    const MemoryMixerLine& line = destinations[destinationIndex].sources[sourceIndex];
    if (line.readError != MixerError::none)
        return MixerResult<MixerLineInfo>::failure(line.readError);
    return {MixerError::none, line.info};
}

// Returns the first control whose full type matches. The error tells the cases apart: invalidLine
// for an unknown line id, the line's own controlsError if set, and invalidControl when the line
// has no control of that type.
MixerResult<MixerControlInfo> MemoryMixerBackend::lineControl(MixerHandle mixer, quint32 lineId,
                                                              quint32 controlType)
{
    const std::scoped_lock lock(m_mutex);
    const Device* device = deviceOf(mixer);
    if (!device)
        return MixerResult<MixerControlInfo>::failure(MixerError::invalidHandle);
    const MemoryMixerLine* line = lineOf(*device, lineId);
    if (!line)
        return MixerResult<MixerControlInfo>::failure(MixerError::invalidLine);
    if (line->controlsError != MixerError::none)
        return MixerResult<MixerControlInfo>::failure(line->controlsError);
    for (const auto& control : line->controls)
        if (control.info.controlType == controlType)
            return {MixerError::none, control.info};
    return MixerResult<MixerControlInfo>::failure(MixerError::invalidControl);
}

// A line without controls succeeds with an empty list, whereas lineControl reports invalidControl
// for it. The list holds descriptions only; values are read through controlValue.
MixerResult<MixerControlList> MemoryMixerBackend::lineControls(MixerHandle mixer, quint32 lineId)
{
    const std::scoped_lock lock(m_mutex);
    const Device* device = deviceOf(mixer);
    if (!device)
        return MixerResult<MixerControlList>::failure(MixerError::invalidHandle);
    const MemoryMixerLine* line = lineOf(*device, lineId);
    if (!line)
        return MixerResult<MixerControlList>::failure(MixerError::invalidLine);
    if (line->controlsError != MixerError::none)
        return MixerResult<MixerControlList>::failure(line->controlsError);
    MixerControlList controls;
    for (const auto& control : line->controls)
        controls.push_back(control.info);
    return {MixerError::none, controls};
}

MixerResult<quint32> MemoryMixerBackend::controlValue(MixerHandle mixer, quint32 controlId)
{
    const std::scoped_lock lock(m_mutex);
    Device* device = deviceOf(mixer);
    if (!device)
        return MixerResult<quint32>::failure(MixerError::invalidHandle);
    const MemoryMixerControl* control = controlOf(*device, controlId);
    if (!control)
        return MixerResult<quint32>::failure(MixerError::invalidControl);
    if (control->readError != MixerError::none)
        return MixerResult<quint32>::failure(control->readError);
    return {MixerError::none, control->value};
}

// Stores the value without calling any notifier, unlike changeValue, so a write through a handle
// is not echoed back. The value is not limited to the control's range, and a set writeError leaves
// the old value in place.
int MemoryMixerBackend::setControlValue(MixerHandle mixer, quint32 controlId, quint32 value)
{
    const std::scoped_lock lock(m_mutex);
    Device* device = deviceOf(mixer);
    if (!device)
        return MixerError::invalidHandle;
    MemoryMixerControl* control = controlOf(*device, controlId);
    if (!control)
        return MixerError::invalidControl;
    if (control->writeError != MixerError::none)
        return control->writeError;
    control->value = value;
    return MixerError::none;
}

MixerResult<QStringList> MemoryMixerBackend::controlItemNames(MixerHandle mixer, quint32 controlId,
                                                              quint32 entries)
{
    const std::scoped_lock lock(m_mutex);
    Device* device = deviceOf(mixer);
    if (!device)
        return MixerResult<QStringList>::failure(MixerError::invalidHandle);
    const MemoryMixerControl* control = controlOf(*device, controlId);
    if (!control)
        return MixerResult<QStringList>::failure(MixerError::invalidControl);
    // `entries` is the total over all channels. A request for 8 names from a control that stores 4
    // fails as a whole instead of returning a short list; surplus names are cut off below.
    if (static_cast<quint32>(control->itemNames.size()) < entries)
        return MixerResult<QStringList>::failure(MixerError::invalidValue);
    return {MixerError::none, control->itemNames.mid(0, static_cast<qsizetype>(entries))};
}

// Replaces the earlier callback, and an empty one turns the reports off. Devices already present
// are not announced; the next addDevice while running, or the next start, is the first to call it.
void MemoryMixerBackend::setDevicesArrivedCallback(std::function<void()> callback)
{
    const std::scoped_lock lock(m_mutex);
    m_arrived = std::move(callback);
}
