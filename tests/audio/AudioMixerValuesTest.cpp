// Values, change notifications and lost devices of AudioMixer on an in-memory mixer.

#include "app/Exception.h"
#include "audio/AudioMixer.h"
#include "audio/MixerTestSupport.h"
#include "support/LogFixture.h"
#include "support/QtApp.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

namespace C = MixerComponent;
namespace T = MixerControlType;

// These numbers follow the order in which SetUp adds the cards, speaker first and microphone
// second, so both have to change together.
constexpr quint32 speakerDevice = 0;
constexpr quint32 micDevice = 1;

// Each test builds its own AudioMixer on the shared in-memory backend, then changes, breaks or
// removes a device through `backend` while the mixer is bound to it, and reads the outcome from
// `listener`.
class AudioMixerValuesTest : public MixerFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp comes first because it makes the application object and opens the log.
        MixerFixture::SetUp();
        backend->addDevice(speakerCard());
        backend->addDevice(micCard());
    }

    static MemoryMixerDevice speakerCard()
    {
        // The volume sits on the destination itself, which has no source lines. Its 30000 is the
        // value the tests expect before any write.
        return deviceOf(QStringLiteral("Speaker"),
                        {destinationOf(C::dstSpeakers, {}, {volumeControl(masterId, 30000)})});
    }
    static MemoryMixerDevice micCard()
    {
        // Here the controls hang on a microphone source line under the recording destination. The
        // boost is an on/off control and starts at 0.
        return deviceOf(
            QStringLiteral("Mic"),
            {destinationOf(C::dstWaveIn, {microphone({volumeControl(micVolumeId, 20000),
                                                      memoryControl(boostId, T::onOff, "Mic Boost", 0)})})});
    }

    // The test keeps its own reference, so it can still ask the backend about open handles after
    // the mixer is destroyed.
    std::shared_ptr<MemoryMixerBackend> backend = std::make_shared<MemoryMixerBackend>();
    QObject window;
};

TEST_F(AudioMixerValuesTest, ReadsAndWritesTheThreeControls)
{
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic"), &window, QStringLiteral("Speaker"));
    ASSERT_TRUE(mixer.isMasterVolumeAvailable() && mixer.isMicVolumeAvailable() && mixer.isBoostAvailable());

    EXPECT_EQ(mixer.getVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId()), 30000u);
    EXPECT_EQ(mixer.getVolumeValue(mixer.captureMixer(), mixer.micVolumeControlId()), 20000u);
    EXPECT_EQ(mixer.getMicBoost(), 0);

    // The values differ from the starting ones, and the checks read the backend directly, so a
    // write that stayed inside the mixer would be noticed.
    mixer.setVolumeValue(mixer.playbackMixer(), masterId, 65535);
    mixer.setVolumeValue(mixer.captureMixer(), micVolumeId, 32767);
    mixer.setMicBoost(1);
    EXPECT_EQ(backend->value(speakerDevice, masterId), 65535u);
    EXPECT_EQ(backend->value(micDevice, micVolumeId), 32767u);
    EXPECT_EQ(backend->value(micDevice, boostId), 1u);
    // Any non-zero value read counts as on.
    backend->changeValue(micDevice, boostId, 7);
    EXPECT_NE(mixer.getMicBoost(), 0);
    mixer.setMicBoost(0);
    EXPECT_EQ(mixer.getMicBoost(), 0);
}

