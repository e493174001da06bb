// SoundServer: the picture, as the server's answers and change events make it.

#include "app/Log.h"
#include "audio/SoundServer.h"

#include <algorithm>
#include <pulse/introspect.h>

namespace {

// Falls back from the description to the name and then to an empty string, so a null field gives
// text that can be shown and compared.
QString descriptionFrom(const char* description, const char* name)
{
    return QString::fromUtf8(description ? description : (name ? name : ""));
}

// Matches the lower-case word anywhere in the port name: "analog-output-headphones" counts,
// "Headphones" does not. A null name counts as no headphones.
bool isHeadphonePort(const char* portName)
{
    return portName && QByteArray(portName).contains("headphone");
}

// Whether a device changed in what the device list shows (not its volume or port).
bool listedAlike(const SoundServer::Device& a, const SoundServer::Device& b)
{
    return a.index == b.index && a.name == b.name && a.description == b.description;
}

// A template because pa_sink_info and pa_source_info are unrelated structs that share these field
// names. The decibel flag comes from the caller, since each struct has its own constant for it.
template <typename Info> SoundServer::Volume volumeFrom(const Info& info, bool decibel)
{
    SoundServer::Volume volume;
    volume.channels = info.volume;
    volume.muted = info.mute != 0;
    volume.base = info.base_volume;
    volume.decibel = decibel;
    return volume;
}

} // namespace

// takeDevice relies on this to tell a real volume change from a repeated answer. pa_cvolume_equal
// compares the number of channels as well as each channel's level.
bool SoundServer::Volume::operator==(const Volume& other) const
{
    return pa_cvolume_equal(&channels, &other.channels) && muted == other.muted && base == other.base &&
           decibel == other.decibel;
}

// The result points into the snapshot's own vector, so it must not be kept across a change to that
// list. It is null when no device has this index.
const SoundServer::Device* SoundServer::Snapshot::find(Kind kind, quint32 index) const
{
    const std::vector<Device>& list = devices(kind);
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const Device& d) { return d.index == index; });
    return found == list.end() ? nullptr : &*found;
}

QString SoundServer::Snapshot::descriptionOf(const std::vector<Device>& devices, const QByteArray& name) const
{
    for (const Device& device : devices)
        if (device.name == name)
            return device.description;
    return {};
}

// Two devices may share a description. The first match wins, which in the picture is the one with
// the lowest index, because takeDevice keeps the lists sorted.
QByteArray SoundServer::Snapshot::nameOf(const std::vector<Device>& devices, const QString& description) const
{
    for (const Device& device : devices)
        if (device.description == description)
            return device.name;
    return {};
}

QByteArray SoundServer::Snapshot::sinkOfOurStreams() const
{
    // The streams are sorted by index, so back() is the one with the highest index: with streams 4
    // and 9 the device of 9 is taken. That device may not be in the list, and then the name is
    // empty, as it is without streams.
    const Device* sink = ourPlayback.empty() ? nullptr : find(Kind::Sink, ourPlayback.back().device);
    return sink ? sink->name : QByteArray();
}

QByteArray SoundServer::Snapshot::sourceOfOurStreams() const
{
    const Device* source = ourRecording.empty() ? nullptr : find(Kind::Source, ourRecording.back().device);
    return source ? source->name : QByteArray();
}

void SoundServer::take(const pa_server_info* info)
{
    if (!info)
        return;
    const QByteArray sink(info->default_sink_name ? info->default_sink_name : "");
    const QByteArray source(info->default_source_name ? info->default_source_name : "");
    // An answer that names the same defaults again stays silent, so observers hear of real changes
    // only.
    if (sink == m_picture.defaultSink && source == m_picture.defaultSource)
        return;
    m_picture.defaultSink = sink;
    m_picture.defaultSource = source;
    announce({true, false});
}

void SoundServer::take(const pa_sink_info* info)
{
    if (!info)
        return;
    Device device;
    device.index = info->index;
    device.name = QByteArray(info->name ? info->name : "");
    device.description = descriptionFrom(info->description, info->name);
    // A sink without an active port has a null pointer here, which must be tested before its name
    // is read.
    device.headphones = info->active_port && isHeadphonePort(info->active_port->name);
    device.volume = volumeFrom(*info, (info->flags & PA_SINK_DECIBEL_VOLUME) != 0);
    takeDevice(Kind::Sink, std::move(device));
}

