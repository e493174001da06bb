#include "engine/StackDevices.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "engine/EngineLoop.h"
#include "engine/LinphoneRef.h"
#include "engine/StackText.h"

#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/mssndcard.h>

namespace {

LinphoneAudioDevice* findDevice(bctbx_list_t* list, const QByteArray& id,
                                LinphoneAudioDeviceCapabilities capability)
{
    for (bctbx_list_t* it = list; it; it = bctbx_list_next(it)) {
        auto* device = static_cast<LinphoneAudioDevice*>(bctbx_list_get_data(it));
        if (stackCopy(linphone_audio_device_get_id(device)) == id &&
            (linphone_audio_device_get_capabilities(device) & capability))
            return device;
    }
    return nullptr;
}

} // namespace

StackDevices::StackDevices(LinphoneCore* core)
    : m_core(core)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    takeInventory();
}

void StackDevices::takeInventory()
{
    m_inventory.clear();
    // The list comes with a reference to each device; the strings are copied at once.
    const LinphoneAudioDeviceList list(linphone_core_get_extended_audio_devices(m_core));
    for (bctbx_list_t* it = list; it; it = bctbx_list_next(it)) {
        const auto* device = static_cast<const LinphoneAudioDevice*>(bctbx_list_get_data(it));
        const LinphoneAudioDeviceCapabilities caps = linphone_audio_device_get_capabilities(device);
        m_inventory.push_back({stackCopy(linphone_audio_device_get_id(device)),
                               fromStack(linphone_audio_device_get_device_name(device)),
                               stackCopy(linphone_audio_device_get_driver_name(device)),
                               (caps & LinphoneAudioDeviceCapabilityRecord) != 0,
                               (caps & LinphoneAudioDeviceCapabilityPlay) != 0});
    }
}

void StackDevices::logInventory() const
{
    int index = 0;
    for (const StackDevice& device : m_inventory) {
        logInfo(u"id = %d name=%S  driver=%S  input_count=%d  output_count=%d", index, device.name.toUtf8(),
                device.driver, device.canRecord ? 1 : 0, device.canPlay ? 1 : 0);
        ++index;
    }
}

// The stack's sound-server driver shares one connection per process and counts its users: every
// look for devices takes a reference that only the end of the stack gives back, so after a reload
// the connection would outlive a sound server that goes away, and never be made again.
MSSndCardDesc* StackDevices::soundServerDriver() const
{
    MSSndCardManager* manager = ms_factory_get_snd_card_manager(linphone_core_get_ms_factory(m_core));
    for (bctbx_list_t* it = manager->descs; it; it = bctbx_list_next(it)) {
        auto* desc = static_cast<MSSndCardDesc*>(bctbx_list_get_data(it));
        if (desc->driver_type && qstrcmp(desc->driver_type, SoundDeviceCatalog::soundServerDriver) == 0)
            return desc->unload ? desc : nullptr;
    }
    return nullptr;
}

void StackDevices::reload()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    linphone_core_reload_sound_devices(m_core);
    if (MSSndCardDesc* driver = soundServerDriver()) // gives back the reference the look took
        driver->unload(ms_factory_get_snd_card_manager(linphone_core_get_ms_factory(m_core)));
    takeInventory();
}

bool StackDevices::reconnect()
{
    Q_ASSERT(EngineLoop::isEngineThread());
    MSSndCardDesc* driver = soundServerDriver();
    if (!driver)
        return false;
    logInfo(u"[VoipEngine] Connecting the SIP stack to the sound server again");
    driver->unload(ms_factory_get_snd_card_manager(linphone_core_get_ms_factory(m_core)));
    linphone_core_reload_sound_devices(m_core); // the look makes the new connection, and keeps it
    takeInventory();
    return true;
}

void StackDevices::use(const QByteArray& captureId, const QByteArray& playbackId, LinphoneCall* call)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    const LinphoneAudioDeviceList list(linphone_core_get_extended_audio_devices(m_core));
    LinphoneAudioDevice* capture = findDevice(list, captureId, LinphoneAudioDeviceCapabilityRecord);
    LinphoneAudioDevice* playback = findDevice(list, playbackId, LinphoneAudioDeviceCapabilityPlay);
    // A device that disappeared meanwhile, or one that cannot do its side.
    if (!capture || !playback)
        throw Exception(u"[VoipEngine::setAudioDevices] Error setting audio devices error = %d", -2);
    // The defaults serve the calls to come; a running call is moved on its own.
    linphone_core_set_default_input_audio_device(m_core, capture);
    linphone_core_set_default_output_audio_device(m_core, playback);
    if (call) {
        linphone_call_set_input_audio_device(call, capture);
        linphone_call_set_output_audio_device(call, playback);
    }
    logInfo(u"Sound devices in use: capture '%S', playback '%S'", captureId, playbackId);
}

std::pair<QByteArray, QByteArray> StackDevices::inUse() const
{
    Q_ASSERT(EngineLoop::isEngineThread());
    const LinphoneAudioDevice* input = linphone_core_get_default_input_audio_device(m_core);
    const LinphoneAudioDevice* output = linphone_core_get_default_output_audio_device(m_core);
    return {input ? stackCopy(linphone_audio_device_get_id(input)) : QByteArray(),
            output ? stackCopy(linphone_audio_device_get_id(output)) : QByteArray()};
}

_MSSndCard* StackDevices::soundCard(bool capture) const
{
    Q_ASSERT(EngineLoop::isEngineThread());
    const LinphoneAudioDevice* device = capture ? linphone_core_get_default_input_audio_device(m_core)
                                                : linphone_core_get_default_output_audio_device(m_core);
    MSSndCardManager* manager = ms_factory_get_snd_card_manager(linphone_core_get_ms_factory(m_core));
    if (device) {
        if (MSSndCard* card = ms_snd_card_manager_get_card(manager, linphone_audio_device_get_id(device)))
            return card;
    }
    return capture ? ms_snd_card_manager_get_default_capture_card(manager)
                   : ms_snd_card_manager_get_default_playback_card(manager);
}
