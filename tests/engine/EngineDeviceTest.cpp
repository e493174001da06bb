// The engine's sound devices on a sound server shaped like a laptop's: an HDMI sink first, the
// built-in speaker and microphone sharing one description (one two-way card for the stack) as
// the server's defaults, and a USB headset plugged in and out.

#include "app/Exception.h"
#include "audio/AudioMixer.h"
#include "audio/PulseAudioMixerBackend.h"
#include "audio/SoundServer.h"
#include "engine/AudioDeviceChoice.h"
#include "support/EngineFixture.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <gmock/gmock.h>

namespace {

const QString laptopCard = QString::fromLatin1(PulseAudioServer::laptopCardName);
const QString hdmi = QString::fromLatin1(PulseAudioServer::hdmiName);
const QString headset = QString::fromLatin1(PulseAudioServer::headsetName);

QStringList namesOf(const std::vector<AudioDevice>& devices)
{
    QStringList names;
    for (const AudioDevice& device : devices)
        names << device.name;
    return names;
}

int idOf(const std::vector<AudioDevice>& devices, const QString& name)
{
    for (const AudioDevice& device : devices)
        if (device.name == name)
            return device.id;
    return -1;
}

} // namespace

class EngineDeviceTest : public EngineFixture
{
protected:
    PulseAudioServer::Shape pulseShape() const override { return PulseAudioServer::Shape::Laptop; }

    QString playbackInUse(VoipEngine& engine)
    {
        AudioDevice capture, playback;
        engine.getAudioDevices(capture, playback);
        return playback.name;
    }
    QStringList ourSinks() const { return m_pulse->sinksOfStreams(QCoreApplication::applicationPid()); }
    QStringList ourSources() const { return m_pulse->sourcesOfStreams(QCoreApplication::applicationPid()); }
    // The sound server's clients that this process made.
    int ourClients() const
    {
        const QJsonDocument clients =
            QJsonDocument::fromJson(m_pulse->pactl({QStringLiteral("-f"), QStringLiteral("json"),
                                                    QStringLiteral("list"), QStringLiteral("clients")}));
        const QString pid = QString::number(QCoreApplication::applicationPid());
        int count = 0;
        for (const QJsonValue& client : clients.array())
            if (client[QStringLiteral("properties")][QStringLiteral("application.process.id")].toString() ==
                pid)
                ++count;
        return count;
    }

    // alice calls bob and bob answers; both run in this process.
    void connectCall(VoipEngine& alice, RecordingListener& aliceEvents, VoipEngine& bob,
                     RecordingListener& bobEvents)
    {
        alice.inviteCall(m_sip->uriOf(QStringLiteral("bob")));
        ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("incoming")));
        bob.answerCall();
        ASSERT_TRUE(aliceEvents.waitFor(QStringLiteral("confirmed")));
        ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("confirmed")));
    }
};

TEST_F(EngineDeviceTest, TheBuiltInCardIsInBothListsAndTheServersDefaultsCarryTheCall)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    const QStringList playback = namesOf(alice->getPlaybackDevices());
    const QStringList capture = namesOf(alice->getCaptureDevices());
    EXPECT_EQ(playback.count(laptopCard), 1) << playback.join(u',').toStdString();
    EXPECT_EQ(capture.count(laptopCard), 1) << capture.join(u',').toStdString();
    EXPECT_TRUE(playback.contains(hdmi));
    EXPECT_EQ(idOf(alice->getPlaybackDevices(), laptopCard), idOf(alice->getCaptureDevices(), laptopCard))
        << "one card, one id";
    // Only the sound server's devices: no ALSA "default", no monitors.
    for (const QString& name : playback + capture) {
        EXPECT_FALSE(name.contains(u"Monitor")) << name.toStdString();
        EXPECT_NE(name, QStringLiteral("default"));
    }

    // The server's defaults, not the first listed (HDMI).
    AudioDevice input, output;
    alice->getAudioDevices(input, output);
    EXPECT_EQ(input.name, laptopCard);
    EXPECT_EQ(output.name, laptopCard);

    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    connectCall(*alice, aliceEvents, *bob, bobEvents);
    // The call's streams really are on the built-in speaker and microphone.
    EXPECT_TRUE(waitUntil([&] { return ourSinks().size() >= 2 && ourSources().size() >= 2; }))
        << ourSinks().join(u',').toStdString() << " / " << ourSources().join(u',').toStdString();
    for (const QString& sink : ourSinks())
        EXPECT_EQ(sink, QStringLiteral("speaker"));
    for (const QString& source : ourSources())
        EXPECT_EQ(source, QStringLiteral("mic"));
}

