// The level meter: its defaults, the data it takes, the decay arithmetic, its timer, and the
// picture it paints.

#include "ui/controls/CPeakMeterCtrl.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <array>
#include <atomic>
#include <gmock/gmock.h>

void PrintTo(const CPeakMeterCtrl::BandData& band, std::ostream* os)
{
    *os << "{value " << band.value << ", peak " << band.peak << ", hold " << band.hold << "}";
}

namespace {

using Band = CPeakMeterCtrl::BandData;

// The program's meter: one band of 16 LEDs with the grid shown and no peak marker.
struct ProgramMeter
{
    ProgramMeter()
    {
        meter.setMeterBands(1, 16);
        meter.setShowGrid(true);
        meter.setPeakMarker(false);
    }
    void set(int level)
    {
        const std::array<int, 1> values{level};
        ASSERT_TRUE(meter.setData(values, 0, 1));
    }
    CPeakMeterCtrl meter;
};

TEST(PeakMeter, Defaults)
{
    CPeakMeterCtrl meter;
    EXPECT_EQ(meter.normalColor(), QColor(0, 255, 0));
    EXPECT_EQ(meter.mediumColor(), QColor(255, 255, 0));
    EXPECT_EQ(meter.highColor(), QColor(255, 0, 0));
    EXPECT_EQ(meter.backgroundColor(), meter.palette().color(QPalette::Button));
    EXPECT_EQ(meter.minRange(), 60);
    EXPECT_EQ(meter.mediumRange(), 80);
    EXPECT_EQ(meter.maxRange(), 100);
    EXPECT_EQ(meter.bandCount(), 8);
    EXPECT_EQ(meter.ledCount(), 8);
    EXPECT_EQ(meter.holdCount(), 10);
    EXPECT_FALSE(meter.showGrid());
    EXPECT_TRUE(meter.peakMarker());
    EXPECT_EQ(meter.timerPeriod(), 10);
    EXPECT_FALSE(meter.isTimerTicking());
    // Right after creation every band reads full.
    EXPECT_THAT(meter.bandData(), ::testing::Each(Band{100, 100, 10}));
}

TEST(PeakMeter, SetMeterBandsResetsTheBands)
{
    CPeakMeterCtrl meter;
    const std::array<int, 8> values{};
    meter.setData(values, 0, 8);
    meter.setMeterBands(3, 16);
    EXPECT_EQ(meter.bandCount(), 3);
    EXPECT_EQ(meter.ledCount(), 16);
    EXPECT_THAT(meter.bandData(),
                ::testing::ElementsAre(Band{100, 100, 10}, Band{100, 100, 10}, Band{100, 100, 10}));
}

TEST(PeakMeter, SetDataClampsAndRaisesThePeak)
{
    struct Case
    {
        Band before;
        int level;
        Band after;
    };
    const std::vector<Case> cases{
        {{0, 0, 0}, 150, {100, 100, 10}}, // above the maximum lights the whole row
        {{50, 50, 3}, -5, {0, 50, 3}},    // below zero is empty; the peak stays
        {{10, 40, 2}, 30, {30, 40, 2}},   // below the peak: the hold goes on
        {{10, 40, 2}, 40, {40, 40, 2}},   // equal to the peak is no new peak
        {{10, 40, -1}, 41, {41, 41, 10}}, // a new peak starts its hold again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        CPeakMeterCtrl meter;
        meter.setMeterBands(1, 16);
        // Bring the band to its starting state through the public operations.
        std::array<int, 1> values{c.before.peak};
        meter.setData(values, 0, 1);
        const_cast<Band&>(meter.bandData()[0]) = c.before;
        values[0] = c.level;
        EXPECT_TRUE(meter.setData(values, 0, 1));
        EXPECT_EQ(meter.bandData()[0], c.after);
    }
}

TEST(PeakMeter, SetDataTakesOnlyTheNamedBandsThatExist)
{
    CPeakMeterCtrl meter;
    meter.setMeterBands(4, 8);
    const std::array<int, 6> values{1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(meter.setData(values, 2, 10)); // bands 2 and 3; 4 and 5 do not exist
    std::vector<int> shown;
    for (const Band& band : meter.bandData())
        shown.push_back(band.value);
    EXPECT_THAT(shown, ::testing::ElementsAre(100, 100, 3, 4));

    // An array shorter than the bands it names is read only as far as it goes.
    const std::array<int, 2> shortValues{7, 8};
    EXPECT_TRUE(meter.setData(shortValues, 0, 4));
    EXPECT_EQ(meter.bandData()[1].value, 8);
    EXPECT_EQ(meter.bandData()[2].value, 3);

    EXPECT_FALSE(meter.setData({}, 0, 1)) << "no values";
    EXPECT_EQ(meter.bandData()[0].value, 7);
}

// Steps a meter by hand and collects the band after each step.
std::vector<Band> stepsOf(CPeakMeterCtrl& meter, int steps)
{
    std::vector<Band> seen;
    for (int i = 0; i < steps; ++i) {
        meter.onTimerStep(0);
        seen.push_back(meter.bandData()[0]);
    }
    return seen;
}

TEST(PeakMeter, DecayWithSixteenLeds)
{
    ProgramMeter m;
    m.set(100);
    const std::vector<Band> seen = stepsOf(m.meter, 45);
    // The level sinks by 6 a step: empty after 17 steps.
    EXPECT_EQ(seen[0].value, 94);
    EXPECT_EQ(seen[15].value, 4);
    EXPECT_EQ(seen[16].value, 0);
    // The peak holds for 9 steps and sinks by 3 from the 10th on.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].peak, 100) << i;
    EXPECT_EQ(seen[9].peak, 97);
    EXPECT_EQ(seen[9].hold, 0);
    EXPECT_EQ(seen[10].peak, 94);
    EXPECT_EQ(seen[41].peak, 1);
    EXPECT_EQ(seen[42].peak, 0);
    EXPECT_EQ(seen[43], (Band{0, 0, 0}));
}

TEST(PeakMeter, DecayWithOneLed)
{
    CPeakMeterCtrl meter;
    meter.setMeterBands(1, 1);
    const std::vector<Band> seen = stepsOf(meter, 12);
    EXPECT_EQ(seen[0].value, 90); // maximum × 10 ÷ 100 a step
    EXPECT_EQ(seen[9].value, 0);
    EXPECT_EQ(seen[9].peak, 95); // hold reached 0 here; the peak sinks by 5
    EXPECT_EQ(seen[10].peak, 90);
}

TEST(PeakMeter, NegativeHoldKeepsThePeak)
{
    ProgramMeter m;
    const_cast<Band&>(m.meter.bandData()[0]) = Band{0, 50, -1};
    stepsOf(m.meter, 3);
    EXPECT_EQ(m.meter.bandData()[0], (Band{0, 50, -1}));
}

TEST(PeakMeter, TimerStopsAtRestAndStartsAgainWithData)
{
    ProgramMeter m;
    EXPECT_FALSE(m.meter.stopTimer());
    ASSERT_TRUE(m.meter.startTimer(5));
    EXPECT_TRUE(m.meter.startTimer(50)) << "already running: the period stays";
    EXPECT_EQ(m.meter.timerPeriod(), 5);
    EXPECT_TRUE(m.meter.isTimerTicking());

    // Full to rest: 17 steps for the value, 10 + 33 for the peak.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.meter.isTimerTicking(); }, 5000));
    EXPECT_EQ(m.meter.bandData()[0], (Band{0, 0, 0}));

    // Silence on a meter at rest changes nothing and wakes nothing.
    m.set(0);
    EXPECT_FALSE(m.meter.isTimerTicking());
    EXPECT_EQ(m.meter.bandData()[0], (Band{0, 0, 0}));

    m.set(30);
    EXPECT_TRUE(m.meter.isTimerTicking());
    EXPECT_EQ(m.meter.timerPeriod(), 5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.meter.bandData()[0].value < 30; }, 2000));