void SoundServer::take(const pa_source_info* info)
{
    // A monitor only repeats what a sink plays: it is no microphone.
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    Device device;
    device.index = info->index;
    device.name = QByteArray(info->name ? info->name : "");
    device.description = descriptionFrom(info->description, info->name);
    device.volume = volumeFrom(*info, (info->flags & PA_SOURCE_DECIBEL_VOLUME) != 0);
    takeDevice(Kind::Source, std::move(device));
}

void SoundServer::take(const pa_sink_input_info* info)
{
    // Streams of other programs are dropped here, so the two stream lists hold our own only.
    if (info && isOurs(info->proplist))
        takeStream(Kind::Sink, {info->index, info->sink});
}

void SoundServer::take(const pa_source_output_info* info)
{
    if (info && isOurs(info->proplist))
        takeStream(Kind::Source, {info->index, info->source});
}

// Inserts or updates one device, then tells observers what kind of change it was. A change of the
// headphones flag alone is stored without any news.
void SoundServer::takeDevice(Kind kind, Device device)
{
    std::vector<Device>& list = kind == Kind::Sink ? m_picture.sinks : m_picture.sources;
    // Finds the device or the place that keeps the list sorted: with indexes 3 and 7, device 5
    // lands on 7 and is inserted before it. The check of at->index below tells the two cases
    // apart.
    const auto at = std::lower_bound(list.begin(), list.end(), device.index,
                                     [](const Device& d, quint32 index) { return d.index < index; });
    if (at == list.end() || at->index != device.index) {
        list.insert(at, std::move(device));
        announce({true, false});
        return;
    }
    // Both comparisons must come before the move below, which overwrites the old state they need.
    const bool listChanged = !listedAlike(*at, device);
    const bool volumeChanged = !(at->volume == device.volume);
    *at = std::move(device);
    if (listChanged)
        announce({true, false});
    // While our writes are under way the news are of older ones: the last answer decides.
    if (volumeChanged && m_picture.connected && !isWritingVolume(kind, at->index))
        tellVolume(kind, *at);
}

void SoundServer::removeDevice(Kind kind, quint32 index)
{
    std::vector<Device>& list = kind == Kind::Sink ? m_picture.sinks : m_picture.sources;
    // An index that was never listed, such as that of a monitor source, erases nothing and so
    // announces nothing.
    if (std::erase_if(list, [index](const Device& d) { return d.index == index; }) > 0)
        announce({true, false});
}

void SoundServer::takeStream(Kind kind, const Stream& stream)
{
    std::vector<Stream>& list = kind == Kind::Sink ? m_picture.ourPlayback : m_picture.ourRecording;
    const auto at = std::lower_bound(list.begin(), list.end(), stream.index,
                                     [](const Stream& s, quint32 index) { return s.index < index; });
    // Only an exact repeat is silent. If stream 9 moves from device 1 to device 2, its entry is
    // overwritten in place and the change is announced.
    if (at != list.end() && *at == stream)
        return;
    if (at != list.end() && at->index == stream.index)
        *at = stream;
    else
        list.insert(at, stream);
    announce({false, true});
}

void SoundServer::removeStream(Kind kind, quint32 index)
{
    std::vector<Stream>& list = kind == Kind::Sink ? m_picture.ourPlayback : m_picture.ourRecording;
    if (std::erase_if(list, [index](const Stream& s) { return s.index == index; }) > 0)
        announce({false, true});
}

// Nothing is told while a connection's first picture is gathered: it is told whole.
void SoundServer::announce(Change change)
{
    // A change held back here is not queued. It is already in m_picture, so a later announcement
    // carries it along.
    if (!m_complete || m_pendingParts > 0)
        return;
    if (change.devices && m_picture.connected)
        logInfo(u"[SoundServer] Sound server: %d sinks, %d sources, default sink '%S', default source '%S'",
                static_cast<int>(m_picture.sinks.size()), static_cast<int>(m_picture.sources.size()),
                m_picture.defaultSink, m_picture.defaultSource);
    // Observers run inside this call and get the picture by reference, so they see it as it stands
    // after the change.
    for (const auto& [id, observer] : m_devicesObservers)
        observer(m_picture, change);
}
