#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The command line, checked for everything that can be checked before touching a file.
struct Options
{
    enum class Mode { render, demo, bench, help, version, listTargets };

    Mode mode = Mode::render;
    juce::Array<juce::File> inputs;     // IN, or every IN of a batch
    juce::File output, plot;            // OUT of IN OUT (or of --demo)
    juce::File outDir;                  // a batch: each input to this folder under its own name
    bool overwrite = false;             // a batch may replace its inputs in their own folder
    bool album = false;                 // a batch whose files share one pair of gains, found for them all
    juce::String format;                // a batch's outputs in this format (by extension, as "mp3"); empty keeps each input's
    int jobs = 0;                       // files rendered at once; 0 means one per core
    bool skipExisting = false;          // a batch leaves alone the outputs its --json says are made as asked
    juce::File json;
    int plotWidth = 1200, plotHeight = 600;
    juce::StringArray plugins;          // bundle paths or LV2 URIs; empty means Brimstack
    float inputDb = 0.0f, outputDb = 0.0f;
    bool gainsGiven = false;
    std::optional<double> targetLufs;   // find the input gain that gives this loudness
    std::optional<double> truePeakDbtp; // lower the output gain until the true peak stays under this
    juce::String deliveryTarget;        // --for NAME: the standard whose pair filled in the two above
    int block = 512;
    std::vector<int> blocks { 512 };   // --bench: every --block given, each timed in turn
    int bits = 0;                       // 0 keeps the input's depth; 32 means 32-bit float
    bool dither = true;                 // TPDF dither when quantising to 16 or 24 bits
    int rate = 0;                       // the delivery rate; 0 keeps the input's
    int bitrate = 0;                    // kbps of a lossy OUT (.mp3, .ogg, .opus); 0 for its format's default
    bool codecSafe = false;             // a PCM delivery's true-peak limit holds after the platform's codecs too
    bool quiet = false;

    bool isBatch() const { return outDir != juce::File(); }

    // Everything the options set that shapes an output's bytes, as one line, the plug-in aside
    // (EarlierReport::settingsOf adds its files): a report carries it, and an output made under
    // other settings is rendered again (--skip-existing).
    juce::String settings() const;

    // Throws Failure (usage) with the reason.
    static Options parse (const juce::StringArray& args, const juce::File& workingDirectory);
    static const char* usage();
};
