#pragma once

#include "engine/AudioDevice.h"

#include <QByteArray>
#include <QString>
#include <mutex>
#include <vector>

// The engine's two device lists (capture and playback) over the SIP stack's device inventory.
// Only devices of the sound server are listed, never the stack's ALSA pseudo-devices; a two-way
// card (the stack merges a sink and a source that share a description, as a laptop's built-in
// card does) is in both lists under its one name. A device keeps its AudioDevice::id for the
// engine's lifetime, across reloads of the inventory, so an id taken from a list stays valid (or
// names a device that is gone). Written on the engine thread, read from any thread.
class SoundDeviceCatalog
{
public:
    // One device as the stack lists it.
    struct StackDevice
    {
        QByteArray id; // the stack's id ("PulseAudio Unknown: <description>")
        QString name;
        QByteArray driver;
        bool canRecord = false;
        bool canPlay = false;
    };

    // The driver whose devices are the sound server's (PipeWire desktops serve it too).
    static constexpr const char* soundServerDriver = "PulseAudio";

    // Replaces the lists with the devices of `inventory`.
    void update(const std::vector<StackDevice>& inventory);

    std::vector<AudioDevice> capture() const;
    std::vector<AudioDevice> playback() const;
    // The stack's id of a listed device; empty when the id is unknown or the device is gone.
    QByteArray stackIdOf(int id, bool capture) const;
    // The id of a stack device (listed now or before); -1 for one never listed.
    int idOf(const QByteArray& stackId) const;
    // The name a stack device was listed under (now or before); empty for one never listed.
    QString nameOf(const QByteArray& stackId) const;

    // The entry of `devices` named `wanted`, else the one named `fallback`, else the first;
    // none (id -1) for an empty list.
    static AudioDevice pick(const std::vector<AudioDevice>& devices, const QString& wanted,
                            const QString& fallback);

private:
    struct Known
    {
        QByteArray stackId;
        QString name;
    };
    int idFor(const QByteArray& stackId, const QString& name); // with m_mutex held

    mutable std::mutex m_mutex;
    std::vector<Known> m_known; // every device ever listed; the index is the AudioDevice id
    std::vector<AudioDevice> m_capture;
    std::vector<AudioDevice> m_playback;
};
