#include "engine/SignalLevel.h"

#include <gtest/gtest.h>
#include <limits>

// Anchors of the meters rather than of the formula: a line's silence shows nothing, speech stays
// inside the row, a loud tone lights all of it (the row is 100 wide), and each doubling of the
// amplitude (6.02 dB) is 16 steps, as on the µ-law scale the meters were drawn for.
TEST(EngineSignalLevel, MapsDbm0OntoTheMeterScale)
{
    EXPECT_EQ(signalLevelFromDbm0(-120.f), 0u); // the stack's "nothing"
    EXPECT_EQ(signalLevelFromDbm0(-42.f), 0u);  // a silent line
    for (const float speech : {-25.f, -20.f, -15.f}) {
        EXPECT_GT(signalLevelFromDbm0(speech), 30u) << speech;
        EXPECT_LT(signalLevelFromDbm0(speech), 100u) << speech;
    }
    EXPECT_GT(signalLevelFromDbm0(-3.f), 100u); // a loud tone
    for (float dbm0 = -30.f; dbm0 <= 3.f; dbm0 += 3.f) {
        const int doubling =
            static_cast<int>(signalLevelFromDbm0(dbm0)) - static_cast<int>(signalLevelFromDbm0(dbm0 - 6.02f));
        EXPECT_NEAR(doubling, 16, 1) << dbm0;
    }
    EXPECT_EQ(signalLevelFromDbm0(60.f), 255u);
    EXPECT_EQ(signalLevelFromDbm0(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(signalLevelFromDbm0(-std::numeric_limits<float>::infinity()), 0u);
}

TEST(EngineSignalLevel, RisesWithTheLevel)
{
    unsigned previous = 0;
    for (float dbm0 = -60.f; dbm0 <= 3.f; dbm0 += 1.f) {
        const unsigned level = signalLevelFromDbm0(dbm0);
        EXPECT_GE(level, previous);
        previous = level;
    }
}