TEST_F(AudioMixerValuesTest, FailedReadsAndWritesRaiseTheirTexts)
{
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic"), &window, QStringLiteral("Speaker"));
    // The error is set after init because the boost has to be bound for its read to fail: without
    // a boost control getMicBoost answers 0 instead of raising.
    backend->setControlReadError(micDevice, boostId, MixerError::error);

    struct Case
    {
        std::function<void()> call;
        QString message;
    };
    // Three different causes: a control id that the speaker card does not have (1025), the handle
    // noMixer (5), and the read error injected above (1).
    const std::vector<Case> cases{
        {[&] { mixer.getVolumeValue(mixer.playbackMixer(), 4711); },
         QStringLiteral("[AudioMixer::getVolumeValue] mixerGetControlDetails error = 1025")},
        {[&] { mixer.setVolumeValue(noMixer, masterId, 1); },
         QStringLiteral("[AudioMixer::setVolumeValue] mixerSetControlDetails error = 5")},
        {[&] { mixer.getMicBoost(); },
         QStringLiteral("[AudioMixer::getMicBoost] mixerGetControlDetails error = 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        try {
            c.call();
            // Reached when the call returns normally, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        // The three texts differ, so a line found here cannot come from an earlier case.
        EXPECT_TRUE(hasLine(c.message.toUtf8().constData())) << "the exception logged itself";
    }
}

TEST_F(AudioMixerValuesTest, ChangesMadeElsewhereReachTheListenerOnTheWindowThread)
{
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic"), &window, QStringLiteral("Speaker"));

    backend->changeValue(speakerDevice, masterId, 111);
    backend->changeValue(micDevice, micVolumeId, 222);
    backend->changeValue(micDevice, boostId, 1);
    // The event loop has not run yet, so a value here would mean a direct call from changeValue.
    EXPECT_THAT(listener.master, IsEmpty()) << "queued, not called from the notifying thread";
    // The boost was changed last, so by the time it arrives the two earlier changes are expected
    // to be there as well.
    ASSERT_TRUE(processEventsUntil([&] { return !listener.boost.empty(); }));
    EXPECT_THAT(listener.master, ElementsAre(111u));
    EXPECT_THAT(listener.mic, ElementsAre(222u));
    EXPECT_THAT(listener.boost, ElementsAre(1));
}

TEST_F(AudioMixerValuesTest, OnControlChangeIgnoresOtherControlsAndStaleHandles)
{
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic"), &window, QStringLiteral("Speaker"));
    // Kept so that it can be used again after the second init, when it no longer names the bound
    // device.
    const MixerHandle oldPlayback = mixer.playbackMixer();

    EXPECT_EQ(mixer.onControlChange(mixer.playbackMixer(), micVolumeId), 0);
    EXPECT_EQ(mixer.onControlChange(mixer.captureMixer(), masterId), 0);
    mixer.init(QStringLiteral("Mic"), &window, QStringLiteral("Speaker"));
    EXPECT_EQ(mixer.onControlChange(oldPlayback, masterId), 0);
    EXPECT_THAT(listener.master, IsEmpty());
    EXPECT_THAT(listener.mic, IsEmpty());

    // The counterpart to the ignored calls: a current handle with its own control does report. No
    // value is passed in, so the 30000 was read from the device, and the listener has it without
    // the event loop running.
    EXPECT_EQ(mixer.onControlChange(mixer.playbackMixer(), masterId), 0);
    EXPECT_THAT(listener.master, ElementsAre(30000u));
}

TEST_F(AudioMixerValuesTest, WithoutANotifyWindowNothingIsReported)
{
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic"), nullptr, QStringLiteral("Speaker"));
    backend->changeValue(speakerDevice, masterId, 111);
    // The condition never holds, so this runs the loop for the full 100 ms. A missing notification
    // can only be judged after it had time to arrive.
    processEventsUntil([] { return false; }, 100);
    EXPECT_THAT(listener.master, IsEmpty());
}

TEST_F(AudioMixerValuesTest, AFailedReadOfANotifiedValueIsLoggedAndTheNextChangeStillArrives)
{
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic"), &window, QStringLiteral("Speaker"));
    backend->setControlReadError(micDevice, micVolumeId, MixerError::invalidHandle);
    backend->changeValue(micDevice, micVolumeId, 1);
    processEventsUntil([] { return false; }, 100);
    // The failed read must neither reach the listener with a made-up value nor let its exception
    // escape from the event loop.
    EXPECT_THAT(listener.mic, IsEmpty());
    EXPECT_TRUE(hasLine("[AudioMixer::getVolumeValue] mixerGetControlDetails error = 5"));

    backend->setControlReadError(micDevice, micVolumeId, MixerError::none);
    backend->changeValue(micDevice, micVolumeId, 2);
    ASSERT_TRUE(processEventsUntil([&] { return !listener.mic.empty(); }));
    // Exactly one entry: the change to 1, whose read failed, is not delivered later.
    EXPECT_THAT(listener.mic, ElementsAre(2u));
}

TEST_F(AudioMixerValuesTest, NotificationsWaitingWhenTheMixerGoesAwayAreDropped)
{
    {
        AudioMixer mixer(&listener, backend);
        mixer.init(QStringLiteral("Mic"), &window, QStringLiteral("Speaker"));
        // The event loop does not run before the mixer's scope ends, so this notification is still
        // waiting when the mixer is destroyed.
        backend->changeValue(speakerDevice, masterId, 5);
    }
    processEventsUntil([] { return false; }, 100);
    EXPECT_THAT(listener.master, IsEmpty());
    // Destroying the mixer has to close the playback and the capture handle.
    EXPECT_EQ(backend->openHandles(), 0);
}

TEST_F(AudioMixerValuesTest, ARemovedDeviceIsLoggedAndClearedAndPickedUpWhenItReturns)
{
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic"), &window, QStringLiteral("Speaker"));

    backend->removeDevice(micDevice);
    ASSERT_TRUE(processEventsUntil([&] { return !mixer.isMicVolumeAvailable(); }));
    EXPECT_EQ(mixer.captureMixer(), noMixer);
    EXPECT_FALSE(mixer.isBoostAvailable());
    EXPECT_TRUE(mixer.isMasterVolumeAvailable()) << "the playback device is still there";
    EXPECT_TRUE(hasLine("[AudioMixer::onMixerLost]"));
    // With no boost control the boost simply reads as off, while a volume write through the
    // cleared handle raises.
    EXPECT_EQ(mixer.getMicBoost(), 0);
    EXPECT_THROW(mixer.setVolumeValue(mixer.captureMixer(), micVolumeId, 1), Exception);

    // A fresh card with the starting values, which is why the listener is then told 20000 and 0.
    backend->addDevice(micCard());
    ASSERT_TRUE(processEventsUntil([&] { return mixer.isMicVolumeAvailable(); }));
    EXPECT_TRUE(mixer.isBoostAvailable());
    // The window learns the values of the device that came back.
    EXPECT_THAT(listener.mic, ElementsAre(20000u));
    EXPECT_THAT(listener.boost, ElementsAre(0));
}

TEST_F(AudioMixerValuesTest, ASoundServerThatGoesAwayAndComesBack)
{
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic"), &window, QStringLiteral("Speaker"));

    backend->setServerRunning(false);
    ASSERT_TRUE(processEventsUntil(
        [&] { return mixer.playbackMixer() == noMixer && mixer.captureMixer() == noMixer; }));
    EXPECT_FALSE(mixer.isMasterVolumeAvailable() || mixer.isMicVolumeAvailable() || mixer.isBoostAvailable());

    backend->setServerRunning(true);
    ASSERT_TRUE(
        processEventsUntil([&] { return mixer.isMasterVolumeAvailable() && mixer.isMicVolumeAvailable(); }));
    // One entry, the value read when the device was bound again; nothing was reported while the
    // server was gone.
    EXPECT_THAT(listener.master, ElementsAre(30000u));
    backend->changeValue(speakerDevice, masterId, 9);
    // The second entry shows that changes are being followed again after the return, not merely
    // that the controls were found.
    ASSERT_TRUE(processEventsUntil([&] { return listener.master.size() == 2; }));
    EXPECT_EQ(listener.master.back(), 9u);
}

TEST_F(AudioMixerValuesTest, ADeviceThatNeverMatchedDoesNotTriggerASearchWhenOthersArrive)
{
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic"), &window, QStringLiteral("Speaker"));
    // The log is reopened here because the check below is about lines written after the first
    // init.
    logOpenAt(logPath());
    // Both wanted names are already bound, so an unrelated card must not make the mixer search
    // again.
    backend->addDevice(deviceOf(QStringLiteral("USB Headset"), {}));
    processEventsUntil([] { return false; }, 100);
    EXPECT_FALSE(hasLine("AudioMixer::init"));
}

} // namespace
