#include "search/TargetSearch.h"

#include <algorithm>
#include <cmath>
#include <optional>

TargetSearch::Result TargetSearch::find (double target, float lowestDb, float highestDb, float startDb,
                                        const std::function<double (float)>& loudnessAt)
{
    const auto lowest = (int) std::lround (lowestDb * 100.0f), highest = (int) std::lround (highestDb * 100.0f);
    GainSteps search (loudnessAt);

    // The bracket: below the target at `low`, above it at `high`, once seen.
    std::optional<std::pair<int, double>> low, high;
    const auto start = std::clamp ((int) std::lround (startDb * 100.0f), lowest, highest);
    std::pair previous { start, search.at (start) };
    // Unlimited material gets louder LU for dB pushed, 2 LU for dB of output gain: the first
    // guess; then the secant of the last two trials. Two trials in a row on the same side of
    // the target mean that the secant creeps: the bracket is halved instead.
    auto guess = std::nan ("");
    int sameSide = 0;
    bool wasBelow = false;
    auto step = previous.first;
    auto loudness = previous.second;

    for (;;)
    {
        if (std::abs (loudness - target) <= tolerance)
            return search.done (step, loudness, true);

        const auto below = loudness < target;
        sameSide = (low || high) && below == wasBelow ? sameSide + 1 : 0;
        wasBelow = below;
        (below ? low : high) = std::pair { step, loudness };

        // Past an end of the axis, the target cannot be reached.
        if ((below && step == highest) || (! below && step == lowest))
            return search.done (step, loudness, false);

        if (low && high && high->first - low->first <= 1)
            return std::abs (high->second - target) < std::abs (low->second - target) ? search.done (high->first, high->second, true)
                                                                                        : search.done (low->first, low->second, true);

        if (! std::isfinite (loudness))
            guess = below ? highest : lowest;   // silence: only the far end can tell
        else if (step != previous.first)
        {
            const auto slope = (loudness - previous.second) / (double) (step - previous.first);
            guess = slope > 0.0 ? step + (target - loudness) / slope : std::nan ("");
        }
        else
            guess = step + (target - loudness) / ((step > 0 || (step == 0 && below)) ? 0.01 : 0.02);

        previous = { step, loudness };

        // The guess, where it lies strictly inside the bracket (up to an end not yet tried),
        // else the bracket halved, or the way to the end not yet tried.
        const auto from = low ? low->first + 1 : lowest, to = high ? high->first - 1 : highest;
        const auto inside = std::isfinite (guess) && sameSide < 2 && (! low || guess > low->first) && (! high || guess < high->first);

        if (inside)
            step = std::clamp ((int) std::lround (guess), from, to);
        else
        {
            step = (low && high) ? (low->first + high->first + 1) / 2 : low ? (low->first + highest + 1) / 2 : (lowest + high->first) / 2;
            step = std::clamp (step, from, to);
            sameSide = 0;
        }

        loudness = search.at (step);
    }
}
