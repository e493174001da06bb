// AudioMixer against a real, private PulseAudio with null devices.

#include "app/Exception.h"
#include "audio/AudioMixer.h"
#include "audio/MixerTestSupport.h"
#include "audio/PulseAudioMixerBackend.h"
#include "audio/SoundServer.h"
#include "support/LogFixture.h"
#include "support/PulseAudioServer.h"
#include "support/QtApp.h"
#include "support/SlowSoundServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace {

// The mixer looks devices up by these descriptions, whereas the pactl calls below use the server's
// short names, such as "speaker" and "mic".
const QString speaker = QString::fromLatin1(PulseAudioServer::speakerName);
const QString microphoneName = QString::fromLatin1(PulseAudioServer::microphoneName);

// Every test here talks to its own sound server, so volumes and modules changed by one test do not
// reach the next.
class PulseAudioMixerTest : public MixerFixture
{
protected:
    void SetUp() override
    {
        MixerFixture::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server.isReady());
    }

    // As a member the server outlives the mixer that a test body creates, so the mixer can
    // disconnect while the server is still there.
    PulseAudioServer server;
    QObject window;
};

// The slider scale ends at 65535 and PulseAudio's normal volume is 65536, so values are rescaled
// between the two and full has to map to full.
TEST(PulseVolumeScale, MapsTheFullRangeBothWaysWithoutDrift)
{
    EXPECT_EQ(PulseAudioMixerBackend::toPulseVolume(0), 0u);
    EXPECT_EQ(PulseAudioMixerBackend::toPulseVolume(65535), PA_VOLUME_NORM);
    EXPECT_EQ(PulseAudioMixerBackend::fromPulseVolume(PA_VOLUME_NORM), 65535u);
    // PulseAudio allows amplification above normal: 65536 * 3 / 2 = 98304 lies beyond the slider's
    // range and is cut to 65535.
    EXPECT_EQ(PulseAudioMixerBackend::fromPulseVolume(PA_VOLUME_NORM * 3 / 2), 65535u)
        << "above normal reads as full";
    // Each slider value must survive the trip to the server and back. Otherwise a value read after
    // a write would differ from the one written, and the exact comparisons in the tests below
    // would fail.
    for (quint32 value = 0; value <= 65535; ++value)
        ASSERT_EQ(PulseAudioMixerBackend::fromPulseVolume(PulseAudioMixerBackend::toPulseVolume(value)),
                  value);
}

TEST_F(PulseAudioMixerTest, InitFindsBothVolumesByTheDeviceDescriptions)
{
    AudioMixer mixer(&listener);
    mixer.init(microphoneName, &window, speaker);

    // A lower bound, because the mixer must find at least these devices for the searches below to
    // mean anything.
    EXPECT_GE(mixer.deviceCount(), 3u) << "two sinks and the remapped source, monitors left out";
    EXPECT_NE(mixer.playbackMixer(), noMixer);
    EXPECT_NE(mixer.captureMixer(), noMixer);
    EXPECT_TRUE(mixer.isMasterVolumeAvailable());
    EXPECT_TRUE(mixer.isMicVolumeAvailable());
    EXPECT_TRUE(mixer.isBoostAvailable())
        << "the server's own boost: it amplifies this microphone in software";
    EXPECT_EQ(mixer.micSourceName(), QStringLiteral("Microphone"));
    EXPECT_TRUE(hasLine("Playback AudioMixer["));
    EXPECT_TRUE(hasLine("] = TestSpeaker"));
    EXPECT_TRUE(hasLine("] = TestMic"));
}