TEST_F(EngineDeviceTest, TheCustomersChoiceIsRememberedAcrossRunsAndAnAbsentOneFallsBackToTheDefault)
{
    {
        RecordingListener events;
        auto engine = makeEngine(events);
        engine->setAudioDevices(idOf(engine->getCaptureDevices(), laptopCard),
                                idOf(engine->getPlaybackDevices(), hdmi));
        EXPECT_EQ(playbackInUse(*engine), hdmi);
    }
    const AudioDeviceChoice stored(configDir() + QStringLiteral("/kavren/kavren.conf"));
    EXPECT_EQ(stored.load().playback.name, QByteArray("hdmi")) << "by the server's stable name";
    EXPECT_TRUE(stored.load().capture.isEmpty()) << "the microphone in use was not changed: no choice";
    {
        RecordingListener events;
        auto engine = makeEngine(events);
        EXPECT_EQ(playbackInUse(*engine), hdmi) << "the next run starts on the choice";
    }

    const QString longName = QString(3000, QChar(u'ž'));
    const struct
    {
        const char* what;
        AudioDeviceChoice::Device remembered;
        QString expected;
    } cases[] = {
        {"a device the server no longer has", {"alsa_output.usb-gone", hdmi}, laptopCard},
        {"known only by its description", {{}, hdmi}, hdmi},
        {"a damaged, very long non-ASCII entry", {{}, longName}, laptopCard},
        {"a description nobody has", {{}, QStringLiteral("Žluťoučký kůň")}, laptopCard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(stored.store({{}, c.remembered}));
        RecordingListener events;
        auto engine = makeEngine(events);
        EXPECT_EQ(playbackInUse(*engine), c.expected);
    }
}

TEST_F(EngineDeviceTest, APluggedHeadsetTakesTheRunningCallItsUnplugFallsBackAndItsReturnTakesItAgain)
{
    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    connectCall(*alice, aliceEvents, *bob, bobEvents);
    ASSERT_TRUE(waitUntil([&] { return ourSinks().size() >= 2; }));

    // Offered without a restart, in both lists.
    ASSERT_TRUE(m_pulse->plugHeadset());
    EXPECT_TRUE(waitUntil([&] {
        return idOf(alice->getPlaybackDevices(), headset) >= 0 &&
               idOf(alice->getCaptureDevices(), headset) >= 0;
    })) << namesOf(alice->getPlaybackDevices()).join(u',').toStdString();
    EXPECT_EQ(playbackInUse(*alice), laptopCard) << "a new card takes nothing by itself";

    // Chosen during the call, it carries the call at once.
    alice->setAudioDevices(idOf(alice->getCaptureDevices(), headset),
                           idOf(alice->getPlaybackDevices(), headset));
    EXPECT_TRUE(waitUntil([&] {
        return ourSinks().contains(u"headset") && ourSources().contains(u"headset_mic");
    })) << ourSinks().join(u',').toStdString()
        << " / " << ourSources().join(u',').toStdString();

    // Pulled out: the call goes on, on the server's default, and the listener is told.
    ASSERT_TRUE(m_pulse->unplugHeadset());
    EXPECT_TRUE(aliceEvents.waitFor(QStringLiteral("devices lost ") + headset))
        << aliceEvents.texts().join(u'|').toStdString();
    // The sink and the source of the headset go one after the other; the default follows both.
    EXPECT_TRUE(waitUntil([&] { return playbackInUse(*alice) == laptopCard; }))
        << playbackInUse(*alice).toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return ourSinks().count(u"speaker") >= 2 && ourSources().count(u"mic") >= 2;
    })) << ourSinks().join(u',').toStdString()
        << " / " << ourSources().join(u',').toStdString();
    EXPECT_EQ(idOf(alice->getPlaybackDevices(), headset), -1);
    EXPECT_EQ(alice->getCallState(), CallState::Connected);
    EXPECT_FALSE(aliceEvents.texts().contains(QStringLiteral("disconnected")));
    EXPECT_FALSE(bobEvents.texts().contains(QStringLiteral("devices lost ") + headset))
        << "bob never used it";

    // Plugged in again, the chosen headset takes the call back.
    ASSERT_TRUE(m_pulse->plugHeadset());
    EXPECT_TRUE(waitUntil([&] { return playbackInUse(*alice) == headset; }))
        << playbackInUse(*alice).toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return ourSinks().contains(u"headset") && ourSources().contains(u"headset_mic");
    })) << ourSinks().join(u',').toStdString()
        << " / " << ourSources().join(u',').toStdString();
    EXPECT_EQ(alice->getCallState(), CallState::Connected);
}

