#include "engine/SignalLevel.h"

#include <gtest/gtest.h>

TEST(EngineSignalLevel, MapsDbm0OntoTheMeterScale)
{
    struct Case
    {
        float dbm0;
        unsigned level;
    };
    for (const Case& c : {Case{-120.f, 0}, Case{-42.f, 0}, Case{-41.f, 1}, Case{-20.f, 57}, Case{-6.f, 94},
                          Case{0.f, 110}, Case{3.f, 118}, Case{60.f, 255}}) {
        EXPECT_EQ(signalLevelFromDbm0(c.dbm0), c.level) << c.dbm0;
    }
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
