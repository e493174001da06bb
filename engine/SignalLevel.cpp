/*
 * Maps a level linearly, then rounds and clamps it: −20 dBm0 gives 110 − 53.2, so 57.
 */
#include "engine/SignalLevel.h"

#include <algorithm>
#include <cmath>

unsigned signalLevelFromDbm0(float dbm0)
{
    constexpr double fullScale = 110.0;
    constexpr double stepsPerDb = 16.0 / 6.02;
    // NaN would pass the clamp, and converting it to unsigned is undefined.
    if (!std::isfinite(dbm0))
        return 0;
    const double level = std::round(fullScale + dbm0 * stepsPerDb);
    return static_cast<unsigned>(std::clamp(level, 0.0, 255.0));
}