TEST_F(PulseAudioMixerTest, ReadsAndWritesBothVolumes)
{
    AudioMixer mixer(&listener);
    mixer.init(microphoneName, &window, speaker);
    ASSERT_TRUE(mixer.isMasterVolumeAvailable() && mixer.isMicVolumeAvailable());

    // A write returns before the server answers; the value is read back once it has.
    for (const quint32 value : {0u, 32767u, 65535u, 12345u}) {
        SCOPED_TRACE(value);
        mixer.setVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId(), value);
        // The microphone gets the complement. 65535 is odd, so value and 65535 - value are never
        // equal, and a mix-up of the two devices would show in every round.
        mixer.setVolumeValue(mixer.captureMixer(), mixer.micVolumeControlId(), 65535 - value);
        // Both reads sit in one condition, so the round ends when the two values are right at the
        // same time.
        EXPECT_TRUE(processEventsUntil([&] {
            return mixer.getVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId()) == value &&
                   mixer.getVolumeValue(mixer.captureMixer(), mixer.micVolumeControlId()) == 65535 - value;
        }));
    }
    // The server has them too, on every channel.
    const QByteArray sinkVolume =
        server.pactl({QStringLiteral("get-sink-volume"), QStringLiteral("speaker")});
    // 12345 was the last value written. Scaled by 65536 / 65535 it is 12345.19, which rounds to
    // the same number.
    EXPECT_THAT(sinkVolume.toStdString(), HasSubstr("front-left: 12345"));
    EXPECT_THAT(sinkVolume.toStdString(), HasSubstr("front-right: 12345"));
    const QByteArray sourceVolume =
        server.pactl({QStringLiteral("get-source-volume"), QStringLiteral("mic")});
    // The last round wrote 65535 - 12345 = 53190 to the microphone. On the server's scale this is
    // a different number, so the expected text goes through toPulseVolume.
    EXPECT_THAT(sourceVolume.toStdString(),
                HasSubstr(QByteArray::number(PulseAudioMixerBackend::toPulseVolume(53190)).toStdString()));
}

TEST_F(PulseAudioMixerTest, ChangesFromOtherProgramsReachTheListener)
{
    AudioMixer mixer(&listener);
    mixer.init(microphoneName, &window, speaker);

    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speaker"), QStringLiteral("20000")});
    ASSERT_TRUE(processEventsUntil([&] { return !listener.master.empty(); }));
    // The newest entry is compared rather than the whole list, so an additional notification for
    // the same change does no harm.
    EXPECT_EQ(listener.master.back(), PulseAudioMixerBackend::fromPulseVolume(20000));

    server.pactl({QStringLiteral("set-source-volume"), QStringLiteral("mic"), QStringLiteral("50%")});
    ASSERT_TRUE(processEventsUntil([&] { return !listener.mic.empty(); }));
    // pactl takes percentages of the normal volume, so 50% is 32768 on the server's scale.
    EXPECT_EQ(listener.mic.back(), PulseAudioMixerBackend::fromPulseVolume(PA_VOLUME_NORM / 2));
    // The software boost works on the same source volume as the slider, so a plain volume change
    // must not be mistaken for a change of the boost.
    EXPECT_TRUE(listener.boost.empty());
}

TEST_F(PulseAudioMixerTest, OwnWritesAreNotReportedBackAsOutsideChanges)
{
    AudioMixer mixer(&listener);
    mixer.init(microphoneName, &window, speaker);
    // Without this rule a slider being dragged would get its own earlier positions back as if
    // another program had moved it.
    mixer.setVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId(), 1000);
    // Runs the loop for the full 300 ms, time enough for the server's echo of the write to come
    // in.
    processEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(listener.master.empty());
}

// A mixer made before the sound server has told its devices does not wait for them: it starts
// without controls, raises nothing, and takes them once the devices are known.
TEST_F(PulseAudioMixerTest, AMixerStartedBeforeTheServerAnswersTakesItsControlsWhenTheyCome)
{
    SlowSoundServer slow(server.serverAddress(), std::chrono::milliseconds(500));
    ASSERT_TRUE(slow.isListening());
    // With zero milliseconds given here, init has to return in under 100 ms, well short of the 500
    // ms given to the slow server. A mixer that waited for the device list would fail the clock
    // check.
    AudioMixer mixer(&listener, createSystemMixerBackend(nullptr, std::chrono::milliseconds(0)));
    QElapsedTimer clock;
    clock.start();
    EXPECT_NO_THROW(mixer.init(microphoneName, &window, speaker));
    EXPECT_LT(clock.elapsed(), 100);
    // No event has been processed since init, so the controls must still be missing; they come in
    // through the event loop below.
    EXPECT_FALSE(mixer.isMasterVolumeAvailable());
    EXPECT_TRUE(processEventsUntil(
        [&] { return mixer.isMasterVolumeAvailable() && mixer.isMicVolumeAvailable(); }, 15000));
    EXPECT_GE(listener.controlsChanged, 1) << "the window enables its sliders";
}