// The desktop's default changes during a call: the sound server moves the streams on its default
// to the new one, and what the engine has in use follows, so that it names the device that
// carries the call; a device the customer chose elsewhere stays. The listener hears of each
// change, the customer's choice included. (The far end is the server's early-media number: the
// streams of this process are the call's.)
TEST_F(EngineDeviceTest, ANewDefaultTakesTheCallOnTheOldOneButNotTheCustomersChoice)
{
    RecordingListener events;
    auto alice = registeredEngine(events, QStringLiteral("alice"));
    alice->inviteCall(m_sip->uriOf(QString::fromLatin1(KamailioServer::earlyNumber)));
    ASSERT_TRUE(waitUntil([&] { return ourSinks() == QStringList{QStringLiteral("speaker")}; }))
        << ourSinks().join(u',').toStdString();
    const auto captureInUse = [&] {
        AudioDevice capture, playback;
        alice->getAudioDevices(capture, playback);
        return capture.name;
    };
    const auto newDefaultSink = [&](const char* sink) {
        const std::size_t before = events.count();
        m_pulse->pactl({QStringLiteral("set-default-sink"), QString::fromLatin1(sink)});
        return events.waitFor(QStringLiteral("devices"), 10s, before);
    };

    EXPECT_TRUE(newDefaultSink("hdmi"));
    EXPECT_EQ(playbackInUse(*alice), hdmi);
    EXPECT_EQ(captureInUse(), laptopCard) << "the default source stayed";
    EXPECT_TRUE(waitUntil([&] { return ourSinks() == QStringList{QStringLiteral("hdmi")}; }))
        << ourSinks().join(u',').toStdString();

    const std::size_t before = events.count();
    alice->setAudioDevices(idOf(alice->getCaptureDevices(), laptopCard),
                           idOf(alice->getPlaybackDevices(), laptopCard));
    EXPECT_TRUE(events.waitFor(QStringLiteral("devices"), 10s, before));
    EXPECT_TRUE(waitUntil([&] { return ourSinks() == QStringList{QStringLiteral("speaker")}; }))
        << ourSinks().join(u',').toStdString();
    EXPECT_TRUE(newDefaultSink("micfeed"));
    EXPECT_EQ(playbackInUse(*alice), laptopCard);
    EXPECT_TRUE(waitUntil([&] { return ourSinks() == QStringList{QStringLiteral("speaker")}; }))
        << ourSinks().join(u',').toStdString();
    EXPECT_EQ(alice->getCallState(), CallState::Calling);
}

TEST_F(EngineDeviceTest, TheEchoTestMovesToTheChosenDevicesAtOnce)
{
    RecordingListener events;
    auto engine = makeEngine(events);
    engine->setEchoTest(true);
    ASSERT_TRUE(waitUntil([&] { return ourSinks() == QStringList{QStringLiteral("speaker")}; }))
        << ourSinks().join(u',').toStdString();
    try {
        engine->setAudioDevices(idOf(engine->getCaptureDevices(), laptopCard),
                                idOf(engine->getPlaybackDevices(), hdmi));
    } catch (const Exception& error) {
        FAIL() << error.message().toStdString() << " / "
               << namesOf(engine->getPlaybackDevices()).join(u',').toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return ourSinks() == QStringList{QStringLiteral("hdmi")}; }))
        << ourSinks().join(u',').toStdString();
    EXPECT_EQ(ourSources(), QStringList{QStringLiteral("mic")});
    EXPECT_EQ(playbackInUse(*engine), hdmi) << "the streams' moves leave the choice in use";
}