    EXPECT_TRUE(m.meter.stopTimer());
    EXPECT_FALSE(m.meter.isTimerTicking());
    EXPECT_FALSE(m.meter.startTimer(0)) << "a period must be positive";
}

// A meter fed as often as its timer ticks keeps its steps (and repaints) going.
TEST(PeakMeter, DataAtTheTimersOwnPeriodDoesNotHoldTheStepsBack)
{
    struct CountingMeter : CPeakMeterCtrl
    {
        std::atomic<int> steps{0}; // counted on the timer's thread
        void onTimerStep(int timerId) override
        {
            ++steps;
            CPeakMeterCtrl::onTimerStep(timerId);
        }
    } meter;
    meter.setMeterBands(1, 16);
    ASSERT_TRUE(meter.startTimer(20));
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const std::array<int, 1> level{80};
        meter.setData(level, 0, 1);
    });
    feed.start(20);
    EXPECT_TRUE(QTest::qWaitFor([&] { return meter.steps.load() >= 10; }, 10000)) << meter.steps.load();
}

// Levels fed between two steps of a running timer are drawn by the next step, not each on its
// own; a meter without a running timer draws a new level at once.
TEST(PeakMeter, RepaintsOncePerStepWhileItsTimerRuns)
{
    struct PaintCountingMeter : CPeakMeterCtrl
    {
        int paints = 0;
        void paintEvent(QPaintEvent* event) override
        {
            ++paints;
            CPeakMeterCtrl::paintEvent(event);
        }
    } meter;
    meter.setMeterBands(1, 16);
    meter.resize(165, 12);
    meter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&meter));
    const auto feed = [&](int level) {
        const std::array<int, 1> values{level};
        ASSERT_TRUE(meter.setData(values, 0, 1));
        QCoreApplication::processEvents();
    };

    ASSERT_TRUE(meter.startTimer(1000));
    QCoreApplication::processEvents();
    meter.paints = 0;
    for (const int level : {10, 90, 40, 70, 20})
        feed(level);
    EXPECT_EQ(meter.paints, 0) << "levels between two steps are not drawn one by one";
    EXPECT_EQ(meter.bandData()[0].value, 20);
    EXPECT_TRUE(QTest::qWaitFor([&] { return meter.paints > 0; }, 3000)) << "the next step draws them";

    meter.stopTimer();
    QCoreApplication::processEvents();
    meter.paints = 0;
    feed(55);
    EXPECT_GE(meter.paints, 1) << "without a running timer a new level shows at once";
}