TEST_F(PulseAudioMixerTest, TheDumpListsTheServersDevices)
{
    PulseAudioMixerBackend backend;
    // No event loop runs between making the backend and the dump, so the devices must already be
    // known when the backend is asked for them.
    logAudioMixers(backend);
    const std::string text = logBytes().toStdString();
    // Three devices: two sinks and the remapped source. The monitor sources are not counted.
    EXPECT_THAT(text, HasSubstr("AudioMixers count = 3"));
    EXPECT_THAT(text, HasSubstr("Name of device: TestSpeaker"));
    EXPECT_THAT(text, HasSubstr("Name of device: TestMic"));
    EXPECT_THAT(text, HasSubstr(" Line type :\t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE"));
}

TEST_F(PulseAudioMixerTest, ARemovedDeviceIsLoggedAndClearedAndFoundAgainWhenItReturns)
{
    // The arguments are kept because the same sink is loaded twice: the mixer recognises the
    // returning device by its description, "Extra".
    const QStringList load{QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                           QStringLiteral("sink_name=extra"),
                           QStringLiteral("sink_properties=device.description=Extra")};
    // pactl prints the index of the module it loaded, which unload-module needs later. Trimming
    // removes the line break.
    QByteArray module = server.pactl(load).trimmed();
    ASSERT_FALSE(module.isEmpty());
    AudioMixer mixer(&listener);
    // Playback is bound to the extra sink and capture to the usual microphone, so that losing one
    // can be told apart from losing both.
    mixer.init(microphoneName, &window, QStringLiteral("Extra"));
    ASSERT_TRUE(mixer.isMasterVolumeAvailable());

    server.pactl({QStringLiteral("unload-module"), QString::fromLatin1(module)});
    ASSERT_TRUE(processEventsUntil([&] { return mixer.playbackMixer() == noMixer; }));
    EXPECT_FALSE(mixer.isMasterVolumeAvailable());
    EXPECT_TRUE(processEventsUntil([&] { return listener.controlsChanged > 0; }))
        << "the window disables its slider";
    // The loss of the playback device must leave the capture side bound.
    EXPECT_TRUE(mixer.isMicVolumeAvailable());
    EXPECT_TRUE(hasLine("[AudioMixer::onMixerLost]"));
    // The playback handle is noMixer by now, and a write through it raises instead of being
    // dropped silently.
    EXPECT_THROW(mixer.setVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId(), 1), Exception);

    module = server.pactl(load).trimmed();
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return mixer.isMasterVolumeAvailable(); }));
    // Binding the returned device reports its volume. The check also has to stop the test if the
    // list is empty, because the condition below calls back(), which is undefined on an empty
    // vector.
    ASSERT_FALSE(listener.master.empty());
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("extra"), QStringLiteral("30000")});
    ASSERT_TRUE(processEventsUntil(
        [&] { return listener.master.back() == PulseAudioMixerBackend::fromPulseVolume(30000); }));
}

