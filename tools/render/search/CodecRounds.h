#pragma once

#include "cli/Options.h"
#include "output/Report.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

// A lossy file holds its true-peak limit and its loudness target after the decoder, not only in
// the samples it encodes. Each round whose file decodes over the limit lowers the limit the
// search holds the samples to (by the largest overshoot a round has seen, or further by the
// secant of the last two rounds, aiming `truePeakSlack` under it); one that decodes further than `loudnessSlack`
// from the target moves the target the search aims at by the difference; and the search runs
// again, for at most `most` rounds.
class CodecRounds
{
public:
    static constexpr int most = 6;
    static constexpr double loudnessSlack = 0.3;    // LU
    static constexpr double truePeakSlack = 0.05;   // dB: how far under the limit a round aims

    CodecRounds (const Options& options, const juce::String& name, const juce::String& unwritten);

    // The options the next search holds: the limit and target moved by the rounds so far.
    Options held;

    // Whether this round's file stands, or an album's files: the worst of them for the limit,
    // and the loudness only for a file on its own. Throws Failure (target) where the last
    // round's decodes over the limit; the last one stands at any loudness.
    bool holds (const FileReport& written) { return holds (std::vector<FileReport> { written }); }
    bool holds (const std::vector<FileReport>& written);

    // The report of the round that stood, with every round's renders.
    FileReport total (FileReport last) const;

private:
    const Options& options;
    juce::String name, unwritten;
    int rounds = 0, renders = 0;
    std::optional<std::pair<double, double>> previous;  // the last round's limit for the samples, and its decoded true peak
    double largestOvershoot = -HUGE_VAL;                // dB of a decode over the limit its samples were held to
};
