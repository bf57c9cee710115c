#include "search/TruePeakSearch.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

TruePeakSearch::Result TruePeakSearch::find (double limit, float highestDb, const std::function<Reading (float)>& truePeakAt)
{
    constexpr int lowest = -2400;       // -24 dB in 0.01 dB
    const auto aim = limit - slack / 3.0;
    std::map<int, double> samplesAt;    // each step's samples around its true peak, in 0.01 dB
    const std::function<double (float)> peakAt = [&] (float gainDb)
    {
        const auto reading = truePeakAt (gainDb);
        samplesAt[(int) std::lround (gainDb * 100.0f)] = reading.samples * 100.0;
        return reading.peak;
    };
    GainSteps search (peakAt);

    // The bracket: over the limit at `high`, at or under it at `low` once seen.
    int high = (int) std::lround (highestDb * 100.0f);
    const auto highPeak = search.at (high);

    if (highPeak <= limit || high <= lowest)
        return search.done (high, highPeak, highPeak <= limit);

    std::optional<int> low;
    double lowPeak = 0.0;
    auto previous = std::make_pair (high, highPeak);
    int sameSide = 0;
    bool wasOver = true;

    // A peak over the limit among samples a tenth of a dB or more under the output gain is not
    // held by the limiter: the gain must come down past them, and then some. Says whether the
    // guess moved there.
    const auto pastUnheld = [&] (int step, double peak, double& guess)
    {
        const auto samples = samplesAt[step];

        if (low.has_value() || samples >= step - 10)
            return false;

        const auto past = samples - (peak - aim) * 100.0 / 2.0;
        if (std::isfinite (guess) && guess <= past)
            return false;

        guess = past;
        return true;
    };
    auto guess = high - (highPeak - aim) * 100.0;
    auto farBelow = pastUnheld (high, highPeak, guess);   // the guess goes past samples the limiter does not hold

    for (;;)
    {
        // The secant's guess while it lands strictly inside the bracket, and not twice in a row
        // on the same side of the limit (it would creep): else the bracket is halved, or, with
        // no step under the limit seen yet, 2 dB lower tried. Without such a step the guess goes
        // no further than that either: where the true peak barely moved between two trials, the
        // secant would throw the search to the end of the range.
        const auto usable = std::isfinite (guess) && guess < high && (low.has_value() ? guess > *low : guess >= high - 200 || farBelow) && sameSide < 2;
        auto step = usable ? (int) std::lround (guess) : low.has_value() ? (*low + high) / 2 : high - 200;
        sameSide = usable ? sameSide : 0;
        step = std::clamp (step, low.has_value() ? *low + 1 : lowest, high - 1);

        const auto peak = search.at (step);

        const auto over = peak > limit;
        sameSide = over == wasOver ? sameSide + 1 : 0;
        wasOver = over;

        if (! over)
        {
            low = step;
            lowPeak = peak;

            if (peak >= limit - slack)
                return search.done (step, peak, true);
        }
        else
        {
            high = step;

            if (step == lowest)
                return search.done (step, peak, false);
        }

        if (low.has_value() && high - *low <= 1)
            return search.done (*low, lowPeak, true);

        // The true peak falls at most twice as fast as the output gain, so from a step under
        // the limit, half the way up to the aim stays under it. That is the guess until two
        // steps in a row lie under the limit: a secant through a step over it may span a
        // stretch whose peaks the output gain barely moves and land over the limit again.
        const auto slope = (peak - previous.second) / (double) (step - previous.first);
        const auto bothUnder = ! over && previous.second <= limit;
        if (low.has_value() && ! bothUnder)
            guess = *low + (aim - lowPeak) * 100.0 / 2.0;
        else
            guess = slope > 0.0 ? step + (aim - peak) / slope : std::nan ("");
        previous = { step, peak };
        farBelow = over && pastUnheld (step, peak, guess);
    }
}
