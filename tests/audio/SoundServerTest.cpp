// The one connection to the sound server against a real, private PulseAudio shaped like a laptop.

#include "audio/SoundServer.h"

#include "support/EnvironmentOverride.h"
#include "support/LogFixture.h"
#include "support/PulseAudioServer.h"
#include "support/QtApp.h"

#include <QTemporaryDir>
#include <condition_variable>
#include <gmock/gmock.h>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

using Kind = SoundServer::Kind;

std::vector<QByteArray> namesOf(const std::vector<SoundServer::Device>& devices)
{
    std::vector<QByteArray> names;
    for (const SoundServer::Device& device : devices)
        names.push_back(device.name);
    return names;
}

// The result points into `devices`, so the snapshot must outlive it. An absent name gives nullptr,
// which lets the waiting lambdas use the call as a plain yes or no.
const SoundServer::Device* named(const std::vector<SoundServer::Device>& devices, const char* name)
{
    for (const SoundServer::Device& device : devices)
        if (device.name == name)
            return &device;
    return nullptr;
}

// What the observers were told, on the loop's thread, for the test's thread to wait on.
class News
{
public:
    struct Volume
    {
        Kind kind;
        QByteArray name;
        // One number for all channels: a sink set to 40000 left and 20000 right is recorded as
        // 40000.
        pa_volume_t loudest;
    };

    // Subscribes in the initializer list. The mutex and the vectors are declared before the two
    // observations, so they already exist if the loop's thread calls an observer while this
    // constructor is still running.
    explicit News(SoundServer& server)
        : m_devices(
              server.observeDevices([this](const SoundServer::Snapshot& picture, SoundServer::Change change) {
                  const std::scoped_lock lock(m_mutex);
                  // A picture is kept only for a change of devices, so pictureCount() stands still
                  // for other changes; the waiters are woken either way and look again for
                  // themselves.
                  if (change.devices)
                      m_pictures.push_back(picture);
                  m_changed.notify_all();
              }))
        , m_volumes(server.observeVolumes([this](Kind kind, const SoundServer::Device& device) {
            const std::scoped_lock lock(m_mutex);
            m_volumeNews.push_back({kind, device.name, pa_cvolume_max(&device.volume.channels)});
            m_changed.notify_all();
        }))
    {}

    // Waits until a picture told satisfies `wanted`.
    bool waitForPicture(const std::function<bool(const SoundServer::Snapshot&)>& wanted)
    {
        // The whole history is searched, so a picture that came before this wait began counts too.
        // wait_for gives up the lock while it sleeps, which lets the observers record, and returns
        // false if 10 s pass with no match.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s,
                                  [&] { return std::any_of(m_pictures.begin(), m_pictures.end(), wanted); });
    }
    // `count` is the total since this News was made, not the number still to come: a test that has
    // already seen one outside change waits for 2 to get the next.
    bool waitForVolumes(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_volumeNews.size() >= count; });
    }
    // Hands out a copy, since the loop's thread may append to the vector as soon as the lock is
    // gone.
    std::vector<Volume> volumes() const
    {
        const std::scoped_lock lock(m_mutex);
        return m_volumeNews;
    }
    std::size_t pictureCount() const
    {
        const std::scoped_lock lock(m_mutex);
        return m_pictures.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SoundServer::Snapshot> m_pictures;
    std::vector<Volume> m_volumeNews;
    // Last: they go first, so no observer runs on a half-destroyed recorder.
    SoundServer::Observation m_devices;
    SoundServer::Observation m_volumes;
};

class SoundServerTest : public LogFixture
{
protected:
    // The wait at the end gives each test a picture that is already filled; without it a test
    // could ask before the first answer came.
    void SetUp() override
    {
        ensureQtApp();
        LogFixture::SetUp();
        ASSERT_TRUE(pulse.isReady());
        server = SoundServer::start(fastRetries());
        ASSERT_TRUE(server->waitForSnapshot(5s));
    }
    static SoundServer::Options fastRetries()
    {
        SoundServer::Options options;
        options.reconnectDelay = 50ms;
        return options;
    }

    // Declared before `server`, so the fixture lets go of the client first and the sound server it
    // talks to goes last.
    PulseAudioServer pulse{PulseAudioServer::Shape::Laptop};
    std::shared_ptr<SoundServer> server;
};