TEST_F(PulseAudioMixerTest, ASoundServerThatGoesAwayAndComesBack)
{
    AudioMixer mixer(&listener);
    mixer.init(microphoneName, &window, speaker);
    ASSERT_TRUE(mixer.isMasterVolumeAvailable());

    server.stop();
    // Both handles are cleared when the connection is lost, since neither device can be reached
    // without the server.
    ASSERT_TRUE(processEventsUntil(
        [&] { return mixer.playbackMixer() == noMixer && mixer.captureMixer() == noMixer; }));
    EXPECT_FALSE(mixer.isMasterVolumeAvailable() || mixer.isMicVolumeAvailable());
    EXPECT_TRUE(hasLine("[SoundServer] Connection to the sound server lost"));
    EXPECT_THROW(mixer.getVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId()), Exception);

    ASSERT_TRUE(server.start());
    // The mixer has to reconnect by itself, without another init, so the wait is longer than the
    // usual 5 seconds.
    ASSERT_TRUE(processEventsUntil(
        [&] { return mixer.isMasterVolumeAvailable() && mixer.isMicVolumeAvailable(); }, 10000));
    EXPECT_FALSE(listener.master.empty());
    // A change made after the return shows that the mixer follows the new connection, not just
    // that it read the volumes once.
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speaker"), QStringLiteral("40000")});
    ASSERT_TRUE(processEventsUntil(
        [&] { return listener.master.back() == PulseAudioMixerBackend::fromPulseVolume(40000); }));
}

// A laptop: the built-in sink and source share one description; the speaker slider works on the
// sink and the microphone slider on the source.
class LaptopMixerTest : public MixerFixture
{
protected:
    void SetUp() override
    {
        MixerFixture::SetUp();
        ASSERT_TRUE(server.isReady());
    }
    // The server's per-channel volumes of a sink or source ("front-left: 65536 …").
    QByteArray volumeOf(const char* kind, const char* name) const
    {
        // Asks the server through pactl and not through the mixer, so a wrong value in the mixer
        // cannot confirm itself. The kind completes the command: "sink" gives get-sink-volume.
        return server.pactl({QStringLiteral("get-%1-volume").arg(QLatin1String(kind)), QLatin1String(name)});
    }
    // Writes return before the server has them: true once the server's volumes show `text`.
    bool volumeShows(const char* kind, const char* name, const char* text) const
    {
        // Each turn asks the server anew, while the event loop keeps running between turns so that
        // the mixer's write can go out.
        return processEventsUntil([&] { return volumeOf(kind, name).contains(text); });
    }

    PulseAudioServer server{PulseAudioServer::Shape::Laptop};
    QObject window;
};

TEST_F(LaptopMixerTest, TheSharedNameGivesTheSpeakerToTheSinkAndTheMicrophoneToTheSource)
{
    const QString card = QString::fromLatin1(PulseAudioServer::laptopCardName);
    AudioMixer mixer(&listener);
    // The same description is passed for microphone and speaker, so the name alone cannot decide;
    // the direction of the device has to.
    mixer.init(card, &window, card);
    ASSERT_TRUE(mixer.isMasterVolumeAvailable());
    ASSERT_TRUE(mixer.isMicVolumeAvailable());
    EXPECT_NE(mixer.playbackMixer(), mixer.captureMixer());

    // One fifth and four fifths of 65535. Different values show which device received which write.
    mixer.setVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId(), 13107);
    mixer.setVolumeValue(mixer.captureMixer(), mixer.micVolumeControlId(), 52428);
    EXPECT_TRUE(volumeShows("sink", "speaker", "front-left: 13107"));
    // 52428 * 65536 / 65535 is 52428.8, which rounds to 52429, while 13107 becomes 13107.2 and
    // stays the same.
    EXPECT_TRUE(volumeShows("source", "mic", "front-left: 52429"));
    EXPECT_THAT(volumeOf("sink", "hdmi").toStdString(), HasSubstr("front-left: 65536")) << "HDMI untouched";
}

