#include "app/Exception.h"
#include "support/EngineFixture.h"
#include "support/SoundCheck.h"

#include <QStringList>

class EngineAudioTest : public EngineFixture
{
protected:
    static std::string describe(const std::vector<int>& runs)
    {
        std::string text;
        for (const int run : runs)
            text += std::to_string(run) + " ";
        return text;
    }

    QString ringingUri() const { return m_sip->uriOf(QString::fromLatin1(KamailioServer::ringingNumber)); }
    QString earlyUri() const { return m_sip->uriOf(QString::fromLatin1(KamailioServer::earlyNumber)); }
};

TEST_F(EngineAudioTest, DevicesArePulseAudioPlayOnlyAndRecordOnlyAndTheFirstAreSelected)
{
    RecordingListener listener;
    auto engine = makeEngine(listener);
    QStringList playback, capture;
    for (const AudioDevice& device : engine->getPlaybackDevices())
        playback << device.name;
    for (const AudioDevice& device : engine->getCaptureDevices())
        capture << device.name;
    EXPECT_TRUE(playback.contains(u"TestSpeaker")) << playback.join(u',').toStdString();
    EXPECT_TRUE(playback.contains(u"MicFeed"));
    EXPECT_TRUE(capture.contains(u"TestMic")) << capture.join(u',').toStdString();
    // Monitors and the combined ALSA "default" are not listed.
    for (const QString& name : playback + capture) {
        EXPECT_FALSE(name.contains(u"Monitor")) << name.toStdString();
        EXPECT_NE(name, QStringLiteral("default"));
    }
    EXPECT_TRUE(logBytes().contains("driver=PulseAudio"));
    EXPECT_TRUE(logBytes().contains("driver=ALSA"));

    AudioDevice input, output;
    engine->getAudioDevices(input, output);
    EXPECT_EQ(input.id, engine->getCaptureDevices().front().id);
    EXPECT_EQ(output.id, engine->getPlaybackDevices().front().id);

    const AudioDevice other = engine->getPlaybackDevices().back();
    engine->setAudioDevices(input.id, other.id);
    engine->getAudioDevices(input, output);
    EXPECT_EQ(output.id, other.id);
    EXPECT_EQ(output.name, other.name);

    // A capture device as playback, or an id nobody listed.
    for (const auto& [captureId, playbackId] : {std::pair{input.id, input.id}, std::pair{999, other.id}}) {
        try {
            engine->setAudioDevices(captureId, playbackId);
            FAIL() << "no exception";
        } catch (const Exception& error) {
            EXPECT_TRUE(error.message().startsWith(
                u"[VoipEngine::setAudioDevices] Error setting audio devices error = "));
        }
    }
}

// alice calls bob, who lets it ring: alice hears the ringback (180 without SDP), bob the ring;
// both stop when bob answers.
TEST_F(EngineAudioTest, RingbackAndRingPlayTheirCadencesUntilTheCallIsAnswered)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    SoundCheck sound(*m_pulse);
    ASSERT_TRUE(sound.startRecording());
    alice->inviteCall(m_sip->uriOf(QStringLiteral("bob")));
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("incoming")));
    // Long enough for a whole ringback cycle after the first (the sound server may stutter while
    // the streams start).
    const auto ringing = sound.record(14s);

    const auto ringback = SoundCheck::runs(SoundCheck::toneBlocks(ringing, 440, 480));
    EXPECT_TRUE(SoundCheck::containsCadence(ringback, {2000, 4000}, 100)) << describe(ringback);
    const auto ring = SoundCheck::runs(SoundCheck::toneBlocks(ringing, 800, 640));
    EXPECT_TRUE(SoundCheck::containsCadence(ring, {200, 100, 200, 100, 200, 3000, 200, 100, 200}, 60))
        << describe(ring);

    bob->answerCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed")));
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("confirmed")));
    // The null sink renders ahead in blocks of up to 2 s: what it still held is skipped.
    ASSERT_TRUE(sound.startRecording());
    const auto talking = sound.record(4500ms, 2500ms);
    EXPECT_FALSE(SoundCheck::anyTone(talking, 440, 480));
    EXPECT_FALSE(SoundCheck::anyTone(talking, 800, 640));
}

