/*
 * Shows the sound devices, codec, PIN and autostart settings, with links and buttons for help. The
 * constructor builds the controls, fills in texts by object name and then loads values from the
 * engine and the config. Codec and device choices wait for onClose(), whereas autostart and PIN
 * deletion act at once, and storing a PIN runs on the account worker and finishes in
 * onPinStored(). For each device list the dialog remembers the id it offered, which is how a
 * customer's choice is told from a device merely displayed.
 */
#include "ui/windows/VoipSetupDlg.h"

#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/Log.h"
#include "app/VoipLangText.h"
#include "engine/VoipEngine.h"
#include "ui/controls/CHyperLink.h"
#include "ui/controls/DialogUnits.h"
#include "ui/controls/Images.h"
#include "ui/controls/TextFit.h"
#include "ui/desktop/ProcessRunner.h"
#include "ui/windows/ModalDialog.h"
#include "ui/windows/QueryMessageBox.h"
#include "ui/windows/SendProblemDlg.h"
#include "ui/windows/ShowError.h"
#include "ui/windows/ShowMessage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStandardPaths>
#include <algorithm>

namespace {

// Hands back the widget with its own type, so that creating, naming and placing it fit in one
// expression. The object names matter beyond tests: setTexts() finds most controls by them.
template <typename Widget> Widget* named(Widget* widget, const char* name, const QRect& geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

// In dialog units; a longer text takes the room beside and below it.
constexpr QRect autostartBox(222, 230, 134, 10);
// Space kept free between the autostart text and the right edge of its group frame.
constexpr int frameMarginUnits = 4;

QLabel* staticText(QWidget* parent, const char* name, const QRect& geometry, const QString& text = QString())
{
    auto* label = named(new QLabel(text, parent), name, geometry);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLabel* centredTitle(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* label = named(new QLabel(parent), name, geometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

QLabel* picture(QWidget* parent, const char* name, const QRect& geometry, Image image)
{
    auto* label = named(new QLabel(parent), name, geometry);
    // The picture is a square on the shorter side, centred in its area. The speaker's area of 18
    // by 13 units therefore gets a picture about 13 units wide.
    const int side = qMin(geometry.width(), geometry.height());
    label->setPixmap(imagePixmap(image, QSize(side, side), parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The item data of the selection; -1: none.
int selectedId(const QComboBox* list)
{
    // An empty list has the current index -1. The item data has to be an int, as toInt() would
    // turn anything else into 0 or some converted number.
    return list->currentIndex() >= 0 ? list->currentData().toInt() : -1;
}

// The item whose data equals `position` wins; none: the first item.
void selectOrFirst(QComboBox* list, int index)
{
    // Callers pass -1 when nothing matched. For an empty list the result is -1 too, which means no
    // selection.
    list->setCurrentIndex(index >= 0 ? index : (list->count() > 0 ? 0 : -1));
}

} // namespace

// The order counts: setTexts() looks up the controls that buildControls() names, and the lists
// must exist before they are filled. As in the member list, m_ownWorker must come before m_worker,
// which may refer to it.
VoipSetupDlg::VoipSetupDlg(QWidget* parent, VoipEngine& engine, VoipConfig& config, const VoipLangText& texts,
                           AccountWorker* worker)
    : QDialog(parent)
    , m_engine(engine)
    , m_config(config)
    , m_texts(texts)
    , m_ownWorker(worker ? nullptr : std::make_unique<AccountWorker>())
    , m_worker(worker ? *worker : *m_ownWorker)
{
    setObjectName(QStringLiteral("setupDialog"));
    buildControls();
    setTexts();
    m_pinEdit->setText(m_config.readStoredPin());
    // setChecked() does not emit clicked, so loading the stored state does not run
    // onAutostartClicked() and write it back.
    m_autostartCheck->setChecked(m_config.isAutostartEnabled());
    fillCodecs();
    fillDevices();
    updateDeleteButton();
    m_closeButton->setFocus();
}

VoipSetupDlg::~VoipSetupDlg()
{
    // Only the PIN job is given up here, since its callback captures this and a borrowed worker
    // may live on. A problem report is cancelled by the destructor of its own dialog.
    m_worker.cancel(AccountPurpose::StorePin);
}

void VoipSetupDlg::buildControls()
{
    const DialogUnits du(font());
    setFixedSize(du.size(385, 383));

    // Group frames first, so that the controls they frame lie above them.
    QFont groupFont = font();
    groupFont.setBold(true);
    // The titles are a quarter larger than the dialog's font: 10 points become 12.5.
    groupFont.setPointSizeF(groupFont.pointSizeF() * 1.25);
    const auto group = [&](const char* name, const QRect& geometry) {
        auto* box = named(new QGroupBox(this), name, geometry);
        box->setFont(groupFont);
        return box;
    };
    group("deviceGroup", du.rect(7, 10, 371, 107));
    group("codecGroup", du.rect(6, 119, 371, 66));
    group("storePinGroup", du.rect(8, 193, 371, 74));
    group("troubleGroup", du.rect(8, 276, 371, 78));

    const QCursor hand = handCursor(devicePixelRatioF());
    staticText(this, "deviceHelpText", du.rect(16, 25, 360, 16));
    m_soundCheckLink = named(new CHyperLink(QString(), this), "soundCheckLink", du.rect(108, 44, 169, 8));
    m_soundCheckLink->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_soundCheckLink->setLinkCursor(hand);
    // The two list titles are centred over their lists and use the lists' width, so that a
    // title that is wider in this font than in the original box stays on its one line.
    centredTitle(this, "deviceTitle", du.rect(54, 66, 137, 8));
    picture(this, "microphonePicture", du.rect(24, 74, 18, 18), Image::Microphone);
    m_captureList = named(new QComboBox(this), "captureList", du.rect(54, 79, 137, 14));
    auto* soundSettings = named(new QPushButton(this), "soundSettingsButton", du.rect(227, 94, 106, 15));
    connect(soundSettings, &QPushButton::clicked, this, &VoipSetupDlg::onSoundSettings);
    picture(this, "speakerPicture", du.rect(24, 98, 18, 13), Image::Speaker);
    m_playbackList = named(new QComboBox(this), "playbackList", du.rect(54, 98, 138, 14));

    staticText(this, "codecDescText", du.rect(27, 134, 344, 14));
    centredTitle(this, "codecTitle", du.rect(38, 153, 302, 8));
    m_codecList = named(new QComboBox(this), "codecList", du.rect(38, 165, 302, 14));

    staticText(this, "storePinText", du.rect(16, 210, 361, 18));
    auto* pinLabel = staticText(this, "pinLabel", du.rect(14, 227, 15, 8), QStringLiteral("PIN:"));
    m_pinEdit = named(new QLineEdit(this), "pinEdit", du.rect(31, 226, 116, 14));
    m_pinEdit->setEchoMode(QLineEdit::Password);
    // Digits only, in any number, and an empty field is valid too; typing "12a" leaves "12". The
    // field is the validator's parent and deletes it.
    m_pinEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pinEdit));
    pinLabel->setBuddy(m_pinEdit);
    m_autostartCheck = named(new QCheckBox(this), "autostartCheck", du.rect(autostartBox));
    // Connected to clicked, not toggled, so only the customer's action writes the setting, not a
    // setChecked() from code.
    connect(m_autostartCheck, &QCheckBox::clicked, this, &VoipSetupDlg::onAutostartClicked);
    m_storePinButton = named(new QPushButton(this), "storePinButton", du.rect(32, 244, 50, 14));
    connect(m_storePinButton, &QPushButton::clicked, this, &VoipSetupDlg::onStorePin);
    m_deletePinButton = named(new QPushButton(this), "deletePinButton", du.rect(98, 244, 50, 14));
    connect(m_deletePinButton, &QPushButton::clicked, this, &VoipSetupDlg::onDeletePin);

    staticText(this, "troubleText", du.rect(19, 290, 355, 16));
    m_manualLink = named(new CHyperLink(QString(), this), "manualLink", du.rect(108, 313, 169, 8));
    m_manualLink->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_manualLink->setLinkCursor(hand);
    auto* report = named(new QPushButton(this), "reportButton", du.rect(150, 330, 86, 14));
    connect(report, &QPushButton::clicked, this, &VoipSetupDlg::onReportProblem);

    m_closeButton = named(new QPushButton(this), "closeButton", du.rect(164, 364, 60, 14));
    // Enter therefore closes through onClose() and applies the choices. Esc goes to
    // QDialog::reject() and leaves codec and devices unapplied.
    m_closeButton->setDefault(true);
    connect(m_closeButton, &QPushButton::clicked, this, &VoipSetupDlg::onClose);

    // Each call places its second widget right after its first, so the calls form a chain and have
    // to stay in this order. A new control needs its link on both sides.
    setTabOrder(m_soundCheckLink, m_captureList);
    setTabOrder(m_captureList, m_playbackList);
    setTabOrder(m_playbackList, soundSettings);
    setTabOrder(soundSettings, m_codecList);
    setTabOrder(m_codecList, m_pinEdit);
    setTabOrder(m_pinEdit, m_autostartCheck);
    setTabOrder(m_autostartCheck, m_storePinButton);
    setTabOrder(m_storePinButton, m_deletePinButton);
    setTabOrder(m_deletePinButton, m_manualLink);
    setTabOrder(m_manualLink, report);
    setTabOrder(report, m_closeButton);
}

void VoipSetupDlg::setTexts()
{
    const auto text = [this](const char* key) { return m_texts.getText(key); };
    // Tries a label, then a button, then a group box with that name. A name that matches none of
    // them is skipped silently, so a renamed control simply stays without text.
    const auto setText = [this](const char* name, const QString& value) {
        if (auto* label = findChild<QLabel*>(QString::fromLatin1(name)))
            label->setText(value);
        else if (auto* button = findChild<QAbstractButton*>(QString::fromLatin1(name)))
            button->setText(value);
        else if (auto* box = findChild<QGroupBox*>(QString::fromLatin1(name)))
            box->setTitle(value);
    };
    setWindowTitle(text("IDS_SETUPDLG_TITLE"));
    setText("troubleGroup", text("IDS_VOLGRP_TITLE"));
    setText("soundSettingsButton", text("IDS_BTNVOL_TITLE"));
    setText("troubleText", text("IDS_VOL_TITLE"));
    setText("deviceGroup", text("IDS_DEVGRP_TITLE"));
    setText("deviceHelpText", text("IDS_DEV_TITLE1"));
    setText("deviceTitle", text("IDS_DEV_TITLE2"));
    setText("codecGroup", text("IDS_GRPCODEC_TITLE"));
    setText("codecTitle", text("IDS_CODEC_TITLE"));
    setText("codecDescText", text("IDS_CODEC_DESC"));
    setText("closeButton", text("IDS_SETUP_BTNCLOSE"));
    setText("reportButton", text("IDS_BTN_REPORT_PROBLEM"));

    // Each link shows its own address.
    m_soundCheckLink->setText(text("IDS_VOL_TITLE_LNK"));
    m_soundCheckLink->setUrl(text("IDS_VOL_TITLE_LNK"));
    m_manualLink->setText(text("IDS_MANUAL"));
    m_manualLink->setUrl(text("IDS_MANUAL"));

    setText("storePinGroup", text("IDS_STOREPIN_TITLE"));
    setText("storePinText", text("IDS_STOREPIN_TEXT"));
    setText("storePinButton", text("IDS_STOREPIN_OK"));
    setText("deletePinButton", text("IDS_STOREPIN_DISCART"));
    // A longer text takes the room to the frame's edge, then the lines below.
    const DialogUnits du(font());
    const QWidget* frame = findChild<QWidget*>(QStringLiteral("storePinGroup"));
    // The limit is the frame's right edge less the margin, in the dialog's pixels. In units, the
    // frame ends at 8 + 371 = 379, so text may run to about 375, while the plain box ends at 222 +
    // 134 = 356.
    setCheckBoxText(*m_autostartCheck, text("IDS_AUTOSTART"), du.rect(autostartBox),
                    frame->geometry().right() - du.x(frameMarginUnits));
}

void VoipSetupDlg::fillCodecs()
{
    // Has to be a reference to the engine's own list: the selected codec is recognised by its
    // address, and an element of a copy would never match.
    const auto& codecs = m_engine.getCodecs();
    const CodecInfo* selected = m_engine.getSelectedCodec();
    int selectedIndex = -1;
    for (size_t row = 0; row < codecs.size(); ++row) {
        // The row number is the item data, which onClose() uses to find the codec again. The list
        // is not cleared first, so a second call would add every codec twice.
        m_codecList->addItem(codecs[row].description, static_cast<int>(row));
        if (&codecs[row] == selected)
            selectedIndex = static_cast<int>(row);
    }
    selectOrFirst(m_codecList, selectedIndex);
}

void VoipSetupDlg::fillDevices()
{
    AudioDevice capture;
    AudioDevice playback;
    // Fills both arguments, capture first and playback second.
    m_engine.getAudioDevices(capture, playback);
    fillDeviceList(m_playbackList, m_engine.getPlaybackDevices(), playback.id);
    fillDeviceList(m_captureList, m_engine.getCaptureDevices(), capture.id);
    // Read after the selection is made, so a fallback counts as offered, not as chosen. With
    // device 7 in use but only 3 and 5 listed, the list shows 3, the offered id is 3, and closing
    // changes nothing.
    m_offeredPlaybackId = selectedId(m_playbackList);
    m_offeredCaptureId = selectedId(m_captureList);
}

// Item data: the device's id, which stays valid (or names a device gone) while the engine's lists
// follow cards plugged in and out.
void VoipSetupDlg::fillDeviceList(QComboBox* list, const std::vector<AudioDevice>& devices, int selectedId)
{
    // Unlike the codec list, this one is filled again by refreshDevices(), so the old entries have
    // to go first.
    list->clear();
    int selectedIndex = -1;
    for (size_t entry = 0; entry < devices.size(); ++entry) {
        list->addItem(devices[entry].name, devices[entry].id);
        // Should an id occur twice, its first entry is selected.
        if (devices[entry].id == selectedId && selectedIndex < 0)
            selectedIndex = static_cast<int>(entry);
    }
    selectOrFirst(list, selectedIndex);
}

// A list the customer changed keeps the choice while its device is present; any other list shows
// the device in use now.
void VoipSetupDlg::refreshDevices()
{
    AudioDevice capture;
    AudioDevice playback;
    try {
        m_engine.getAudioDevices(capture, playback);
    } catch (const Exception&) {
        // Logged when raised: no device in use now; the first listed is offered.
    }
    // Runs once per list. The customer's choice has to be read before fillDeviceList(), which
    // clears the list and with it the selection.
    const auto refill = [](QComboBox* list, int& offeredId, const std::vector<AudioDevice>& devices,
                           int inUse) {
        const bool changed = isDeviceChanged(list, offeredId);
        // The -1 for an unchanged list is only a filler: the result of the search below is used
        // only when the list was changed.
        const int chosen = changed ? selectedId(list) : -1;
        const bool present = std::any_of(devices.begin(), devices.end(),
                                         [chosen](const AudioDevice& d) { return d.id == chosen; });
        fillDeviceList(list, devices, inUse);
        // The device in use becomes the new baseline before the choice is put back, so the choice
        // still counts as a change. Say 3 was offered, the customer picked 5, and 8 is now in use:
        // the baseline becomes 8 and the list shows 5, which onClose() applies. If 5 is gone, the
        // list stays on 8 and the choice is dropped.
        offeredId = selectedId(list);
        if (changed && present)
            list->setCurrentIndex(list->findData(chosen));
    };
    refill(m_playbackList, m_offeredPlaybackId, m_engine.getPlaybackDevices(), playback.id);
    refill(m_captureList, m_offeredCaptureId, m_engine.getCaptureDevices(), capture.id);
}

bool VoipSetupDlg::isDeviceChanged(const QComboBox* list, int offeredId)
{
    // Compares ids, not positions, so a reordered list is no change. Going back to the offered
    // device undoes the change, and an empty list never counts as changed.
    return list->currentIndex() >= 0 && selectedId(list) != offeredId;
}

void VoipSetupDlg::updateDeleteButton()
{
    // Follows the PIN held by the config, not the text in the field, so typing does not enable the
    // button.
    m_deletePinButton->setEnabled(!m_config.readStoredPin().isEmpty());
}

void VoipSetupDlg::onClose()
{
    try {
        if (m_codecList->currentIndex() >= 0) {
            const int row = m_codecList->currentData().toInt();
            // The codec is set on every close, changed or not, unlike the devices below.
            m_engine.setPreferredCodec(&m_engine.getCodecs().at(static_cast<size_t>(row)));
        }
        // Only a change is a choice: devices merely shown stay the desktop's to change.
        const bool changed = isDeviceChanged(m_captureList, m_offeredCaptureId) ||
                             isDeviceChanged(m_playbackList, m_offeredPlaybackId);
        // The engine takes both ids in one call, so a change in one list also passes on what the
        // other shows. If either list is empty, neither device is set.
        if (changed && m_captureList->currentIndex() >= 0 && m_playbackList->currentIndex() >= 0)
            m_engine.setAudioDevices(selectedId(m_captureList), selectedId(m_playbackList));
    } catch (const Exception& e) {
        showError(m_texts, u"%s", e.message());
        // The dialog stays open for another choice. A codec set before the device call failed is
        // not taken back.
        return;
    }
    accept();
}

// The first installed candidate wins, in the order listed. Only the first word of a command is
// looked up, the rest being its arguments, and an empty path list makes Qt search the PATH. An
// empty result means that none was found.
QStringList VoipSetupDlg::soundSettingsCommand(const QStringList& searchPaths)
{
    const QList<QStringList> candidates = {
        {QStringLiteral("pavucontrol")},
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
    };
    for (const QStringList& command : candidates)
        if (!QStandardPaths::findExecutable(command.first(), searchPaths).isEmpty())
            return command;
    return {};
}

void VoipSetupDlg::setSoundSettingsCommand(const QStringList& command)
{
    // Once set, this replaces the search completely. Even an empty command counts as set and leads
    // to the message that no program is installed.
    m_soundSettingsCommand = command;
}

void VoipSetupDlg::onSoundSettings()
{
    // Looked up at each click, so that a program installed after the message below is found.
    const QStringList command = m_soundSettingsCommand ? *m_soundSettingsCommand : soundSettingsCommand();
    if (command.isEmpty()) {
        logError(u"[VoipSetupDlg::onSoundSettings] No sound settings program is installed");
        showMessageText(m_texts.getText("IDS_SOUND_SETTINGS_MISSING"), this);
        return;
    }
    // A new program on every click; it outlives this dialog. Only a failed start is noted.
    auto* runner = new ProcessRunner(command, 0);
    const QString& program = command.first();
    // The lambda keeps its own copy of the name, because command is gone by the time the signal
    // arrives. With this as context the connection ends with the dialog, so a start that fails
    // after that is not logged here.
    connect(runner, &ProcessRunner::finished, this, [program](int code, quint32) {
        if (code != 0)
            logError(u"[VoipSetupDlg::onSoundSettings] Cannot start %s, error = %d", program, code);
    });
    runner->run();
}

void VoipSetupDlg::onReportProblem()
{
    try {
        // Uses the same worker as the PIN check, under a purpose of its own, so each job is asked
        // about and cancelled separately. The try block covers building the dialog as well as
        // running it.
        SendProblemDlg report(this, m_config, m_texts, &m_worker);
        execModal(report);
    } catch (const Exception& e) {
        showError(m_texts, u"%s", e.message());
    }
}

// The PIN is checked with the service on the account worker (a copy of the account: the
// session's own data stays as it is); the button rests and the cursor is busy until the answer.
void VoipSetupDlg::onStorePin()
{
    // Checked before the question, so the customer is not asked to confirm something that could
    // not start.
    if (m_worker.isBusy(AccountPurpose::StorePin))
        return;
    if (!QueryMessageBox::ask(this, m_texts.getText("IDS_SAVEPIN_QUERY"), m_texts))
        return;
    // Read once the question is answered and captured by value, so later edits of the field do not
    // alter the PIN being checked.
    const QString pin = m_pinEdit->text();
    const bool started = m_worker.start(
        AccountPurpose::StorePin, m_config, this, [pin](VoipConfig& config) { config.storePin(pin); },
        [this](const AccountReply<bool>& reply) { onPinStored(reply); });
    // If the job was not taken, no reply will come to re-enable the button and restore the cursor,
    // so neither may be changed.
    if (!started)
        return;
    m_storePinButton->setEnabled(false);
    setCursor(Qt::BusyCursor);
}

void VoipSetupDlg::onPinStored(const AccountReply<bool>& reply)
{
    // Undone first, for success and failure alike, because the error dialog below is modal and
    // would otherwise leave the button disabled and the cursor busy while it is open.
    m_storePinButton->setEnabled(true);
    unsetCursor();
    if (!reply.ok()) {
        showError(m_texts, u"%s", reply.error);
        // A PIN that failed the check leaves the autostart setting and the delete button as they
        // were.
        return;
    }
    try {
        // What the box shows now: the customer may have changed it while the PIN was checked.
        m_config.setAutostart(m_autostartCheck->isChecked());
    } catch (const Exception& e) {
        showError(m_texts, u"%s", e.message());
        return;
    }
    updateDeleteButton();
}

void VoipSetupDlg::onDeletePin()
{
    try {
        // Comes first because it may throw: the field is then not cleared and the button keeps its
        // state, in line with a PIN that is still stored.
        m_config.deleteStoredPin();
        m_pinEdit->clear();
        updateDeleteButton();
    } catch (const Exception& e) {
        showError(m_texts, u"%s", e.message());
    }
}

void VoipSetupDlg::onAutostartClicked(bool checked)
{
    try {
        // Takes effect with the click and does not wait for the Close button.
        m_config.setAutostart(checked);
    } catch (const Exception& e) {
        showError(m_texts, u"%s", e.message());
        // The box shows what is in effect, not what failed.
        const QSignalBlocker quiet(m_autostartCheck);
        // Reads the state back from the config instead of just inverting the box. The blocker
        // silences the box's signals for this one change and is released at the end of the block.
        m_autostartCheck->setChecked(m_config.isAutostartEnabled());
    }
}
