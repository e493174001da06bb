#include "app/SoundStreamProperties.h"

#include "support/EngineFixture.h"
#include "support/TestProcess.h"

#include <BuildSettings.h>
#include <QCoreApplication>
#include <QRegularExpression>
#include <map>

namespace {

// One stream as the sound server lists it.
struct ServerStream
{
    bool corked = false;
    std::map<QString, QString> properties;

    QString property(const char* key) const
    {
        const auto it = properties.find(QString::fromLatin1(key));
        return it == properties.end() ? QString() : it->second;
    }
};

// The streams that name the program's sound streams, with a private sound server that pauses
// music while a phone stream plays.
class SoundStreamPropertiesTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        // As the program does at its start: before any connection to the sound server.
        nameSoundStreams();
        EngineFixture::SetUp();
        ASSERT_FALSE(
            m_pulse->pactl({QStringLiteral("load-module"), QStringLiteral("module-role-cork")}).isEmpty());
    }

    // "sink-inputs" (playback) or "source-outputs" (capture), read with pactl.
    std::vector<ServerStream> streams(const QString& kind) const
    {
        static const QRegularExpression property(QStringLiteral(R"re(^([\w.-]+) = "(.*)"$)re"));
        std::vector<ServerStream> found;
        const QString listing = QString::fromUtf8(m_pulse->pactl({QStringLiteral("list"), kind}));
        for (const QString& rawLine : listing.split(u'\n')) {
            const QString line = rawLine.trimmed();
            if (line.startsWith(u"Sink Input #") || line.startsWith(u"Source Output #"))
                found.emplace_back();
            else if (found.empty())
                continue;
            else if (line == u"Corked: yes")
                found.back().corked = true;
            else if (const QRegularExpressionMatch match = property.match(line); match.hasMatch())
                found.back().properties[match.captured(1)] = match.captured(2);
        }
        return found;
    }

    std::vector<ServerStream> ourStreams(const QString& kind) const
    {
        std::vector<ServerStream> ours = streams(kind);
        const QString pid = QString::number(QCoreApplication::applicationPid());
        std::erase_if(ours,
                      [&](const ServerStream& s) { return s.property("application.process.id") != pid; });
        return ours;
    }

    std::optional<ServerStream> music() const
    {
        for (const ServerStream& stream : streams(QStringLiteral("sink-inputs")))
            if (stream.property("media.role") == u"music")
                return stream;
        return std::nullopt;
    }
};

} // namespace

// The desktop sees a call's playback and capture as a phone's, with the program's name, icon
// and desktop entry, and pauses the music that played before the call until the call ends.
TEST_F(SoundStreamPropertiesTest, CallStreamsAreAPhonesAndPauseTheMusic)
{
    QProcessEnvironment musicEnvironment = m_pulse->environment();
    musicEnvironment.remove(QStringLiteral("PULSE_PROP"));
    TestProcess player(QStringLiteral("pacat"),
                       {QStringLiteral("--playback"), QStringLiteral("--property=media.role=music"),
                        QStringLiteral("/dev/zero")},
                       musicEnvironment);
    ASSERT_TRUE(waitUntil([&] { return music().has_value(); })) << player.output().toStdString();
    EXPECT_FALSE(music()->corked);
    EXPECT_NE(music()->property("application.name"), QStringLiteral("Kavren")) << "the music is not ours";

    RecordingListener aliceEvents, bobEvents;
    auto alice = registeredEngine(aliceEvents, QStringLiteral("alice"));
    auto bob = registeredEngine(bobEvents, QStringLiteral("bob"));
    alice->inviteCall(m_sip->uriOf(QStringLiteral("bob")));
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("incoming")));
    bob->answerCall();
    ASSERT_TRUE(waitForStreams(2));
    ASSERT_TRUE(waitUntil([&] {
        return ourStreams(QStringLiteral("sink-inputs")).size() >= 2 &&
               ourStreams(QStringLiteral("source-outputs")).size() >= 2;
    }));

    const QString desktopId = QString::fromLatin1(BuildSettings::desktopId);
    for (const QString& kind : {QStringLiteral("sink-inputs"), QStringLiteral("source-outputs")})
        for (const ServerStream& stream : ourStreams(kind)) {
            SCOPED_TRACE(kind.toStdString());
            EXPECT_EQ(stream.property("media.role"), QStringLiteral("phone"));
            EXPECT_EQ(stream.property("application.name"), QStringLiteral("Kavren"));
            EXPECT_EQ(stream.property("application.icon_name"), desktopId);
            EXPECT_EQ(stream.property("application.id"), desktopId);
        }
    EXPECT_TRUE(waitUntil([&] { return music() && music()->corked; })) << "music paused during the call";

    alice->hangupCall();
    ASSERT_TRUE(bobEvents.waitFor(QStringLiteral("disconnected")));
    EXPECT_TRUE(waitUntil([&] { return ourStreams(QStringLiteral("sink-inputs")).empty(); }));
    EXPECT_TRUE(waitUntil([&] { return music() && !music()->corked; })) << "music back after the call";
}

// The programs the program starts (browser, sound settings) get their own names, not a phone's.
TEST(SoundStreamProperties, StayOutOfTheProgramsItStarts)
{
    nameSoundStreams();
    EXPECT_EQ(qgetenv("PULSE_PROP"), soundStreamProperties());
    EXPECT_TRUE(soundStreamProperties().contains("media.role=\"phone\""));
    EXPECT_FALSE(childProcessEnvironment().contains(QStringLiteral("PULSE_PROP")));
    EXPECT_TRUE(childProcessEnvironment().contains(QStringLiteral("PATH")));
}
