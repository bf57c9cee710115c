#pragma once

#include "search/GainSteps.h"

#include <functional>

// The point on the loudness axis, in 0.01 dB steps, at which the output's integrated loudness
// comes to a target. The axis runs from the lowest output gain without push, through no push at
// the highest output gain (0 on the axis), to 24 dB of push there: loudness only grows along
// it, LU for dB while pushing until the limiter bites (less after), and 2 LU for dB while
// lowering (the output gain acts twice on what the limiter leaves alone). The search starts at
// `startDb` (0 where nothing better is known) and needs a few trials with a safeguarded secant.
struct TargetSearch
{
    static constexpr double tolerance = 0.05;   // LU

    // gainDb: the point on the axis; measured: the loudness there. When not reached, the end
    // the search stopped at, and its loudness.
    using Result = GainSteps::Result;

    // `loudnessAt` renders at a point of the axis and measures the output's integrated loudness.
    static Result find (double targetLufs, float lowestDb, float highestDb, float startDb,
                        const std::function<double (float axisDb)>& loudnessAt);
};
