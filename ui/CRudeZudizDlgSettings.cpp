// The main window's settings button.

#include "app/Exception.h"
#include "app/VoipLangText.h"
#include "audio/AudioMixer.h"
#include "ui/CRudeZudizDlg.h"
#include "ui/ModalDialog.h"
#include "ui/ShowError.h"
#include "ui/VoipSetupDlg.h"

// The sliders are not read again: the mixer's notifications move them from now on.
void CRudeZudizDlg::onSettings()
{
    try {
        VoipSetupDlg dialog(this, *m_engine, m_config, m_texts, &m_worker);
        if (execModal(dialog) != QDialog::Accepted)
            return;
        AudioDevice capture;
        AudioDevice playback;
        m_engine->getAudioDevices(capture, playback);
        m_mixer->init(capture.name, this, playback.name);
    } catch (const Exception& e) {
        showError(m_texts, text("IDS_SETUP_ERROR"), e.message());
    }
}
