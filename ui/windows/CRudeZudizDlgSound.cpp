// The main window's sound: the mixer of the devices in use with the volume sliders and the boost,
// the echo test, the level meters, the settings and the sound devices that come and go.

#include "app/Exception.h"
#include "app/FormatText.h"
#include "app/VoipLangText.h"
#include "audio/AudioMixer.h"
#include "ui/controls/CPeakMeterCtrl.h"
#include "ui/windows/CRudeZudizDlg.h"
#include "ui/windows/ModalDialog.h"
#include "ui/windows/ShowError.h"
#include "ui/windows/VoipSetupDlg.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QSlider>
#include <span>

namespace {

// The mixer's 0 … 65535 and the sliders' 0 … 100.
int sliderPosition(quint32 mixerValue)
{
    return int(mixerValue * 100u / 65535u);
}

quint32 mixerValue(int sliderPosition)
{
    return quint32(sliderPosition * 65535 / 100);
}

} // namespace

// The mixer follows the devices the engine uses; without one the window works without it.
void CRudeZudizDlg::initMixer()
{
    try {
        followDevicesInUse();
    } catch (const Exception& e) {
        showError(m_texts, text("IDS_ERROR_AUDIOMIXER_INIT"), e.message());
    }
}

// The mixer takes the controls of the devices the engine uses now.
void CRudeZudizDlg::followDevicesInUse()
{
    AudioDevice capture;
    AudioDevice playback;
    m_engine->getAudioDevices(capture, playback);
    m_mixer->init(capture.name, this, playback.name);
    if (!m_boostWanted || !m_mixer->isBoostAvailable())
        return;
    try {
        if ((m_mixer->getMicBoost() != 0) != *m_boostWanted)
            m_mixer->setMicBoost(*m_boostWanted ? 1 : 0);
    } catch (const Exception&) {
        // Logged when raised; the box shows the microphone's own state.
    }
}

void CRudeZudizDlg::readMixerValues()
{
    const QSignalBlocker speakerBlock(m_speakerSlider);
    const QSignalBlocker micBlock(m_micSlider);
    const QSignalBlocker boostBlock(m_boostCheck);
    const auto read = [this](QSlider* slider, bool available, MixerHandle mixer, quint32 control) {
        slider->setEnabled(available);
        if (!available)
            return;
        try {
            slider->setValue(sliderPosition(m_mixer->getVolumeValue(mixer, control)));
        } catch (const Exception&) {
            // Logged when raised; the slider keeps its place.
        }
    };
    read(m_speakerSlider, m_mixer->isMasterVolumeAvailable(), m_mixer->playbackMixer(),
         m_mixer->masterVolumeControlId());
    read(m_micSlider, m_mixer->isMicVolumeAvailable(), m_mixer->captureMixer(),
         m_mixer->micVolumeControlId());
    m_boostCheck->setVisible(m_mixer->isBoostAvailable());
    if (m_mixer->isBoostAvailable()) {
        try {
            m_boostCheck->setChecked(m_mixer->getMicBoost() != 0);
        } catch (const Exception&) {
        }
    }
}

// The levels are asked for only while they can move (a call or the echo test) and someone can
// see them (not hidden, not minimised), so that an idle program sleeps. The meters sink to rest
// by themselves after the last level.
void CRudeZudizDlg::updateLevelPolling()
{
    const bool wanted = m_levelsWanted && m_engine &&
                        (m_engine->getCallState() != CallState::Idle || m_engine->isEchoTest()) &&
                        isVisible() && !isMinimized();
    if (wanted && !m_levelTimer.isActive())
        m_levelTimer.start();
    else if (!wanted)
        m_levelTimer.stop();
}

void CRudeZudizDlg::onLevelTimer()
{
    unsigned speaker = 0;
    unsigned microphone = 0;
    try {
        m_engine->getSignalLevelValue(speaker, microphone);
    } catch (const Exception&) {
        // Logged when raised. Silent meters rather than a frozen level that looks like sound.
        speaker = 0;
        microphone = 0;
    }
    const int micLevel = int(microphone);
    const int speakerLevel = int(speaker);
    m_micMeter->setData(std::span<const int>(&micLevel, 1), 0, 1);
    m_speakerMeter->setData(std::span<const int>(&speakerLevel, 1), 0, 1);
    updateLevelPolling(); // the call may have ended since
}

void CRudeZudizDlg::onSpeakerSlider(int position)
{
    try {
        m_mixer->setVolumeValue(m_mixer->playbackMixer(), m_mixer->masterVolumeControlId(),
                                mixerValue(position));
    } catch (const Exception&) {
        // Logged when raised; the next move tries again.
    }
}

void CRudeZudizDlg::onMicSlider(int position)
{
    try {
        m_mixer->setVolumeValue(m_mixer->captureMixer(), m_mixer->micVolumeControlId(), mixerValue(position));
    } catch (const Exception&) {
    }
}

void CRudeZudizDlg::onBoost(bool checked)
{
    try {
        m_mixer->setMicBoost(checked ? 1 : 0);
        m_boostWanted = checked;
    } catch (const Exception& e) {
        showError(m_texts, text("IDS_BOOST_ERROR"), e.message());
    }
}

void CRudeZudizDlg::onEchoTest(bool checked)
{
    m_engine->setEchoTest(checked);
    updateLevelPolling();
}

void CRudeZudizDlg::onMasterVolumeChanged(quint32 value)
{
    if (!m_alive)
        return;
    const QSignalBlocker block(m_speakerSlider);
    m_speakerSlider->setValue(sliderPosition(value));
}

void CRudeZudizDlg::onMicVolumeChanged(quint32 value)
{
    if (!m_alive)
        return;
    const QSignalBlocker block(m_micSlider);
    m_micSlider->setValue(sliderPosition(value));
}

void CRudeZudizDlg::onMicBoostChanged(qint32 on)
{
    if (!m_alive)
        return;
    const QSignalBlocker block(m_boostCheck);
    m_boostCheck->setChecked(on != 0);
}

void CRudeZudizDlg::onMixerControlsChanged()
{
    if (m_alive)
        readMixerValues();
}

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
        followDevicesInUse();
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
        followDevicesInUse();
    } catch (const Exception&) {
        // Logged when raised (no sound server now); the sliders are disabled below.
    }
    readMixerValues();
    if (m_setupDlg)
        m_setupDlg->refreshDevices();
    if (!lostDevice.isEmpty()) {
        m_panel.soundDeviceLost(lostDevice, CallPanel::Clock::now());
        render();
    }
}
