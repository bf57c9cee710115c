#pragma once

#include "search/GainSteps.h"

#include <functional>

// The output gain, in the parameter's 0.01 dB steps from a highest one down to -24 dB, at which
// the output's true peak stays at or below a limit, as little below the highest as that allows.
// Lowering the output gain lowers the true peak dB for dB where the limiter holds the peaks and
// twice as fast where it does not (the gain acts before and after stage two), so the first
// guess takes off the excess, and a secant of the last two trials refines it, except that from
// under the limit the search moves up no faster than twice that rate allows. A peak among
// samples under the output gain (which the limiter holds no sample to) does not move until the
// gain comes down to them. A gain whose true peak lies within `slack` under the limit is taken.
struct TruePeakSearch
{
    static constexpr double slack = 0.1;    // dB

    // measured: the true peak at gainDb; when not reached, at -24 dB.
    using Result = GainSteps::Result;

    // What a trial measured: the output's true peak in dBTP, and its largest sample within 8
    // frames of it, in dBFS.
    struct Reading
    {
        double peak, samples;
    };

    // `truePeakAt` renders at an output gain in dB and measures the output's true peak.
    static Result find (double limitDbtp, float highestDb, const std::function<Reading (float gainDb)>& truePeakAt);
};
