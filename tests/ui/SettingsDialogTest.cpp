/*
 * Tests the settings dialog on a running VoipEngine whose sound comes from a private PulseAudio
 * server. The fixture builds the dialogs' world, starts the engine in it and hands both to each
 * dialog it opens. Tests change lists, boxes or the PIN field, leave with Return or Esc, and then
 * compare the dialog with what the engine uses and what the configuration stores. Restarting the
 * engine stands for the next program start and shows which choices were remembered. One plain test
 * checks the choice of the sound settings program without engine or dialog.
 */
#include "DialogWorld.h"
#include "UiTestSupport.h"
#include "engine/AudioDeviceChoice.h"
#include "engine/VoipEngine.h"
#include "support/ModalAnswers.h"
#include "support/PulseAudioServer.h"
#include "ui/controls/CHyperLink.h"
#include "ui/windows/VoipSetupDlg.h"

#include <BuildSettings.h>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Fills the listener place the engine asks for. The tests query the engine directly, so the
// callbacks have nothing to do, and isAlive() answers true throughout.
class QuietListener final : public VoipEngineListener
{
public:
    void onRegistrationStatus(const QString&, int, const QString&) override {}
    bool isAlive() override { return true; }
    void onIncomingCall(const QString&) override {}
    void onInvitingCall(const QString&) override {}
    void onCallConfirmed(const QString&) override {}
    void onCallDisconnected() override {}
    void onLinkQuality(int, const QString&) override {}
};

// A real engine on a private PulseAudio with null devices, beside the dialogs' world.
class SettingsDialogTest : public DialogWorld
{
protected:
    void SetUp() override
    {
        // The world comes first, as the engine needs its texts and its sound server.
        DialogWorld::SetUp();
        startEngine();
        // CloseAppliesTheListsAndEscDoesNot needs a second codec to switch to.
        ASSERT_GE(engine->getCodecs().size(), 2u);
    }
    // A new engine, as the program's next start makes.
    void startEngine()
    {
        // Ends the old engine before the new one is built. The assignment below alone would
        // construct the new one first, and for a moment two engines would exist side by side.
        engine.reset();
        VoipEngine::Options options;
        options.startProbe = false;
        // The engine gets the listener's address and a lambda that looks texts up through the
        // fixture, so both have to outlive it. The lookup happens at call time and therefore
        // follows a later texts.init().
        engine = std::make_unique<VoipEngine>(
            &listener, [this](const char* key) { return texts.getText(key); }, options);
        engine->init(QStringLiteral("127.0.0.1"));
    }
    // Name of the playback device the engine uses now. getAudioDevices() fills both directions at
    // once, so the capture half is fetched and dropped.
    QString playbackInUse()
    {
        AudioDevice capture;
        AudioDevice playback;
        engine->getAudioDevices(capture, playback);
        return playback.name;
    }
    void TearDown() override
    {
        // The engine ends while the world it runs on still stands.
        engine.reset();
        DialogWorld::TearDown();
    }

    // The dialog works on *engine, so a test must let it go before startEngine() replaces the
    // engine. The tests that restart keep their dialogs in inner blocks for this reason.
    std::unique_ptr<VoipSetupDlg> openDialog()
    {
        auto dialog = std::make_unique<VoipSetupDlg>(nullptr, *engine, *config, texts);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }
    // Finds a control by its object name. An unknown name gives a null pointer, so renaming a
    // control in the dialog means renaming it here too.
    static QComboBox* list(QDialog& d, const char* name) { return d.findChild<QComboBox*>(name); }

    static QLineEdit* pinEdit(QDialog& d) { return d.findChild<QLineEdit*>("pinEdit"); }
    static QPushButton* button(QDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }

    // Adds sound to what DialogWorld already plans; pulse() and the engine's device lists depend
    // on it.
    TestWorld::Plan plan() const override { return DialogWorld::plan().sound(); }
    PulseAudioServer& pulse() { return world->pulse(); }

    QuietListener listener;
    std::unique_ptr<VoipEngine> engine;
};

} // namespace

