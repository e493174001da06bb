// The main window's settings button.

#include "app/Exception.h"
#include "app/FormatText.h"
#include "app/VoipLangText.h"
#include "audio/AudioMixer.h"
#include "ui/controls/CLabel.h"
#include "ui/windows/CRudeZudizDlg.h"
#include "ui/windows/ModalDialog.h"
#include "ui/windows/ShowError.h"
#include "ui/windows/VoipSetupDlg.h"

// The devices chosen carry a running call at once; the sliders and the boost box then show the
// controls of the new devices.
void CRudeZudizDlg::onSettings()
{
    try {
        VoipSetupDlg dialog(this, *m_engine, m_config, m_texts, &m_worker);
        m_setupDlg = &dialog;
        const int result = execModal(dialog);
        m_setupDlg = nullptr;
        if (result != QDialog::Accepted)
            return;
        AudioDevice capture;
        AudioDevice playback;
        m_engine->getAudioDevices(capture, playback);
        m_mixer->init(capture.name, this, playback.name);
        readMixerValues();
    } catch (const Exception& e) {
        m_setupDlg = nullptr;
        showError(m_texts, text("IDS_SETUP_ERROR"), e.message());
    }
}

void CRudeZudizDlg::onSoundDevicesChanged(const QString& lostDevice)
{
    post([this, lostDevice] { handleSoundDevicesChanged(lostDevice); });
}

// A card came or went: the mixer follows the devices now in use, an open settings dialog offers
// the devices now present, and a device in use that went is named in the status line.
void CRudeZudizDlg::handleSoundDevicesChanged(const QString& lostDevice)
{
    if (!m_alive)
        return;
    try {
        AudioDevice capture;
        AudioDevice playback;
        m_engine->getAudioDevices(capture, playback);
        m_mixer->init(capture.name, this, playback.name);
    } catch (const Exception&) {
        // Logged when raised (no sound server now); the sliders are disabled below.
    }
    readMixerValues();
    if (m_setupDlg)
        m_setupDlg->refreshDevices();
    if (!lostDevice.isEmpty())
        m_statusLabel->setText(formatText(text("IDS_SOUND_DEVICE_LOST"), lostDevice));
}

void CRudeZudizDlg::onMixerControlsChanged()
{
    if (m_alive)
        readMixerValues();
}
