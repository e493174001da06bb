#pragma once

#include "audio/MixerTypes.h"

#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

// What an open device reports. Both may be called on any thread, possibly with the backend's
// own lock held: they must only hand the event over (post it) and never call the backend.
struct MixerNotifier
{
    std::function<void(MixerHandle mixer, quint32 controlId)> controlChanged;
    std::function<void(MixerHandle mixer)> deviceLost; // removed, or the sound server went away
};

// The platform's mixer, presented as the model of MixerTypes.h. Devices are numbered from 0 in
// the backend's current order; everything else is addressed through an open handle.
class MixerBackend
{
public:
    virtual ~MixerBackend() = default;

    virtual quint32 deviceCount() = 0;
    // An empty notifier opens the device without notifications.
    virtual MixerResult<MixerHandle> open(quint32 deviceId, MixerNotifier notifier) = 0;
    virtual void close(MixerHandle mixer) = 0;

    virtual MixerResult<MixerDeviceCaps> deviceCaps(MixerHandle mixer) = 0;
    // The first destination of the component type.
    virtual MixerResult<MixerLineInfo> destinationByType(MixerHandle mixer, quint32 componentType) = 0;
    virtual MixerResult<MixerLineInfo> destination(MixerHandle mixer, quint32 index) = 0;
    virtual MixerResult<MixerLineInfo> source(MixerHandle mixer, quint32 destinationIndex,
                                              quint32 sourceIndex) = 0;
    // The line's first control of the type.
    virtual MixerResult<MixerControlInfo> lineControl(MixerHandle mixer, quint32 lineId,
                                                      quint32 controlType) = 0;
    virtual MixerResult<MixerControlList> lineControls(MixerHandle mixer, quint32 lineId) = 0;

    // Values are read and written as one uniform channel.
    virtual MixerResult<quint32> controlValue(MixerHandle mixer, quint32 controlId) = 0;
    virtual int setControlValue(MixerHandle mixer, quint32 controlId, quint32 value) = 0;
    // The item names of a multiple-item control: `entries` names (items × channels).
    virtual MixerResult<QStringList> controlItemNames(MixerHandle mixer, quint32 controlId,
                                                      quint32 entries) = 0;

    // Called (on any thread, same rules as MixerNotifier) when devices appear: a device was added,
    // or the sound server came back. An empty function detaches it.
    virtual void setDevicesArrivedCallback(std::function<void()> callback) = 0;

    // False while the backend does not know yet which devices there are (a sound server's first
    // answers are still on their way): no device now is then no verdict, and the devices reach the
    // arrival callback when they are known.
    virtual bool knowsDevices() { return true; }
};

class SoundServer;

// The mixer of this desktop: PulseAudio (served by PipeWire too), over the program's connection to
// the sound server (null: a connection of its own), once the server's first picture is there or
// `firstPicture` has passed (zero: at once; the devices then arrive when the server tells them).
std::shared_ptr<MixerBackend>
createSystemMixerBackend(std::shared_ptr<SoundServer> server = nullptr,
                         std::chrono::milliseconds firstPicture = std::chrono::seconds(5));
