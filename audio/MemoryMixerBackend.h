#pragma once

#include "audio/MixerBackend.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

// A mixer held in memory, for tests: devices are described with the structures below, values
// changed from outside report to open handles like a sound card would, and each call can be
// made to fail with a chosen code. Indexes, line identifiers and counts are filled in by
// addDevice; control identifiers are the caller's.

struct MemoryMixerControl
{
    MixerControlInfo info;
    quint32 value = 0;
    QStringList itemNames;
    int readError = MixerError::none;
    int writeError = MixerError::none;
};

struct MemoryMixerLine
{
    MixerLineInfo info;
    std::vector<MemoryMixerControl> controls;
    int readError = MixerError::none;     // reading the line's information fails with this code
    int controlsError = MixerError::none; // asking for its controls fails with this code
};

struct MemoryMixerDestination
{
    MemoryMixerLine line;
    std::vector<MemoryMixerLine> sources;
};

struct MemoryMixerDevice
{
    MixerDeviceCaps caps;
    std::vector<MemoryMixerDestination> destinations;
    int openError = MixerError::none;
    int capsError = MixerError::none;
};

// Small builders for the common shapes.
MemoryMixerControl memoryControl(quint32 controlId, quint32 controlType, const QString& name,
                                 quint32 value = 0);
MemoryMixerLine memoryLine(quint32 componentType, const QString& name,
                           std::vector<MemoryMixerControl> controls = {});

class MemoryMixerBackend final : public MixerBackend
{
public:
    // Returns the new device's number.
    quint32 addDevice(MemoryMixerDevice device);
    // Removes a device; its open handles report it lost and stop working.
    void removeDevice(quint32 deviceId);
    // A change made outside the program: stores the value and notifies every open handle.
    void changeValue(quint32 deviceId, quint32 controlId, quint32 value);
    quint32 value(quint32 deviceId, quint32 controlId) const;
    // A stopped server has no devices and loses every open handle; started again, its devices
    // are back and the arrival callback runs.
    void setServerRunning(bool running);
    void setControlReadError(quint32 deviceId, quint32 controlId, int error);

    int openHandles() const;
    int closeCalls() const;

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
        quint64 key = 0; // stable identity while the device exists
        MemoryMixerDevice description;
    };
    struct OpenHandle
    {
        quint64 deviceKey = 0;
        MixerNotifier notifier;
    };

    const Device* deviceOf(MixerHandle mixer) const;
    Device* deviceOf(MixerHandle mixer);
    const MemoryMixerLine* lineOf(const Device& device, quint32 lineId) const;
    const MemoryMixerControl* controlOf(const Device& device, quint32 controlId) const;
    MemoryMixerControl* controlOf(Device& device, quint32 controlId);
    std::vector<std::pair<MixerHandle, MixerNotifier>>
    takeHandlesOf(quint64 deviceKey); // caller holds the lock

    mutable std::mutex m_mutex;
    std::vector<Device> m_devices;
    std::map<MixerHandle, OpenHandle> m_handles;
    std::function<void()> m_arrived;
    MixerHandle m_lastHandle = noMixer;
    quint64 m_lastKey = 0;
    bool m_running = true;
    int m_closeCalls = 0;
};
