#pragma once

#include "cli/Options.h"
#include "meters/Loudness.h"

#include <functional>
#include <map>
#include <optional>
#include <utility>

// Brimstack's two knobs, in dB: PUSH! and CEILING.
struct Gains
{
    float inputDb, outputDb;
};

// The gains a search found, and how.
struct Found
{
    Gains gains;
    bool lowered = false;   // the loudness target took the output gain down
    int trials = 0;         // passes rendered to find them
};

// The gains to render with: the given ones; with a loudness target, the point on the loudness
// axis that reaches it, pushing or lowering the output gain; with a true-peak limit, the highest
// output gain that holds it (with both, the loudness is found again at each output gain tried).
// `trial` renders at a pair of gains and measures the integrated loudness, and the true peak
// when told; no pair is rendered twice for the same. The loudness search starts where material
// that nothing limits would reach the target, from the input's integrated loudness where that
// is known. Throws Failure (target), saying what can be reached, when the asked cannot: `name`
// says what was measured, `unwritten` what was not written.
// What each pair rendered measured (by 0.01 dB steps), and whether that took in the true peak;
// searches that share one (rounds under another limit) render no pair twice either.
using Trials = std::map<std::pair<int, int>, std::pair<Loudness, bool>>;

Found findGains (const Options& options, const std::function<Loudness (Gains, bool truePeak)>& trial, const juce::String& name,
                 const juce::String& unwritten, std::optional<double> inputLufs = std::nullopt, Trials* shared = nullptr);