TEST(PeakMeter, AMeterThatWasNeverStartedDoesNotSink)
{
    ProgramMeter m;
    m.set(70);
    QTest::qWait(60); // longer than a decay step, in which nothing may sink: the time is the test
    EXPECT_FALSE(m.meter.isTimerTicking());
    EXPECT_EQ(m.meter.bandData()[0].value, 70);
}

// The picture: 16 cells of 10 pixels, 5 spare pixels on the right.
class PeakMeterPicture : public ::testing::Test
{
protected:
    void SetUp() override { m.meter.resize(165, 12); }

    QImage picture() { return m.meter.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    static QColor cell(const QImage& image, int i) { return image.pixelColor(i * 10 + 5, 6); }

    ProgramMeter m;
};

TEST_F(PeakMeterPicture, LitCellsByLevel)
{
    const QColor unlit = CPeakMeterCtrl::darkenColor(m.meter.backgroundColor(), 15);
    const QColor green(0, 255, 0), yellow(255, 255, 0), red(255, 0, 0);
    struct Case
    {
        int level;
        int lit;
    };
    for (const Case c : {Case{0, 0}, Case{-5, 0}, Case{6, 0}, Case{7, 1}, Case{50, 8}, Case{75, 12},
                         Case{100, 16}, Case{150, 16}}) {
        SCOPED_TRACE(c.level);
        m.set(c.level);
        const QImage image = picture();
        for (int i = 0; i < 16; ++i) {
            const QColor expected = i >= c.lit ? unlit : i < 9 ? green : i < 12 ? yellow : red;
            EXPECT_EQ(cell(image, i), expected) << "cell " << i;
        }
    }
}

TEST_F(PeakMeterPicture, GapsAndSparePixelsShowTheBackground)
{
    m.set(100);
    const QImage image = picture();
    const QColor background = m.meter.backgroundColor();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(image.pixelColor(i * 10, 6), background) << "gap left of cell " << i;
        EXPECT_NE(image.pixelColor(i * 10 + 1, 6), background);
    }
    for (int x = 160; x < 165; ++x)
        EXPECT_EQ(image.pixelColor(x, 6), background);
    // One band fills the whole height.
    EXPECT_EQ(image.pixelColor(5, 0), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(5, 11), QColor(0, 255, 0));
}

TEST_F(PeakMeterPicture, WithoutGridUnlitCellsAreBackground)
{
    m.meter.setShowGrid(false);
    m.set(0);
    EXPECT_EQ(cell(picture(), 3), m.meter.backgroundColor());
}

TEST(PeakMeterPictureBands, BandsStackFromTheBottomWithSparePixelsOnTop)
{
    CPeakMeterCtrl meter;
    meter.setMeterBands(2, 4);
    meter.resize(40, 21); // bands of 10 pixels, one spare row on top
    const std::array<int, 2> values{100, 50};
    meter.setData(values, 0, 2);
    const QImage image = meter.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor background = meter.backgroundColor();
    EXPECT_EQ(image.pixelColor(5, 0), background);
    EXPECT_EQ(image.pixelColor(5, 1), background) << "gap above the first band";
    EXPECT_EQ(image.pixelColor(5, 5), QColor(0, 255, 0));    // band 0, cell 0
    EXPECT_EQ(image.pixelColor(35, 5), QColor(255, 0, 0));   // band 0, cell 3: 80 × 4 ÷ 100 = 3
    EXPECT_EQ(image.pixelColor(25, 5), QColor(255, 255, 0)); // cell 2: 60 × 4 ÷ 100 = 2
    EXPECT_EQ(image.pixelColor(15, 15), QColor(0, 255, 0));  // band 1 lights 2 cells
    EXPECT_EQ(image.pixelColor(25, 15), background);
}

} // namespace