TEST_F(SettingsDialogTest, ListsShowTheEngineChoicesWithWhatIsInUseSelected)
{
    auto dialog = openDialog();
    saveScreenshot(*dialog, QStringLiteral("settings-dialog"));
    auto* codecs = list(*dialog, "codecList");
    ASSERT_EQ(codecs->count(), static_cast<int>(engine->getCodecs().size()));
    for (int row = 0; row < codecs->count(); ++row)
        EXPECT_EQ(codecs->itemText(row), engine->getCodecs()[static_cast<size_t>(row)].description);
    const CodecInfo* selected = engine->getSelectedCodec();
    // The selected codec points into the engine's own list, so the pointer difference is its row:
    // a pointer to the third entry gives 2. With no codec selected, the first row is expected.
    const int expectedCodec = selected ? static_cast<int>(selected - engine->getCodecs().data()) : 0;
    EXPECT_EQ(codecs->currentIndex(), expectedCodec);

    AudioDevice capture;
    AudioDevice playback;
    engine->getAudioDevices(capture, playback);
    // Compares one list box with the engine's devices. The expected row is -1 for an empty list
    // and 0 when no device matches; a device in use at index 2 moves it to 2. A failed ASSERT
    // leaves only this lambda, so the second list is still checked.
    const auto expectSelection = [](QComboBox* box, const std::vector<AudioDevice>& devices,
                                    const AudioDevice& inUse) {
        ASSERT_EQ(box->count(), static_cast<int>(devices.size()));
        int expected = devices.empty() ? -1 : 0;
        for (size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(box->itemText(static_cast<int>(i)), devices[i].name);
            if (devices[i].id == inUse.id && expected == 0)
                expected = static_cast<int>(i);
        }
        EXPECT_EQ(box->currentIndex(), expected);
    };
    expectSelection(list(*dialog, "playbackList"), engine->getPlaybackDevices(), playback);
    expectSelection(list(*dialog, "captureList"), engine->getCaptureDevices(), capture);

    EXPECT_EQ(dialog->windowTitle(), texts.getText("IDS_SETUPDLG_TITLE"));
    EXPECT_EQ(dialog->findChild<QGroupBox*>("deviceGroup")->title(), texts.getText("IDS_DEVGRP_TITLE"));
    EXPECT_TRUE(dialog->findChild<QGroupBox*>("deviceGroup")->font().bold());
    EXPECT_EQ(dialog->findChild<CHyperLink*>("soundCheckLink")->url(), texts.getText("IDS_VOL_TITLE_LNK"));
    EXPECT_EQ(dialog->findChild<CHyperLink*>("manualLink")->url(), texts.getText("IDS_MANUAL"));
    // Fitted to their texts, the links show them whole.
    for (const char* link : {"soundCheckLink", "manualLink"})
        EXPECT_EQ(dialog->findChild<CHyperLink*>(link)->shownText(),
                  dialog->findChild<CHyperLink*>(link)->text());
}

// Every language's texts are shown whole, however wide the desktop's font draws them.
TEST_F(SettingsDialogTest, EveryLanguagesTextsFitTheirControls)
{
    const auto languages = makeLanguageList();
    for (const LanguageEntry& language : languages) {
        // The language changes before the dialog is built, and each round gets a new dialog, so no
        // text of the previous language is measured.
        texts.init(language);
        auto dialog = openDialog();
        EXPECT_EQ(clippedTexts(*dialog), QStringList()) << language.name.toStdString();
    }
}

TEST_F(SettingsDialogTest, CloseAppliesTheListsAndEscDoesNot)
{
    // References into the engine's lists: the checks below compare codec addresses, not copies.
    const auto& codecs = engine->getCodecs();
    const auto& playbacks = engine->getPlaybackDevices();
    ASSERT_GE(playbacks.size(), 2u) << "the private PulseAudio has two sinks";
    AudioDevice capture;
    AudioDevice playback;
    engine->getAudioDevices(capture, playback);
    // Picks a row that is not in use: 1 if the first device is active, otherwise 0. The codec is
    // picked the same way, and no selected codec also gives 0.
    const int otherPlayback = playbacks[0].id == playback.id ? 1 : 0;
    const int otherCodec = engine->getSelectedCodec() == &codecs[0] ? 1 : 0;

    // Esc has to come first. Close changes the engine, and after it the values remembered above
    // would no longer be the ones in use.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "Close" : "Esc");
        auto dialog = openDialog();
        list(*dialog, "playbackList")->setCurrentIndex(otherPlayback);
        list(*dialog, "codecList")->setCurrentIndex(otherCodec);
        if (close)
            QTest::keyClick(dialog.get(), Qt::Key_Return); // Close is the default button
        else
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), close ? QDialog::Accepted : QDialog::Rejected);
        AudioDevice nowCapture;
        AudioDevice nowPlayback;
        engine->getAudioDevices(nowCapture, nowPlayback);
        if (close) {
            EXPECT_EQ(nowPlayback.id, playbacks[static_cast<size_t>(otherPlayback)].id);
            EXPECT_EQ(engine->getSelectedCodec(), &codecs[static_cast<size_t>(otherCodec)]);
        } else {
            // The lists were changed on screen, yet the engine keeps the device it had before the
            // dialog opened.
            EXPECT_EQ(nowPlayback.id, playback.id);
            EXPECT_NE(engine->getSelectedCodec(), &codecs[static_cast<size_t>(otherCodec)]);
        }
    }
    // Reopened, the dialog shows what is now in use.
    auto dialog = openDialog();
    EXPECT_EQ(list(*dialog, "playbackList")->currentIndex(), otherPlayback);
    EXPECT_EQ(list(*dialog, "codecList")->currentIndex(), otherCodec);
}

