#pragma once

#include "Options.h"
#include "Report.h"

#include <functional>

// One file through the plug-in: where it comes from, where it goes, and its plot if asked for.
struct Job
{
    juce::File input, output, plot;
};

// Renders a job as the options say; with a loudness target, first finds the input gain that
// reaches it. Calls `progress` with the fraction done, growing. Throws Failure, and then leaves
// no file behind.
FileReport renderFile (const Options& options, const Job& job, const std::function<void (double)>& progress);

// The same file or folder, however it is named.
bool sameFile (const juce::File& a, const juce::File& b);

// IN OUT: renders it and prints the report (and writes --json). Throws Failure.
void render (const Options& options);
