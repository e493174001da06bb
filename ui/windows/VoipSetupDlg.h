#pragma once

#include "account/AccountWorker.h"
#include "engine/AudioDevice.h"

#include <QDialog>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class CHyperLink;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class VoipEngine;
class VoipLangText;

// The settings, arranged as help for sound problems: the microphone and speaker devices (applied
// to the engine by Close only when the customer changed a list: a device list left as it was
// keeps the engine following the desktop's defaults) and the preferred codec (applied by Close,
// for as long as the program runs), the
// desktop's sound settings, links to the manual, the problem report, and the stored PIN with
// start at login (both take effect at once). Close accepts; Esc and the close box reject and
// apply nothing of the lists. Enter presses Close unless another button has the focus.
class VoipSetupDlg : public QDialog
{
    Q_OBJECT

public:
    // worker: where storing the PIN and the problem report run; none: the dialog has its own.
    VoipSetupDlg(QWidget* parent, VoipEngine& engine, VoipConfig& config, const VoipLangText& texts,
                 AccountWorker* worker = nullptr);
    // A PIN check still running is given up with the dialog.
    ~VoipSetupDlg() override;

    AccountWorker& accountWorker() { return m_worker; }

    // The desktop's sound settings: the first installed of the known programs, with arguments;
    // empty when none is. Looked for in searchPaths, or in PATH when none are given.
    static QStringList soundSettingsCommand(const QStringList& searchPaths = {});
    // The command of the sound settings button instead of the one looked up at each click; an
    // empty one stands for none installed (tests).
    void setSoundSettingsCommand(const QStringList& command);
    // The engine's device lists changed (a card plugged in or out): the lists show the devices
    // now present; a choice made here stays while its device does.
    void refreshDevices();

private:
    void buildControls();
    void setTexts();
    void fillCodecs();
    void fillDevices();
    static void fillDeviceList(QComboBox* list, const std::vector<AudioDevice>& devices, int selectedId);
    // Whether the customer picked another device than the list offered.
    static bool isDeviceChanged(const QComboBox* list, int offeredId);
    void updateDeleteButton();

    void onClose();
    void onSoundSettings();
    void onReportProblem();
    void onStorePin();
    void onPinStored(const AccountReply<bool>& reply);
    void onDeletePin();
    void onAutostartClicked(bool checked);

    VoipEngine& m_engine;
    VoipConfig& m_config;
    const VoipLangText& m_texts;
    std::unique_ptr<AccountWorker> m_ownWorker;
    AccountWorker& m_worker;
    std::optional<QStringList> m_soundSettingsCommand;

    QComboBox* m_captureList = nullptr;
    QComboBox* m_playbackList = nullptr;
    // The devices the lists offered by themselves (the ones in use); -1: none.
    int m_offeredCaptureId = -1;
    int m_offeredPlaybackId = -1;
    QComboBox* m_codecList = nullptr;
    CHyperLink* m_soundCheckLink = nullptr;
    CHyperLink* m_manualLink = nullptr;
    QLineEdit* m_pinEdit = nullptr;
    QCheckBox* m_autostartCheck = nullptr;
    QPushButton* m_storePinButton = nullptr;
    QPushButton* m_deletePinButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};