// Closing the settings without touching a device list chooses nothing: the desktop's default
// devices are followed, at the next start too. A list the customer changed is remembered, and
// only that one.
TEST_F(SettingsDialogTest, OnlyADeviceListTheCustomerChangedIsRemembered)
{
    // Reads the settings file itself, so the checks see what was written and not what the dialog
    // or the engine holds in memory.
    const AudioDeviceChoice stored(configDir() + QStringLiteral("/kavren/kavren.conf"));
    const QString speaker = QString::fromLatin1(PulseAudioServer::speakerName);
    {
        auto dialog = openDialog();
        QTest::keyClick(dialog.get(), Qt::Key_Return);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
    // An empty entry means that no device was chosen.
    EXPECT_TRUE(stored.load().playback.isEmpty());
    EXPECT_TRUE(stored.load().capture.isEmpty());
    // Moves the desktop's default, so the next engine shows whether it follows the default or
    // holds on to a device. The command takes the sink's name, while the engine lists its
    // description, "MicFeed".
    pulse().pactl({QStringLiteral("set-default-sink"), QStringLiteral("micfeed")});
    startEngine();
    EXPECT_EQ(playbackInUse(), QStringLiteral("MicFeed")) << "the desktop's new default";

    {
        auto dialog = openDialog();
        auto* playback = list(*dialog, "playbackList");
        // MicFeed is in use at this point, so selecting the speaker really changes the row.
        // Selecting the current row again would emit no change signal.
        playback->setCurrentIndex(playback->findText(speaker));
        QTest::keyClick(dialog.get(), Qt::Key_Return);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
    EXPECT_EQ(stored.load().playback.description, speaker);
    EXPECT_TRUE(stored.load().capture.isEmpty()) << "the microphone list was not touched";
    // The desktop's default is still MicFeed, so the speaker can only come from the stored choice.
    startEngine();
    EXPECT_EQ(playbackInUse(), speaker) << "the customer's choice over the desktop's default";
}

TEST_F(SettingsDialogTest, SoundSettingsStartAProgramWithoutWaitingForIt)
{
    QTemporaryDir folder;
    // The started program creates this file, which proves that it ran. It runs on its own, so the
    // file is polled for after the click.
    const QString marker = folder.filePath(QStringLiteral("started"));
    auto dialog = openDialog();
    auto* soundSettings = dialog->findChild<QPushButton*>("soundSettingsButton");
    dialog->setSoundSettingsCommand({QStringLiteral("touch"), marker});
    {
        ModalAnswers noModal;
        QTest::mouseClick(soundSettings, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 5000));
    }
    EXPECT_TRUE(dialog->isVisible());
    // A program that vanished after it was found changes nothing either.
    dialog->setSoundSettingsCommand({QStringLiteral("kavren-no-such-sound-settings")});
    // This failure shows only in the log, which is polled because the line may appear after the
    // click has returned.
    QTest::mouseClick(soundSettings, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return hasLine("[VoipSetupDlg::onSoundSettings] Cannot start kavren-no-such-sound-settings"); },
        10000))
        << logBytes().toStdString();
    EXPECT_TRUE(dialog->isVisible());

    // None of the desktop's programs installed: the customer is told what to install.
    dialog->setSoundSettingsCommand({});
    // An empty command stands for nothing installed. The answer must be queued before the click,
    // as the message box would otherwise wait for a user.
    ModalAnswers modals;
    modals.answer(QMessageBox::Ok);
    QTest::mouseClick(soundSettings, Qt::LeftButton);
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen(0).text, texts.getText("IDS_SOUND_SETTINGS_MISSING"));
    EXPECT_TRUE(modals.seen(0).text.contains(u"pavucontrol"));
    EXPECT_TRUE(dialog->isVisible());
}