TEST_F(EngineAudioTest, RingbackStopsWhenTheCallEnds)
{
    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    SoundCheck sound(*m_pulse);
    alice->inviteCall(ringingUri());
    EXPECT_TRUE(sound.recordUntilTone(440, 480, 10s));
    alice->hangupCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected")));
    // Skip what the null sink still held (up to 2 s), then listen over the whole of the cadence's
    // next tone (at 6 s of the 2 s on / 4 s off cycle), however far ahead the sink rendered.
    ASSERT_TRUE(sound.startRecording());
    EXPECT_FALSE(SoundCheck::anyTone(sound.record(8s, 2500ms), 440, 480));
}

TEST_F(EngineAudioTest, EarlyMediaWithSdpPlaysNoRingback)
{
    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    SoundCheck sound(*m_pulse);
    ASSERT_TRUE(sound.startRecording());
    alice->inviteCall(earlyUri());
    EXPECT_FALSE(SoundCheck::anyTone(sound.record(3s), 440, 480));
    EXPECT_EQ(alice->getCallState(), CallState::Calling);
    alice->hangupCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected")));
}

TEST_F(EngineAudioTest, EchoTestLoopsTheMicrophoneAndPausesDuringACall)
{
    RecordingListener aliceEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    SoundCheck sound(*m_pulse);
    sound.playIntoMicrophone(1000, 60);
    unsigned tx = 0, rx = 0;

    alice->setEchoTest(true);
    EXPECT_TRUE(alice->isEchoTest());
    EXPECT_TRUE(sound.recordUntilTone(1000, 1000, 10s));
    EXPECT_TRUE(waitUntil([&] {
        alice->getSignalLevelValue(tx, rx);
        return rx > 30 && tx > 30;
    })) << tx
        << "/" << rx;

    // In a call whose far end sends nothing, the loop is paused.
    alice->inviteCall(earlyUri());
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("inviting")));
    ASSERT_TRUE(sound.startRecording());
    EXPECT_FALSE(SoundCheck::anyTone(sound.record(4s, 2500ms), 1000, 1000)); // after what the sink held

    // It resumes when the call ends.
    alice->hangupCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("disconnected")));
    EXPECT_TRUE(sound.recordUntilTone(1000, 1000, 10s));

    alice->setEchoTest(false);
    EXPECT_FALSE(alice->isEchoTest());
    ASSERT_TRUE(sound.startRecording());
    EXPECT_FALSE(SoundCheck::anyTone(sound.record(3500ms, 2500ms), 1000, 1000));
    EXPECT_TRUE(waitUntil([&] {
        alice->getSignalLevelValue(tx, rx);
        return tx == 0 && rx == 0;
    })) << tx
        << "/" << rx;
}

TEST_F(EngineAudioTest, LevelsInACallRiseWithATone)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    alice->inviteCall(m_sip->uriOf(QStringLiteral("bob")));
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("incoming")));
    bob->answerCall();
    ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed")));
    ASSERT_TRUE(waitForStreams(2));
    unsigned quietTx = 0, quietRx = 0;
    alice->getSignalLevelValue(quietTx, quietRx);

    SoundCheck sound(*m_pulse);
    sound.playIntoMicrophone(1000, 10);
    unsigned tx = 0, rx = 0;
    // Both ends take the same test microphone: alice records the tone and plays bob's.
    EXPECT_TRUE(waitUntil(
        [&] {
            alice->getSignalLevelValue(tx, rx);
            return tx > quietTx + 20 && rx > quietRx + 20;
        },
        5s))
        << "quiet " << quietTx << "/" << quietRx << " tone " << tx << "/" << rx;
    EXPECT_LE(tx, 255u);
    EXPECT_LE(rx, 255u);
}
