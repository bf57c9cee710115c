#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

// The picture drawn by --plot: input and output waveforms as min/max per pixel column over all
// channels, each with its short-term loudness as a line over it, and stage one's gain reduction
// over time (the deepest in each column).
class Plot
{
public:
    Plot (int width, int height, juce::int64 totalSamples);

    // One sample frame: its lowest and highest value over the channels, in and out, and the
    // gain reduction in decibels when it is known.
    void add (juce::int64 frame, float inLow, float inHigh, float outLow, float outHigh, std::optional<float> reductionDb) noexcept;

    // Short-term loudness (LUFS) every 100 ms from the start, of the input and of the output.
    void setLoudness (std::vector<float> input, std::vector<float> output);

    juce::Image draw (const juce::String& title, double seconds) const;

private:
    struct Column
    {
        float inLow = 0, inHigh = 0, outLow = 0, outHigh = 0, reduction = 0;
        bool seen = false;
    };

    int width, height;
    juce::int64 totalSamples;
    std::vector<Column> columns;
    bool hasReduction = false;
    std::vector<float> inputLoudness, outputLoudness;
};