// The first installed of the desktop's sound settings programs, in the order of preference.
TEST(SoundSettingsCommand, IsTheFirstInstalledProgramOrNone)
{
    // Programs present in the search folder, and the command expected from them with its
    // arguments. An empty command means that none was found.
    struct Case
    {
        QStringList installed;
        QStringList command;
    };
    // Together the rows fix the order: gnome-control-center wins over systemsettings, and
    // pavucontrol wins over gnome-control-center. The third row lists the loser first, so the
    // order of installation does not decide.
    const Case cases[] = {
        {{}, {}},
        {{"systemsettings"}, {"systemsettings", "kcm_pulseaudio"}},
        {{"systemsettings", "gnome-control-center"}, {"gnome-control-center", "sound"}},
        {{"gnome-control-center", "pavucontrol"}, {"pavucontrol"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed.join(u' ').toStdString());
        // Each case searches only its own new folder, so programs installed on the test machine
        // cannot change the result.
        QTemporaryDir bin;
        for (const QString& program : c.installed) {
            QFile file(bin.filePath(program));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The files are empty; the execute permission is what lets them pass for programs.
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        EXPECT_EQ(VoipSetupDlg::soundSettingsCommand({bin.path()}), c.command);
    }
}

TEST_F(SettingsDialogTest, SavedPinIsStoredWithAutostartAndDeletedAgain)
{
    auto dialog = openDialog();
    EXPECT_TRUE(pinEdit(*dialog)->text().isEmpty());
    EXPECT_EQ(pinEdit(*dialog)->echoMode(), QLineEdit::Password);
    // With no PIN stored there is nothing to delete.
    EXPECT_FALSE(button(*dialog, "deletePinButton")->isEnabled());
    EXPECT_FALSE(dialog->findChild<QCheckBox*>("autostartCheck")->isChecked());

    pinEdit(*dialog)->setFocus();
    QTest::keyClicks(pinEdit(*dialog), knownPin);
    dialog->findChild<QCheckBox*>("autostartCheck")->setChecked(true);
    {
        ModalAnswers modals; // the question answered No: nothing is stored
        modals.answer(QDialog::Rejected);
        QTest::mouseClick(button(*dialog, "storePinButton"), Qt::LeftButton);
        EXPECT_EQ(modals.seen(0).text, texts.getText("IDS_SAVEPIN_QUERY"));
        EXPECT_TRUE(config->readStoredPin().isEmpty());
    }
    {
        ModalAnswers modals;
        modals.answer(QDialog::Accepted);
        // The question is answered inside this click, which returns while the PIN check is still
        // running. The two checks that follow must come without a wait, since handling events
        // could let the answer in and end the busy state.
        QTest::mouseClick(button(*dialog, "storePinButton"), Qt::LeftButton);
        // The service checks the PIN meanwhile: the button rests, the cursor is busy.
        EXPECT_FALSE(button(*dialog, "storePinButton")->isEnabled());
        EXPECT_EQ(dialog->cursor().shape(), Qt::BusyCursor);
        // The button coming back marks the end of the check; only then is the stored PIN worth
        // reading.
        ASSERT_TRUE(QTest::qWaitFor([&] { return button(*dialog, "storePinButton")->isEnabled(); }, 10000));
        EXPECT_EQ(dialog->cursor().shape(), Qt::ArrowCursor);
        // Only the question was shown: an accepted PIN brings no further box.
        EXPECT_EQ(modals.seen().size(), 1u);
    }
    EXPECT_EQ(config->readStoredPin(), knownPin);
    EXPECT_TRUE(config->isAutostartEnabled());
    EXPECT_TRUE(button(*dialog, "deletePinButton")->isEnabled());

    // Opened again, the dialog shows what is stored.
    auto again = openDialog();
    // The first dialog is still open beside this one, so the PIN and the tick come from the
    // configuration, not from a reused window.
    EXPECT_EQ(pinEdit(*again)->text(), knownPin);
    EXPECT_TRUE(again->findChild<QCheckBox*>("autostartCheck")->isChecked());
    QTest::mouseClick(button(*again, "deletePinButton"), Qt::LeftButton);
    EXPECT_TRUE(pinEdit(*again)->text().isEmpty());
    EXPECT_FALSE(button(*again, "deletePinButton")->isEnabled());
    EXPECT_TRUE(config->readStoredPin().isEmpty());
    // PIN changes stay even when the dialog is left with Esc.
    QTest::keyClick(again.get(), Qt::Key_Escape);
    EXPECT_TRUE(config->readStoredPin().isEmpty());
}

TEST_F(SettingsDialogTest, RefusedPinChangesNothing)
{
    // Stored before the dialog opens, so there is an older PIN that the refused one could wrongly
    // replace.
    config->storePin(knownPin);
    auto dialog = openDialog();
    // The field already holds the stored PIN, and typing would add to it.
    pinEdit(*dialog)->clear();
    QTest::keyClicks(pinEdit(*dialog), unknownPin);
    // setChecked() emits no clicked() signal, unlike the mouse click in
    // AutostartBoxTakesEffectAtOnce. The tick is only on screen, and the refused PIN must not turn
    // it into a stored setting.
    dialog->findChild<QCheckBox*>("autostartCheck")->setChecked(true);
    ModalAnswers modals;
    // The first answer accepts the question, the second closes the error that follows the
    // service's refusal.
    modals.answer(QDialog::Accepted).answer(QDialog::Accepted);
    QTest::mouseClick(button(*dialog, "storePinButton"), Qt::LeftButton);
    // The error box arrives later from the event loop; no pending answers means that it has been
    // shown and answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return modals.pending() == 0; }, 10000));
    ASSERT_EQ(modals.seen().size(), 2u);
    EXPECT_EQ(modals.seen(1).objectName, QStringLiteral("errorDialog"));
    EXPECT_EQ(modals.seen(1).text, texts.getText("IDS_BADENTER_PIN"));
    EXPECT_EQ(config->readStoredPin(), knownPin);
    EXPECT_FALSE(config->isAutostartEnabled());
    EXPECT_TRUE(button(*dialog, "deletePinButton")->isEnabled());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(SettingsDialogTest, AutostartBoxTakesEffectAtOnce)
{
    auto dialog = openDialog();
    auto* autostart = dialog->findChild<QCheckBox*>("autostartCheck");
    // A real click, with neither Return nor a stored PIN after it: the configuration has to change
    // straight away.
    QTest::mouseClick(autostart, Qt::LeftButton);
    EXPECT_TRUE(config->isAutostartEnabled());
    QTest::mouseClick(autostart, Qt::LeftButton);
    EXPECT_FALSE(config->isAutostartEnabled());
}

// A card plugged in or out while the settings are open: the lists follow, a choice stays while
// its device does, and a choice of a card that went falls back to the device in use.
TEST_F(SettingsDialogTest, TheDeviceListsFollowACardPluggedInAndOutWhileOpen)
{
    const QString headset = QString::fromLatin1(PulseAudioServer::headsetName);
    // Both halves of the headset (its speaker and its microphone come and go one after the other).
    const auto engineOffers = [&](bool present) {
        const auto offers = [&](const std::vector<AudioDevice>& devices) {
            return std::any_of(devices.begin(), devices.end(),
                               [&](const AudioDevice& d) { return d.name == headset; }) == present;
        };
        return offers(engine->getPlaybackDevices()) && offers(engine->getCaptureDevices());
    };
    auto dialog = openDialog();
    auto* playback = list(*dialog, "playbackList");
    playback->setCurrentIndex(playback->findText(QStringLiteral("MicFeed")));
    // findText() gives -1 for a missing entry, which would leave the list without a choice to
    // keep.
    ASSERT_GE(playback->currentIndex(), 0);

    ASSERT_TRUE(pulse().plugHeadset());
    // The engine has to notice the card before the refresh, because the dialog's lists show the
    // engine's devices.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engineOffers(true); }, 10000));
    dialog->refreshDevices();
    EXPECT_GE(playback->findText(headset), 0);
    EXPECT_GE(list(*dialog, "captureList")->findText(headset), 0);
    EXPECT_EQ(playback->currentText(), QStringLiteral("MicFeed")) << "the customer's choice stays";

    // Now the choice is the headset itself, so unplugging it takes the selected entry away.
    playback->setCurrentIndex(playback->findText(headset));
    ASSERT_TRUE(pulse().unplugHeadset());
    ASSERT_TRUE(QTest::qWaitFor([&] { return engineOffers(false); }, 10000));
    dialog->refreshDevices();
    EXPECT_EQ(playback->findText(headset), -1);
    AudioDevice inUseCapture, inUsePlayback;
    // The fallback is asked from the engine after the unplugging, so the test does not depend on
    // which device takes over.
    engine->getAudioDevices(inUseCapture, inUsePlayback);
    EXPECT_EQ(playback->currentText(), inUsePlayback.name);
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted) << "Close applies what the lists show";
}