TEST_F(SoundServerTest, ThePictureHoldsTheDevicesTheirVolumesAndTheDefaults)
{
    const SoundServer::Snapshot picture = server->snapshot();
    EXPECT_TRUE(picture.connected);
    EXPECT_THAT(namesOf(picture.sinks), ElementsAre("hdmi", "speaker", "micfeed")) << "by index";
    EXPECT_THAT(namesOf(picture.sources), ElementsAre("mic")) << "monitors left out";
    EXPECT_EQ(picture.defaultSink, "speaker");
    EXPECT_EQ(picture.defaultSource, "mic");
    // The speaker and the microphone carry the same card description, so a description is turned
    // back into a name within one list; the source list must give the microphone here, not the
    // speaker.
    EXPECT_EQ(picture.descriptionOf(picture.sinks, "speaker"),
              QString::fromLatin1(PulseAudioServer::laptopCardName));
    EXPECT_EQ(picture.nameOf(picture.sources, QString::fromLatin1(PulseAudioServer::laptopCardName)), "mic");
    EXPECT_TRUE(picture.descriptionOf(picture.sinks, "nothing").isEmpty());
    EXPECT_TRUE(picture.ourPlayback.empty() && picture.ourRecording.empty()) << "this process plays nothing";
    EXPECT_TRUE(picture.sinkOfOurStreams().isEmpty());

    const SoundServer::Device* speaker = named(picture.sinks, "speaker");
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(picture.find(Kind::Sink, speaker->index), speaker);
    // PulseAudio numbers sinks and sources separately, so an index means something only together
    // with its kind. The check needs a laptop shape in which no listed source has the speaker's
    // number.
    EXPECT_EQ(picture.find(Kind::Source, speaker->index), nullptr) << "a sink's index names no source";
    EXPECT_EQ(speaker->volume.channels.channels, 2);
    EXPECT_EQ(pa_cvolume_max(&speaker->volume.channels), PA_VOLUME_NORM);
    EXPECT_FALSE(speaker->volume.muted);
    EXPECT_EQ(speaker->volume.base, PA_VOLUME_NORM);
    EXPECT_TRUE(speaker->volume.decibel) << "a software volume can go above 100 %";
}

TEST_F(SoundServerTest, DeviceNewsAndVolumeNewsReachTheirOwnObservers)
{
    News news(*server);

    pulse.pactl({QStringLiteral("set-default-sink"), QStringLiteral("hdmi")});
    EXPECT_TRUE(news.waitForPicture([](const auto& p) { return p.defaultSink == "hdmi"; }));

    ASSERT_TRUE(pulse.plugHeadset());
    EXPECT_TRUE(news.waitForPicture(
        [](const auto& p) { return named(p.sinks, "headset") && named(p.sources, "headset_mic"); }));
    EXPECT_EQ(server->snapshot().descriptionOf(server->snapshot().sinks, "headset"),
              QString::fromLatin1(PulseAudioServer::headsetName));

    // A volume is no device news; another program's change is told with the new value.
    const std::size_t pictures = news.pictureCount();
    // A bare number is a raw volume with 65536 as 100 %, so 30000 is about 46 % and can be
    // compared exactly.
    pulse.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("hdmi"), QStringLiteral("30000")});
    ASSERT_TRUE(news.waitForVolumes(1));
    EXPECT_EQ(news.volumes().front().kind, Kind::Sink);
    EXPECT_EQ(news.volumes().front().name, "hdmi");
    EXPECT_EQ(news.volumes().front().loudest, 30000u);
    EXPECT_EQ(news.pictureCount(), pictures);

    ASSERT_TRUE(pulse.unplugHeadset());
    EXPECT_TRUE(news.waitForPicture(
        [](const auto& p) { return !named(p.sinks, "headset") && !named(p.sources, "headset_mic"); }));
}

