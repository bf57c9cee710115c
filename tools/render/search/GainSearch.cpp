#include "search/GainSearch.h"

#include "Failure.h"
#include "output/Report.h"
#include "search/TargetSearch.h"
#include "search/TruePeakSearch.h"

#include <cmath>
#include <map>
#include <optional>

namespace
{
    // A point on the loudness axis below the highest output gain (`capStep`, in 0.01 dB): push
    // at that output gain above 0, the output gain lowered from it, without push, below.
    Gains onAxis (float axisDb, int capStep)
    {
        const auto step = (int) std::lround (axisDb * 100.0f);
        return step >= 0 ? Gains { (float) step / 100.0f, (float) capStep / 100.0f } : Gains { 0.0f, (float) (capStep + step) / 100.0f };
    }
}

Found findGains (const Options& options, const std::function<Loudness (Gains, bool truePeak)>& trial, const juce::String& name, const juce::String& unwritten,
                 std::optional<double> inputLufs, Trials* shared)
{
    Found found { { options.inputDb, options.outputDb } };
    // What each pair rendered measured, and whether that took in the true peak (the costly part,
    // needed only where the loudness search lands).
    Trials own;
    auto& trials = shared != nullptr ? *shared : own;
    const auto measured = [&] (Gains gains, bool truePeak = false)
    {
        const std::pair key { (int) std::lround (gains.inputDb * 100.0f), (int) std::lround (gains.outputDb * 100.0f) };

        if (auto known = trials.find (key); known != trials.end() && (known->second.second || ! truePeak))
            return known->second.first;

        ++found.trials;
        return (trials[key] = { trial (gains, truePeak), truePeak }).first;
    };

    // The pair that reaches the target with the output gain at most `capDb`; none where the
    // target is out of reach, and then `unreachable` says what can be reached. Another cap than
    // the last one reached takes about twice as much more push as it came down (the output gain
    // acts twice on what stage two leaves alone, which a true-peak limit under the ceiling makes
    // nearly everything): its search starts there. The first starts where the input would reach
    // the target unlimited: a dB of push gives a LU, a dB of output gain two.
    const auto firstStart = [&] (int capStep)
    {
        if (! inputLufs.has_value() || ! std::isfinite (*inputLufs))
            return 0.0f;

        const auto needed = *options.targetLufs - *inputLufs - 2.0 * capStep / 100.0;
        return (float) (needed >= 0.0 ? needed : needed / 2.0);
    };
    juce::String unreachable;
    std::optional<std::pair<int, float>> lastReached;   // the cap in 0.01 dB, and where on its axis
    const auto reachAt = [&] (float capDb) -> std::optional<Gains>
    {
        if (! options.targetLufs.has_value())
            return Gains { options.inputDb, capDb };

        const auto target = *options.targetLufs;
        const auto capStep = (int) std::lround (capDb * 100.0f);
        const auto start = lastReached.has_value() ? lastReached->second + (float) (2 * (lastReached->first - capStep)) / 100.0f : firstStart (capStep);
        const auto search = TargetSearch::find (target, (float) (-2400 - capStep) / 100.0f, 24.0f, start,
                                                [&] (float axisDb) { return measured (onAxis (axisDb, capStep)).integrated; });

        if (search.reached)
        {
            lastReached = { capStep, search.gainDb };
            return onAxis (search.gainDb, capStep);
        }

        unreachable = name + ": " + Report::decibels (target, "LUFS", 1)
                      + (options.truePeakDbtp.has_value() ? " with a true peak of at most " + Report::decibels (*options.truePeakDbtp, "dBTP", 1) : juce::String())
                      + " cannot be reached: the output goes from " + Report::decibels (measured ({ 0.0f, -24.0f }).integrated, "LUFS", 1)
                      + " (no push, -24 dB output gain) to " + Report::decibels (measured ({ 24.0f, capDb }).integrated, "LUFS", 1)
                      + " (24 dB of push" + (capStep == 0 ? juce::String() : " at " + juce::String (capDb, 2) + " dB output gain") + ")"
                      + unwritten;
        return std::nullopt;
    };

    const auto reached = reachAt (options.outputDb);

    if (! reached.has_value())
        refuse (Failure::target, unreachable);

    found.gains = *reached;
    found.lowered = found.gains.outputDb < options.outputDb;

    if (! options.truePeakDbtp.has_value() || measured (found.gains, true).truePeak <= *options.truePeakDbtp)
        return found;

    // Every output gain between the highest and the one the loudness search lowered to gives
    // that same pair, so the true-peak search starts from there. An output gain at which the
    // target is out of reach is too low (the output only gets quieter below it), so the
    // search moves up from it as from one under the limit. Where the search ends, the target
    // must be in reach; if it is not, the output gain just above reaches it but passes the
    // limit, and no output gain does both.
    const auto limit = *options.truePeakDbtp;
    std::map<float, std::optional<Gains>> pairs;
    std::map<float, double> truePeaks;
    const auto search = TruePeakSearch::find (limit, found.gains.outputDb, [&] (float outputDb)
    {
        const auto pair = pairs[outputDb] = reachAt (outputDb);

        if (! pair.has_value())
            return TruePeakSearch::Reading { -HUGE_VAL, -HUGE_VAL };

        const auto loudness = measured (*pair, true);
        return TruePeakSearch::Reading { truePeaks[outputDb] = loudness.truePeak, loudness.truePeakSamples };
    });

    if (! search.reached)
        refuse (Failure::target, name + ": a true peak of at most " + Report::decibels (limit, "dBTP", 1)
                + " cannot be reached: at -24 dB output gain it is still " + Report::decibels (search.measured, "dBTP", 2) + unwritten);

    const auto pair = pairs[search.gainDb];

    if (! pair.has_value())
    {
        const auto above = truePeaks.upper_bound (search.gainDb);

        if (above == truePeaks.end())
            refuse (Failure::target, unreachable);

        refuse (Failure::target, name + ": " + Report::decibels (*options.targetLufs, "LUFS", 1) + " with a true peak of at most "
                + Report::decibels (limit, "dBTP", 1) + " cannot be reached: at " + Report::decibels (*options.targetLufs, "LUFS", 1)
                + " the true peak is at least " + Report::decibels (above->second, "dBTP", 2) + " (at " + juce::String (above->first, 2)
                + " dB output gain)" + unwritten);
    }

    found.gains = *pair;
    found.lowered = false;
    return found;
}
