#pragma once

#include "engine/SoundDeviceCatalog.h"

#include <QByteArray>
#include <linphone/core.h>
#include <utility>
#include <vector>

struct _MSSndCard;
struct _MSSndCardDesc;

// The SIP stack's side of the sound devices: its inventory (ids, names, drivers, what each can
// do), the devices it opens its streams on, its sound-server driver's connection, and the cards
// for the engine's own graphs (tones, echo test). Engine thread only.
class StackDevices
{
public:
    using StackDevice = SoundDeviceCatalog::StackDevice;

    // Takes the stack's inventory.
    explicit StackDevices(LinphoneCore* core);

    const std::vector<StackDevice>& inventory() const { return m_inventory; }
    void logInventory() const;
    // The stack opens what comes from now on on these devices, and `call` (if any) moves to them.
    // Throws the setAudioDevices Exception when one is not listed or cannot do its side.
    void use(const QByteArray& captureId, const QByteArray& playbackId, LinphoneCall* call);
    // The stack's ids of the devices in use (capture, playback); empty where there is none.
    std::pair<QByteArray, QByteArray> inUse() const;
    // The stack lists the sound server's devices again (a card came or went).
    void reload();
    // After the sound server came back: the stack's connection to it is made again. Only while no
    // sound stream of the stack runs (the caller knows); false when the driver cannot be reloaded.
    bool reconnect();
    // The card in use for capture or playback, else the stack's default one.
    _MSSndCard* soundCard(bool capture) const;

private:
    void takeInventory();
    _MSSndCardDesc* soundServerDriver() const;

    LinphoneCore* m_core;
    std::vector<StackDevice> m_inventory;
};
