#pragma once

#include <juce_core/juce_core.h>

// The command line, checked for everything that can be checked before touching a file.
struct Options
{
    enum class Mode { render, demo, bench, help };

    Mode mode = Mode::render;
    juce::File input, output, plot;
    int plotWidth = 1200, plotHeight = 600;
    juce::StringArray plugins;          // bundle paths or LV2 URIs; empty means Brimstack
    float inputDb = 0.0f, outputDb = 0.0f;
    bool gainsGiven = false;
    int block = 512;
    int bits = 0;                       // 0 keeps the input's depth; 32 means 32-bit float
    bool quiet = false;

    // Throws Failure (usage) with the reason.
    static Options parse (const juce::StringArray& args, const juce::File& workingDirectory);
    static const char* usage();
};
