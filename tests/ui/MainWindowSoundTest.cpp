// The main window's sound controls against the sound server: volumes the desktop sets, a slow
// server, and one that goes away while a slider moves.

#include "MainWindowWorld.h"
#include "support/SlowSoundServer.h"
#include "support/UiStallProbe.h"

#include <QCheckBox>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>

using namespace std::chrono_literals;

class MainWindowSoundTest : public MainWindowWorld
{
protected:
    QSlider* speakerSlider() const { return child<QSlider>("speakerSlider"); }
    QSlider* micSlider() const { return child<QSlider>("micSlider"); }

    // The loudest channel of a sink or source, in per cent as the server rounds it.
    int percentOf(const char* kind, const char* name)
    {
        const QByteArray volume =
            pulse().pactl({QStringLiteral("get-%1-volume").arg(QLatin1String(kind)), QLatin1String(name)});
        int loudest = -1;
        const QRegularExpression percent(QStringLiteral("(\\d+)%"));
        for (auto it = percent.globalMatch(QString::fromUtf8(volume)); it.hasNext();)
            loudest = std::max(loudest, it.next().captured(1).toInt());
        return loudest;
    }
    bool slidersEnabled() const { return speakerSlider()->isEnabled() && micSlider()->isEnabled(); }
};

// A volume above 100 % (the desktop allows it) is shown at the slider's end and left as it is by
// the window and its settings; moving the slider sets what the slider shows.
TEST_F(MainWindowSoundTest, AVolumeAbove100IsShownAtTheEndAndKeptUntilTheSliderMoves)
{
    pulse().pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speaker"), QStringLiteral("130%")});
    ASSERT_EQ(percentOf("sink", "speaker"), 130);
    openWindow();
    ASSERT_TRUE(waitFor([&] { return slidersEnabled(); }));
    EXPECT_EQ(speakerSlider()->value(), 100);

    {
        ModalAnswers modals;
        modals.answer(QDialog::Accepted);
        QTest::mouseClick(child<QPushButton>("settingsButton"), Qt::LeftButton);
    }
    QTest::qWait(300);
    EXPECT_EQ(speakerSlider()->value(), 100);
    EXPECT_EQ(percentOf("sink", "speaker"), 130) << "nobody moved the slider";

    speakerSlider()->setValue(50);
    EXPECT_TRUE(waitFor([&] { return percentOf("sink", "speaker") == 50; })) << percentOf("sink", "speaker");
    EXPECT_EQ(speakerSlider()->value(), 50);
}

// Moving both sliders never waits on the sound server: with every answer of the server late, the
// window's events are never held up, and the last place of each slider reaches the server.
TEST_F(MainWindowSoundTest, SlidersNeverWaitOnASlowSoundServer)
{
    SlowSoundServer slow(pulse().serverAddress(), 0ms);
    ASSERT_TRUE(slow.isListening());
    openWindow();
    ASSERT_TRUE(waitFor([&] { return slidersEnabled(); }));

    slow.setDelay(300ms);
    int step = 0;
    QTimer mover;
    QObject::connect(&mover, &QTimer::timeout, [&] {
        ++step;
        speakerSlider()->setValue(20 + step % 60);
        micSlider()->setValue(80 - step % 60);
    });
    UiStallProbe probe;
    mover.start(15);
    QTest::qWait(1500);
    mover.stop();
    EXPECT_LE(probe.worstStallMs(), 50);
    const int speaker = speakerSlider()->value();
    const int microphone = micSlider()->value();
    slow.setDelay(0ms);
    EXPECT_TRUE(waitFor([&] { return percentOf("sink", "speaker") == speaker; }))
        << percentOf("sink", "speaker") << " for " << speaker;
    EXPECT_TRUE(waitFor([&] { return percentOf("source", "mic") == microphone; }))
        << percentOf("source", "mic") << " for " << microphone;
    EXPECT_EQ(speakerSlider()->value(), speaker) << "the server's answer is what the slider shows";
}

// The sound server goes away while the sliders move: nothing waits, nothing breaks; the sliders
// are disabled while there is nothing to act on, and work again once the server is back.
TEST_F(MainWindowSoundTest, ASoundServerVanishingWhileASliderMoves)
{
    openWindow();
    ASSERT_TRUE(waitFor([&] { return slidersEnabled(); }));
    int step = 0;
    QTimer mover;
    QObject::connect(&mover, &QTimer::timeout, [&] {
        ++step;
        if (speakerSlider()->isEnabled())
            speakerSlider()->setValue(step % 100);
    });
    UiStallProbe probe;
    mover.start(10);
    QTest::qWait(200);
    pulse().stop();
    EXPECT_TRUE(waitFor([&] { return !speakerSlider()->isEnabled() && !micSlider()->isEnabled(); }));
    mover.stop();
    EXPECT_LE(probe.worstStallMs(), 50);
    EXPECT_TRUE(hasLine("[SoundServer] Connection to the sound server lost"));

    ASSERT_TRUE(pulse().start());
    ASSERT_TRUE(waitFor([&] { return slidersEnabled(); }, 15000));
    speakerSlider()->setValue(speakerSlider()->value() == 30 ? 40 : 30);
    const int wanted = speakerSlider()->value();
    EXPECT_TRUE(waitFor([&] { return percentOf("sink", "speaker") == wanted; }));
}

// The boost box raises the microphone in use by the boost's gain; the customer's boost goes with
// them to another microphone, and unticked there gives that one its level back.
TEST_F(MainWindowSoundTest, TheBoostFollowsTheCustomerToAnotherMicrophone)
{
    openWindow();
    ASSERT_TRUE(waitFor([&] { return slidersEnabled(); }));
    auto* boost = child<QCheckBox>("boostCheck");
    ASSERT_FALSE(boost->isHidden());
    EXPECT_FALSE(boost->isChecked());
    ASSERT_EQ(percentOf("source", "mic"), 100);
    const int slider = micSlider()->value();
    QTest::mouseClick(boost, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return percentOf("source", "mic") == 147; })) << percentOf("source", "mic");
    QTest::qWait(200);
    EXPECT_EQ(micSlider()->value(), slider) << "the slider shows the level under the boost";

    pulse().pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                   QStringLiteral("master=micfeed.monitor"), QStringLiteral("source_name=mic2"),
                   QStringLiteral("source_properties=device.description=SecondMic")});
    VoipEngine& engine = window->engine();
    const auto secondMic = [&] {
        for (const AudioDevice& device : engine.getCaptureDevices())
            if (device.name == QStringLiteral("SecondMic"))
                return device.id;
        return -1;
    };
    ASSERT_TRUE(waitFor([&] { return secondMic() >= 0; }));
    AudioDevice capture, playback;
    engine.getAudioDevices(capture, playback);
    engine.setAudioDevices(secondMic(), playback.id);
    EXPECT_TRUE(waitFor([&] { return percentOf("source", "mic2") == 147; })) << percentOf("source", "mic2");
    EXPECT_TRUE(boost->isChecked());

    QTest::mouseClick(boost, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return percentOf("source", "mic2") == 100; })) << percentOf("source", "mic2");
    EXPECT_EQ(percentOf("source", "mic"), 147) << "the first microphone keeps its own boost";
}