TEST_F(SoundServerTest, AWriteReturnsAtOnceIsCurrentWhenAnsweredAndIsNotToldAsAnOutsideChange)
{
    News news(*server);
    const SoundServer::Snapshot before = server->snapshot();
    const quint32 speaker = named(before.sinks, "speaker")->index;
    const quint32 mic = named(before.sources, "mic")->index;
    // Left louder than right: a write keeps the balance.
    pulse.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speaker"), QStringLiteral("40000"),
                 QStringLiteral("20000")});
    // Makes sure the 2 to 1 balance has been reported back before the writes that must keep it. It
    // is also the first entry in the volume news, which the count of 2 further down builds on.
    ASSERT_TRUE(news.waitForVolumes(1));

    // Several writes in a row, as a slider sends them: the last one counts.
    for (const pa_volume_t loudest : {PA_VOLUME_NORM / 8, PA_VOLUME_NORM, PA_VOLUME_NORM / 2})
        ASSERT_TRUE(server->writeVolume(Kind::Sink, speaker, loudest));
    ASSERT_TRUE(server->writeVolume(Kind::Source, mic, PA_VOLUME_NORM / 4));
    // Own writes bring no volume news, so News can't wait for them and the picture is polled. The
    // pointers from find() are used only inside the withPicture callback; just the bool leaves it.
    const auto answered = [&] {
        bool done = false;
        server->withPicture([&](const SoundServer::Snapshot& picture) {
            done = picture.find(Kind::Sink, speaker)->volume.channels.values[0] == PA_VOLUME_NORM / 2 &&
                   pa_cvolume_max(&picture.find(Kind::Source, mic)->volume.channels) == PA_VOLUME_NORM / 4;
        });
        return done;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!answered() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(answered());
    server->withPicture([&](const SoundServer::Snapshot& picture) {
        const pa_cvolume& volume = picture.find(Kind::Sink, speaker)->volume.channels;
        EXPECT_EQ(volume.values[0], PA_VOLUME_NORM / 2);
        // The balance was 2 to 1, so with the left at 32768 the right belongs at 16384; the
        // tolerance of 1 allows for rounding in the scaling.
        EXPECT_NEAR(volume.values[1], PA_VOLUME_NORM / 4, 1);
        EXPECT_EQ(pa_cvolume_max(&picture.find(Kind::Source, mic)->volume.channels), PA_VOLUME_NORM / 4);
    });
    // Asks the server itself through another client, because the picture alone would not prove
    // that the write got there. 65536 / 2 is 32768.
    EXPECT_THAT(pulse.pactl({QStringLiteral("get-sink-volume"), QStringLiteral("speaker")}).toStdString(),
                ::testing::HasSubstr("front-left: 32768"));

    // The next news is the outside change after them, not the writes themselves.
    pulse.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("hdmi"), QStringLiteral("1000")});
    ASSERT_TRUE(news.waitForVolumes(2));
    const std::vector<News::Volume> told = news.volumes();
    // waitForVolumes() is content with more than it asked for, so the exact count is what shows
    // that none of the four writes was told.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told.back().name, "hdmi");

    // A device that is not there takes no write.
    EXPECT_FALSE(server->writeVolume(Kind::Source, speaker, PA_VOLUME_NORM));
    EXPECT_FALSE(server->writeVolume(Kind::Sink, PA_INVALID_INDEX, PA_VOLUME_NORM));
}

TEST_F(SoundServerTest, AServerThatGoesAwayIsConnectedAgainAndToldBothTimes)
{
    News news(*server);
    pulse.stop();
    EXPECT_TRUE(news.waitForPicture([](const auto& p) { return !p.connected && p.sinks.empty(); }));
    EXPECT_FALSE(server->snapshot().connected);
    EXPECT_FALSE(server->writeVolume(Kind::Sink, 0, PA_VOLUME_NORM));
    server->moveOurStreams("speaker", "mic"); // nothing to move, nothing to wait for
    EXPECT_TRUE(hasLine("[SoundServer] Connection to the sound server lost"));

    ASSERT_TRUE(pulse.start());
    EXPECT_TRUE(news.waitForPicture([](const auto& p) { return p.connected && named(p.sinks, "speaker"); }));
    EXPECT_TRUE(server->waitForSnapshot(1s));
    EXPECT_EQ(server->snapshot().defaultSink, "speaker");
    EXPECT_TRUE(hasLine("[SoundServer] Connected to the sound server"));
}

class SoundServerWithoutServer : public LogFixture
{};

TEST_F(SoundServerWithoutServer, AnswersWithAnEmptyPictureAndLogsWhy)
{
    ensureQtApp();
    QTemporaryDir dir;
    // libpulse reads PULSE_SERVER for the address, so this has to be set before start(). The path
    // lies in a fresh temporary directory with no socket in it, which keeps the test off the
    // machine's own sound server.
    const EnvironmentOverride nowhere("PULSE_SERVER",
                                      ("unix:" + dir.filePath(QStringLiteral("none"))).toUtf8());
    SoundServer::Options options;
    options.reconnectDelay = 10ms;
    const std::shared_ptr<SoundServer> server = SoundServer::start(options);
    EXPECT_FALSE(server->waitForSnapshot(5s));
    const SoundServer::Snapshot picture = server->snapshot();
    EXPECT_FALSE(picture.connected);
    EXPECT_TRUE(picture.sinks.empty() && picture.sources.empty());
    EXPECT_FALSE(server->writeVolume(Kind::Sink, 0, PA_VOLUME_NORM));
    server->moveOurStreams("speaker", "mic");
    // With 10 ms between tries the client can fail many times before this line; the count of 1
    // demands that a run of failures is logged once.
    EXPECT_EQ(countLines("[SoundServer] Can't connect to the sound server"), 1);
}

} // namespace
