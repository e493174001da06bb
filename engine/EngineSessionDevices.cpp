// EngineSession: sound devices and DTMF pacing.

#include "app/Exception.h"
#include "app/Log.h"
#include "engine/EngineSession.h"
#include "engine/VoipEngine.h"

#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/mssndcard.h>

namespace {

QString fromStack(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QByteArray stackCopy(const char* text)
{
    return text ? QByteArray(text) : QByteArray();
}

// One RFC 4733 event lasts 100 ms; the next may start after a short pause. Sent closer, the
// stack drops the digit that finds the previous one still running.
constexpr std::chrono::milliseconds dtmfSpacing{150};

} // namespace

void EngineSession::takeDeviceInventory()
{
    m_devices.clear();
    // The list comes with a reference to each device; the strings are copied at once.
    const LinphoneAudioDeviceList list(linphone_core_get_extended_audio_devices(m_core));
    for (bctbx_list_t* it = list; it; it = bctbx_list_next(it)) {
        const auto* device = static_cast<const LinphoneAudioDevice*>(bctbx_list_get_data(it));
        const LinphoneAudioDeviceCapabilities caps = linphone_audio_device_get_capabilities(device);
        m_devices.push_back({stackCopy(linphone_audio_device_get_id(device)),
                             fromStack(linphone_audio_device_get_device_name(device)),
                             stackCopy(linphone_audio_device_get_driver_name(device)),
                             (caps & LinphoneAudioDeviceCapabilityRecord) != 0,
                             (caps & LinphoneAudioDeviceCapabilityPlay) != 0});
    }
}

// The stack's sound-server driver shares one connection per process and counts its users: every
// look for devices takes a reference that only the end of the stack gives back, so after a reload
// the connection would outlive a sound server that goes away, and never be made again.
MSSndCardDesc* EngineSession::soundServerDriver() const
{
    MSSndCardManager* manager = ms_factory_get_snd_card_manager(linphone_core_get_ms_factory(m_core));
    for (bctbx_list_t* it = manager->descs; it; it = bctbx_list_next(it)) {
        auto* desc = static_cast<MSSndCardDesc*>(bctbx_list_get_data(it));
        if (desc->driver_type && qstrcmp(desc->driver_type, SoundDeviceCatalog::soundServerDriver) == 0)
            return desc->unload ? desc : nullptr;
    }
    return nullptr;
}

void EngineSession::reloadDevices()
{
    linphone_core_reload_sound_devices(m_core);
    if (MSSndCardDesc* driver = soundServerDriver()) // gives back the reference the look took
        driver->unload(ms_factory_get_snd_card_manager(linphone_core_get_ms_factory(m_core)));
    takeDeviceInventory();
}

bool EngineSession::soundIdle() const
{
    return !m_call && !m_echo->isRunning() && !m_tones->isPlaying();
}

bool EngineSession::reconnectSoundServer()
{
    MSSndCardDesc* driver = soundServerDriver();
    // Dropping the connection while a stream still uses it would pull it from under the stream.
    if (!driver || !soundIdle())
        return false;
    logInfo(u"[VoipEngine] Connecting the SIP stack to the sound server again");
    driver->unload(ms_factory_get_snd_card_manager(linphone_core_get_ms_factory(m_core)));
    linphone_core_reload_sound_devices(m_core); // the look makes the new connection, and keeps it
    takeDeviceInventory();
    return true;
}

LinphoneAudioDevice* EngineSession::findDevice(bctbx_list_t* list, const QByteArray& id,
                                               LinphoneAudioDeviceCapabilities capability) const
{
    for (bctbx_list_t* it = list; it; it = bctbx_list_next(it)) {
        auto* device = static_cast<LinphoneAudioDevice*>(bctbx_list_get_data(it));
        if (stackCopy(linphone_audio_device_get_id(device)) == id &&
            (linphone_audio_device_get_capabilities(device) & capability))
            return device;
    }
    return nullptr;
}

void EngineSession::setAudioDevices(const QByteArray& captureId, const QByteArray& playbackId)
{
    const LinphoneAudioDeviceList list(linphone_core_get_extended_audio_devices(m_core));
    LinphoneAudioDevice* capture = findDevice(list, captureId, LinphoneAudioDeviceCapabilityRecord);
    LinphoneAudioDevice* playback = findDevice(list, playbackId, LinphoneAudioDeviceCapabilityPlay);
    if (capture && playback) {
        // The defaults serve the calls to come; a running call is moved on its own.
        linphone_core_set_default_input_audio_device(m_core, capture);
        linphone_core_set_default_output_audio_device(m_core, playback);
        if (m_call) {
            linphone_call_set_input_audio_device(m_call, capture);
            linphone_call_set_output_audio_device(m_call, playback);
        }
    }
    // A device that disappeared meanwhile, or one that cannot do its side.
    if (!capture || !playback)
        throw Exception(u"[VoipEngine::setAudioDevices] Error setting audio devices error = %d", -2);
    logInfo(u"Sound devices in use: capture '%S', playback '%S'", captureId, playbackId);
    if (m_echo->isRunning())
        startEchoGraph();
}

std::pair<QByteArray, QByteArray> EngineSession::devicesInUse() const
{
    const LinphoneAudioDevice* input = linphone_core_get_default_input_audio_device(m_core);
    const LinphoneAudioDevice* output = linphone_core_get_default_output_audio_device(m_core);
    return {input ? stackCopy(linphone_audio_device_get_id(input)) : QByteArray(),
            output ? stackCopy(linphone_audio_device_get_id(output)) : QByteArray()};
}

_MSSndCard* EngineSession::soundCard(bool capture) const
{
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

void EngineSession::pumpDtmf(std::chrono::steady_clock::time_point now)
{
    if (m_dtmfQueue.empty() || now < m_nextDtmf)
        return;
    if (!m_call || m_engine.m_callState.load() != CallState::Connected) {
        m_dtmfQueue.clear();
        return;
    }
    const char digit = m_dtmfQueue.front();
    m_dtmfQueue.pop_front();
    linphone_call_send_dtmf(m_call, digit);
    m_nextDtmf = now + dtmfSpacing;
}