// The desktop makes the plugged headset its default while the echo test runs: the sound server
// moves our streams, and the engine's devices in use are where they now are, so that the window's
// mixer, bound to them again, acts on the headset. The engine and the mixer share one connection
// to the sound server: the server sees one client of ours beside the SIP stack's own.
TEST_F(EngineDeviceTest, TheDesktopsNewDefaultCarriesTheSoundAndTheEngineAndTheMixerFollowIt)
{
    const std::shared_ptr<SoundServer> sound = SoundServer::start();
    VoipEngine::Options options = testOptions();
    options.soundServer = sound;
    RecordingListener events;
    auto engine = makeEngine(events, options);
    AudioMixer mixer(nullptr, std::make_shared<PulseAudioMixerBackend>(sound));
    mixer.init(laptopCard, nullptr, laptopCard);
    EXPECT_EQ(ourClients(), 2)
        << m_pulse->pactl({QStringLiteral("list"), QStringLiteral("clients")}).toStdString();

    engine->setEchoTest(true);
    ASSERT_TRUE(waitUntil([&] { return ourSinks() == QStringList{QStringLiteral("speaker")}; }))
        << ourSinks().join(u',').toStdString();
    ASSERT_TRUE(m_pulse->plugHeadset());
    ASSERT_TRUE(waitUntil([&] { return idOf(engine->getCaptureDevices(), headset) >= 0; }));
    const std::size_t before = events.count();

    m_pulse->pactl({QStringLiteral("set-default-sink"), QStringLiteral("headset")});
    m_pulse->pactl({QStringLiteral("set-default-source"), QStringLiteral("headset_mic")});
    ASSERT_TRUE(waitUntil([&] {
        return ourSinks() == QStringList{QStringLiteral("headset")} &&
               ourSources() == QStringList{QStringLiteral("headset_mic")};
    })) << "the server moves what has no device of its own choice: "
        << ourSinks().join(u',').toStdString() << " / " << ourSources().join(u',').toStdString();
    EXPECT_TRUE(events.waitFor(QStringLiteral("devices"), 10s, before));
    AudioDevice capture, playback;
    EXPECT_TRUE(waitUntil([&] {
        engine->getAudioDevices(capture, playback);
        return capture.name == headset && playback.name == headset;
    })) << capture.name.toStdString()
        << " / " << playback.name.toStdString();

    mixer.rebind(capture.name, playback.name);
    ASSERT_TRUE(mixer.isMasterVolumeAvailable() && mixer.isMicVolumeAvailable());
    mixer.setVolumeValue(mixer.playbackMixer(), mixer.masterVolumeControlId(), 13107);
    // The write returns before the server has it.
    EXPECT_TRUE(waitUntil([&] {
        return m_pulse->pactl({QStringLiteral("get-sink-volume"), QStringLiteral("headset")})
            .contains("front-left: 13107");
    }));
    EXPECT_THAT(m_pulse->pactl({QStringLiteral("get-sink-volume"), QStringLiteral("speaker")}).toStdString(),
                testing::HasSubstr("front-left: 65536"));
    EXPECT_EQ(ourSinks(), QStringList{QStringLiteral("headset")}) << "nothing moved it back";
}

// The sound server goes away and comes back: no hang, no crash, the lists come back and the
// server's default is in use again; the engine goes on working.
TEST_F(EngineDeviceTest, ASoundServerThatGoesAwayAndComesBack)
{
    RecordingListener events;
    auto engine = makeEngine(events);
    m_pulse->stop();
    EXPECT_TRUE(events.waitFor(QStringLiteral("devices"), 10s)) << events.texts().join(u'|').toStdString();
    EXPECT_TRUE(waitUntil([&] { return engine->getPlaybackDevices().empty(); }));

    ASSERT_TRUE(m_pulse->start());
    EXPECT_TRUE(waitUntil([&] { return idOf(engine->getPlaybackDevices(), laptopCard) >= 0; }, 15s));
    EXPECT_TRUE(waitUntil([&] { return playbackInUse(*engine) == laptopCard; }));
    engine->setEchoTest(true);
    EXPECT_TRUE(waitUntil([&] { return ourSinks() == QStringList{QStringLiteral("speaker")}; }))
        << "sound reaches the server again: " << ourSinks().join(u',').toStdString();
    engine->setEchoTest(false);
    engine->registerSIPAccount(m_sip->domain(), QString::fromLatin1(KamailioServer::realm),
                               QStringLiteral("alice"), QStringLiteral("alice-pw"));
    EXPECT_TRUE(events.waitFor(QStringLiteral("registration 200"))) << "the engine works on";
}
