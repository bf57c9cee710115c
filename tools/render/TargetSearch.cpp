#include "TargetSearch.h"

#include <cmath>
#include <optional>

namespace
{
    constexpr int steps = 2400;    // 24 dB in 0.01 dB
}

TargetSearch::Result TargetSearch::find (double target, const std::function<double (float)>& loudnessAt)
{
    GainSteps search (loudnessAt);

    // The bracket: below the target at `low`, above it at `high` once seen.
    int low = 0;
    double lowLoudness = search.at (0);
    int high = steps;
    std::optional<double> highLoudness;

    if (std::abs (lowLoudness - target) <= tolerance)
        return search.done (0, lowLoudness, true);

    if (lowLoudness > target)
        return search.done (0, lowLoudness, false);

    // Unlimited material gets louder dB for dB: that is the first guess, and then the secant of
    // the last two trials, kept strictly inside the bracket. Two trials in a row on the same side
    // of the target mean that the secant creeps: the bracket is halved instead.
    auto previous = std::make_pair (0, lowLoudness);
    auto guess = std::isfinite (lowLoudness) ? (double) std::lround ((target - lowLoudness) * 100.0) : (double) steps;
    int sameSide = 0;
    bool wasBelow = true;

    for (;;)
    {
        const auto inside = highLoudness.has_value() ? high - 1 : high;
        const auto secant = std::isfinite (guess) && guess > low && guess <= inside && sameSide < 2;
        auto step = secant ? (int) std::lround (guess) : (low + high + 1) / 2;
        sameSide = secant ? sameSide : 0;
        step = std::min (std::max (step, low + 1), inside);

        const auto loudness = search.at (step);

        if (std::abs (loudness - target) <= tolerance)
            return search.done (step, loudness, true);

        const auto below = loudness < target;
        sameSide = below == wasBelow ? sameSide + 1 : 0;
        wasBelow = below;

        if (below)
        {
            low = step;
            lowLoudness = loudness;

            if (step == steps)
                return search.done (step, loudness, false);
        }
        else
        {
            high = step;
            highLoudness = loudness;
        }

        if (highLoudness.has_value() && high - low <= 1)
            return std::abs (*highLoudness - target) < std::abs (lowLoudness - target) ? search.done (high, *highLoudness, true)
                                                                                         : search.done (low, lowLoudness, true);

        const auto slope = (loudness - previous.second) / (double) (step - previous.first);
        guess = slope > 0.0 ? step + (target - loudness) / slope : (double) steps;
        previous = { step, loudness };
    }
}