TEST_F(LaptopMixerTest, ASliderMoveKeepsTheBalanceOfTheChannels)
{
    const QString card = QString::fromLatin1(PulseAudioServer::laptopCardName);
    AudioMixer mixer(&listener);
    mixer.init(card, &window, card);
    ASSERT_TRUE(mixer.isMasterVolumeAvailable());
    // Left louder than right: 70 % and 35 %.
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speaker"), QStringLiteral("45875"),
                  QStringLiteral("22937")});
    // The mixer has to have seen the unequal channels before the write, because the write keeps
    // their ratio. The list is tested for being empty before back() is called.
    ASSERT_TRUE(processEventsUntil([&] {
        return !listener.master.empty() &&
               listener.master.back() == PulseAudioMixerBackend::fromPulseVolume(45875);
    }));

    mixer.setVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId(), 32767);
    const int left = static_cast<int>(PulseAudioMixerBackend::toPulseVolume(32767));
    ASSERT_TRUE(
        volumeShows("sink", "speaker", QByteArray("front-left: " + QByteArray::number(left)).constData()));
    const QByteArray volume = volumeOf("sink", "speaker");
    // Takes the number after a channel's label: "front-left: 32767 / 50%" gives 32767. A label
    // that is missing gives -1, which no expected value equals.
    const auto channel = [&](const char* name) {
        const qsizetype at = volume.indexOf(name);
        return at < 0 ? -1 : volume.mid(at + qstrlen(name)).trimmed().split(' ').front().toInt();
    };
    EXPECT_EQ(channel("front-left:"), left) << "the louder channel takes the value";
    // 22937 is half of 45875, so with the left channel at 32767 the right one should be near
    // 16383. The tolerance of 2 covers rounding to whole steps.
    EXPECT_NEAR(channel("front-right:"), left / 2, 2)
        << "the other keeps its share: " << volume.toStdString();
    // The slider shows the louder channel. An average would give about 24575 and make the slider
    // jump after every move.
    EXPECT_EQ(mixer.getVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId()), 32767u);
}

TEST_F(LaptopMixerTest, AHeadsetsControlsGoWithItAndComeBackWithIt)
{
    const QString headset = QString::fromLatin1(PulseAudioServer::headsetName);
    ASSERT_TRUE(server.plugHeadset());
    AudioMixer mixer(&listener);
    // init is repeated inside the condition until the sink and the source of the headset are both
    // found, so it must be possible to call it again on the same mixer.
    ASSERT_TRUE(processEventsUntil([&] {
        mixer.init(headset, &window, headset);
        return mixer.isMasterVolumeAvailable() && mixer.isMicVolumeAvailable();
    }));

    ASSERT_TRUE(server.unplugHeadset());
    ASSERT_TRUE(processEventsUntil(
        [&] { return !mixer.isMasterVolumeAvailable() && !mixer.isMicVolumeAvailable(); }));
    EXPECT_GE(listener.controlsChanged, 1);

    // The unplugging has already raised the counter, so the return is measured against this value
    // and not against zero.
    const int before = listener.controlsChanged;
    ASSERT_TRUE(server.plugHeadset());
    EXPECT_TRUE(
        processEventsUntil([&] { return mixer.isMasterVolumeAvailable() && mixer.isMicVolumeAvailable(); }));
    EXPECT_GT(listener.controlsChanged, before) << "the window enables its sliders again";
}

