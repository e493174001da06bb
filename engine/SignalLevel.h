#pragma once

// The one scale of the level meters: a stack level in dBm0 (−120 = nothing) onto 0–255.
//
// The meters' range is that of a conference bridge's level: the mean amplitude, µ-law compressed
// and complemented, i.e. 16 steps per doubling of the amplitude (6.02 dB) with a full-scale
// 0 dBm0 tone near 110. So:
//
//     level = clamp(round(110 + dBm0 × 16 / 6.02), 0, 255)
//
// Silence of a line (about −42 dBm0) reads 0, speech (−25 … −15 dBm0) about 44 … 70, a loud
// tone (−3 dBm0) about 102; the meters light their whole row above 100.
unsigned signalLevelFromDbm0(float dbm0);
