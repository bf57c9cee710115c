#pragma once

#include "GainSteps.h"

#include <functional>

// The input gain, in the parameter's 0.01 dB steps from 0 to 24 dB, at which the output's
// integrated loudness comes to a target. Loudness grows with the push (dB for dB until the
// limiter bites, less after), so a safeguarded secant search on the steps needs a few trials.
struct TargetSearch
{
    static constexpr double tolerance = 0.05;   // LU

    // measured: the integrated loudness at gainDb; when not reached, the nearest reachable.
    using Result = GainSteps::Result;

    // `loudnessAt` renders at a gain in dB and measures the output's integrated loudness.
    static Result find (double targetLufs, const std::function<double (float gainDb)>& loudnessAt);
};