// The devices in use change while the mixer is bound (the desktop's new default, a choice in the
// settings): bound again, its sliders act on the new devices.
TEST_F(LaptopMixerTest, ARebindToTheDesktopsNewDefaultMovesTheSlidersToIt)
{
    // The test and the mixer's backend share one SoundServer, so the snapshot read below comes
    // from the same connection the mixer uses.
    const std::shared_ptr<SoundServer> sound = SoundServer::start();
    const QString card = QString::fromLatin1(PulseAudioServer::laptopCardName);
    const QString hdmi = QString::fromLatin1(PulseAudioServer::hdmiName);
    AudioMixer mixer(&listener, std::make_shared<PulseAudioMixerBackend>(sound));
    mixer.init(card, &window, card);
    ASSERT_TRUE(mixer.isMasterVolumeAvailable());
    mixer.rebind(card, card);
    EXPECT_EQ(listener.controlsChanged, 0) << "bound to them already: nothing to do";
    // Set while the mixer is still bound to the built-in card, so 20000 can reach the listener
    // only through the rebind.
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("hdmi"), QStringLiteral("20000")});

    server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("hdmi")});
    // The new default arrives through the event loop. Reading the snapshot too early would rebind
    // to the old sink.
    ASSERT_TRUE(processEventsUntil([&] { return sound->snapshot().defaultSink == "hdmi"; }));
    const SoundServer::Snapshot picture = sound->snapshot();
    // The defaults are kept as device names, while rebind expects descriptions, hence the lookup.
    // The microphone comes first and the speaker second, as in init.
    mixer.rebind(picture.descriptionOf(picture.sources, picture.defaultSource),
                 picture.descriptionOf(picture.sinks, picture.defaultSink));
    // Exactly one notification for the whole rebind, and none from the earlier call that changed
    // nothing.
    EXPECT_EQ(listener.controlsChanged, 1) << "the window reads its sliders again";
    ASSERT_FALSE(listener.master.empty()) << "and is given the new device's values";
    EXPECT_EQ(listener.master.back(), PulseAudioMixerBackend::fromPulseVolume(20000));
    ASSERT_TRUE(mixer.isMasterVolumeAvailable() && mixer.isMicVolumeAvailable());

    mixer.setVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId(), 13107);
    EXPECT_TRUE(volumeShows("sink", "hdmi", "front-left: 13107"));
    // Still at the normal volume: the slider move after the rebind must not reach the previous
    // sink.
    EXPECT_THAT(volumeOf("sink", "speaker").toStdString(), HasSubstr("front-left: 65536"))
        << "the old one untouched";
    // Changes elsewhere are reported for the new device, not the old one.
    server.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("hdmi"), QStringLiteral("30000")});
    ASSERT_TRUE(processEventsUntil(
        [&] { return listener.master.back() == PulseAudioMixerBackend::fromPulseVolume(30000); }));
}

TEST_F(LaptopMixerTest, ARebindToADeviceNotYetThereTakesItWhenItArrives)
{
    const QString card = QString::fromLatin1(PulseAudioServer::laptopCardName);
    const QString headset = QString::fromLatin1(PulseAudioServer::headsetName);
    AudioMixer mixer(&listener);
    mixer.init(card, &window, card);
    // Nothing carries this description yet. The rebind must give up the old devices all the same,
    // so that the sliders do not keep moving a card that is no longer chosen.
    mixer.rebind(headset, headset);
    EXPECT_FALSE(mixer.isMasterVolumeAvailable() || mixer.isMicVolumeAvailable());
    EXPECT_EQ(listener.controlsChanged, 1) << "the window disables its sliders";

    ASSERT_TRUE(server.plugHeadset());
    // The name is remembered by the mixer, so the arrival of the headset is enough and no further
    // rebind is needed.
    ASSERT_TRUE(
        processEventsUntil([&] { return mixer.isMasterVolumeAvailable() && mixer.isMicVolumeAvailable(); }));
    mixer.setVolumeValue(mixer.captureMixer(), mixer.micVolumeControlId(), 13107);
    EXPECT_TRUE(volumeShows("source", "headset_mic", "front-left: 13107"));
}

