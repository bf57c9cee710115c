#pragma once

#include "cli/Options.h"
#include "meters/Loudness.h"
#include "output/Report.h"
#include "search/GainSearch.h"

#include <functional>
#include <memory>

// One file through the plug-in: where it comes from, where it goes, and its plot if asked for.
struct Job
{
    juce::File input, output, plot;
};

// A file made ready for its passes: opened (and converted to the delivery rate), its output
// format chosen, the plug-in loaded for it. Each step throws Failure, and leaves no file behind.
class Track
{
public:
    Track (const Options& options, const Job& job, const std::function<void (double)>& progress);
    ~Track();

    // A pass at these gains that only measures the output: its loudness, and its true peak when
    // asked. The last trial's output is kept where memory allows, so that asking for the true
    // peak at the same gains reads it from there.
    LoudnessMeter trial (Gains gains, bool truePeak);

    // The pass that writes the output (and the plot) under hidden names, and its report; at the
    // last trial's gains it writes that trial's output, where kept, and takes over its figures.
    // A lossy output, or the codecs --codec-safe checks, are read back into the report. keep()
    // then gives the files their names, or discard() drops them for another round.
    FileReport write (const Found& found);
    void keep();
    void discard();

    // The input's loudness, measured before the search. Where the input is in memory, its true
    // peak is read on the side meanwhile, for the written pass's report.
    const LoudnessMeter& measureInput();

    // The written pass's meters.
    const LoudnessMeter& inputLoudness() const;
    const LoudnessMeter& outputLoudness() const;

    const Options& options;
    const Job job;

private:
    LoudnessMeter meter (LoudnessMeter::Measure measure) const;

    struct State;
    std::unique_ptr<State> state;
    std::function<void (double)> progress;
};

// Renders a job as the options say, the gains found first. Calls `progress` with the fraction
// done, growing. Throws Failure, and then leaves no file behind.
FileReport renderFile (const Options& options, const Job& job, const std::function<void (double)>& progress);

// The same file or folder, however it is named.
bool sameFile (const juce::File& a, const juce::File& b);

// IN OUT: renders it and prints the report (and writes --json). Throws Failure.
void render (const Options& options);
