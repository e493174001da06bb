#include "engine/AudioDeviceChoice.h"

#include "support/LogFixture.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

class AudioDeviceChoiceTest : public LogFixture
{
protected:
    QString path() const { return configDir() + QStringLiteral("/kavren/kavren.conf"); }

    QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes) const
    {
        QDir().mkpath(configDir() + QStringLiteral("/kavren"));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
};

} // namespace

// Each side is remembered on its own: a choice of one list keeps what the other remembers, and
// a side never chosen stays empty (it follows the desktop's default).
TEST_F(AudioDeviceChoiceTest, EachSideIsRememberedOnItsOwn)
{
    writeFile("[General]\nstoredPin=true\n");
    const AudioDeviceChoice stored(path());
    EXPECT_TRUE(stored.load().capture.isEmpty());
    EXPECT_TRUE(stored.load().playback.isEmpty());

    ASSERT_TRUE(stored.store({{}, {"hdmi", QStringLiteral("HDMI")}}));
    AudioDeviceChoice::Choice loaded = stored.load();
    EXPECT_TRUE(loaded.capture.isEmpty()) << "never chosen";
    EXPECT_EQ(loaded.playback.name, QByteArray("hdmi"));

    ASSERT_TRUE(stored.store({{"headset_mic", QStringLiteral("Náhlavní souprava")}, {}}));
    loaded = stored.load();
    EXPECT_EQ(loaded.capture.name, QByteArray("headset_mic"));
    EXPECT_EQ(loaded.capture.description, QStringLiteral("Náhlavní souprava"));
    EXPECT_EQ(loaded.playback.name, QByteArray("hdmi")) << "the other side's choice stays";
    // The program's other settings in the same file are left alone.
    EXPECT_TRUE(QSettings(path(), QSettings::IniFormat).value(QStringLiteral("storedPin")).toBool())
        << fileBytes().toStdString();
}

// An entry this version cannot read (a newer version's, or a damaged format) is neither used nor
// overwritten: the desktop's defaults are used, and a choice made now lasts only for this run.
TEST_F(AudioDeviceChoiceTest, AnEntryOfANewerFormatIsIgnoredAndKept)
{
    const QByteArray newer = "[General]\nstoredPin=true\n\n"
                             "[devices]\nformat=2\n\n"
                             "[playback]\nname=hdmi\ndescription=HDMI\nroute=@Variant(\\0\\0\\0\\x7f)\n";
    for (const QByteArray& format : {QByteArray("2"), QByteArray("v3"), QByteArray("0")}) {
        SCOPED_TRACE(format.constData());
        QByteArray bytes = newer;
        bytes.replace("format=2", "format=" + format);
        writeFile(bytes);
        const AudioDeviceChoice stored(path());
        const AudioDeviceChoice::Choice loaded = stored.load();
        EXPECT_TRUE(loaded.playback.isEmpty());
        EXPECT_TRUE(loaded.capture.isEmpty());
        EXPECT_FALSE(stored.store({{"mic", QStringLiteral("Mic")}, {"speaker", QStringLiteral("Speaker")}}));
        EXPECT_EQ(fileBytes(), bytes) << "nothing of the newer entry is lost";
    }
    EXPECT_TRUE(hasLine("[AudioDeviceChoice::load] The remembered sound devices in"));
    EXPECT_TRUE(hasLine("of a format this version does not know (2)"));
    EXPECT_TRUE(hasLine("[AudioDeviceChoice::store] The remembered sound devices in"));
}