// No card switch: the boost is the backend's own, the gain on the microphone in software. On, both
// channels rise by the gain and the microphone slider reads the level under it; a new start finds it
// still on; off gives back the exact level from before, unequal channels included.
TEST_F(LaptopMixerTest, TheBoostRaisesTheMicrophoneByItsGainAndGivesItsLevelBackExactly)
{
    const QString card = QString::fromLatin1(PulseAudioServer::laptopCardName);
    // Unequal levels are set before the mixer exists, so that restoring both channels to one
    // common level would be noticed.
    server.pactl({QStringLiteral("set-source-volume"), QStringLiteral("mic"), QStringLiteral("40000"),
                  QStringLiteral("30000")});
    // The whole text from the server is kept, which lets the last comparison cover both channels
    // at once.
    const QByteArray before = volumeOf("source", "mic");
    const auto channel = [](const QByteArray& volume, const char* name) {
        const qsizetype at = volume.indexOf(name);
        return at < 0 ? 0u : volume.mid(at + qstrlen(name)).trimmed().split(' ').front().toUInt();
    };
    {
        AudioMixer mixer(&listener);
        mixer.init(card, &window, card);
        ASSERT_TRUE(mixer.isBoostAvailable());
        EXPECT_EQ(mixer.boostControlId(), PulseAudioMixerBackend::boostControlId);
        EXPECT_EQ(mixer.getMicBoost(), 0);
        const quint32 plain = mixer.getVolumeValue(mixer.captureMixer(), mixer.micVolumeControlId());
        mixer.setMicBoost(1);
        EXPECT_EQ(mixer.getMicBoost(), 1);
        // The write takes effect on the server later, so the test waits for any difference from
        // the first reading before it measures the gain.
        ASSERT_TRUE(processEventsUntil([&] { return volumeOf("source", "mic") != before; }));
        const QByteArray boosted = volumeOf("source", "mic");
        for (const char* side : {"front-left:", "front-right:"}) {
            // Decibels are logarithmic, so the gain is the difference of the two levels. It must
            // be the same on both channels although they start at 40000 and 30000.
            const double gain =
                pa_sw_volume_to_dB(channel(boosted, side)) - pa_sw_volume_to_dB(channel(before, side));
            // Volumes are whole steps, so the measured gain can miss the nominal one slightly.
            EXPECT_NEAR(gain, PulseAudioMixerBackend::boostGainDb, 0.1)
                << side << " " << boosted.toStdString();
        }
        // Taking the gain off the rounded, boosted volume can land one step away from the original
        // reading.
        EXPECT_NEAR(mixer.getVolumeValue(mixer.captureMixer(), mixer.micVolumeControlId()), plain, 1)
            << "the slider spans the level under the boost";
    }
    {
        // The first mixer and its backend went out of scope with the boost on, so this one has to
        // learn the state from outside itself.
        AudioMixer mixer(&listener);
        mixer.init(card, &window, card);
        EXPECT_EQ(mixer.getMicBoost(), 1) << "remembered across a start";
        mixer.setMicBoost(0);
        // Equality of the full text is stricter than the tolerance above: the old levels must be
        // restored exactly, and recomputing them from the boosted ones could be off by a step.
        EXPECT_TRUE(processEventsUntil([&] { return volumeOf("source", "mic") == before; }))
            << volumeOf("source", "mic").toStdString() << " instead of " << before.toStdString();
        EXPECT_EQ(mixer.getMicBoost(), 0);
    }
    EXPECT_TRUE(hasLine("[PulseAudioMixerBackend] Microphone boost on for 'Built-in Audio Analog Stereo'"));
}

TEST(PulseAudioMixerWithoutServer, InitRaisesTheNoMixerMessage)
{
    // This test has no fixture, so it has to make the application object itself.
    ensureQtApp();
    QTemporaryDir dir;
    // The variable belongs to the whole process, so its old value is kept and put back for the
    // tests that follow.
    const QByteArray old = qgetenv("PULSE_SERVER");
    // The path lies in a new, empty folder, so no socket exists there and the connection cannot
    // succeed.
    qputenv("PULSE_SERVER", ("unix:" + dir.filePath(QStringLiteral("none"))).toUtf8());
    RecordingListener listener;
    {
        AudioMixer mixer(&listener);
        try {
            mixer.init(QStringLiteral("TestMic"), nullptr, QStringLiteral("TestSpeaker"));
            // Reached only if init returned normally, which would mean that the missing server
            // went unreported.
            ADD_FAILURE() << "init must raise";
        } catch (const Exception& e) {
            EXPECT_EQ(
                e.message(),
                QStringLiteral("[AudioMixer::init] Mapper for audio mixer devices does not currently exist"));
        }
        // After the exception the mixer can still be queried and reports no controls.
        EXPECT_FALSE(mixer.isMasterVolumeAvailable());
    }
    // A null result means the variable was not set at all, so it is removed again; setting it to
    // an empty text would leave a different environment behind.
    if (old.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", old);
}

} // namespace
