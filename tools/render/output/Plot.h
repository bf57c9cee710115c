#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The picture drawn by --plot: input and output waveforms as min/max per pixel column over all
// channels, each with its short-term loudness as a line over it, and stage one's gain reduction
// over time (the deepest in each column).
class Plot
{
public:
    Plot (int width, int height, juce::int64 totalSamples);

    // One sample frame: its lowest and highest value over the channels, in and out.
    void add (juce::int64 frame, float inLow, float inHigh, float outLow, float outHigh) noexcept;

    // Stage one's gain reduction is known for this plug-in: the picture shows its lane.
    void showReduction() noexcept { hasReduction = true; }

    // Stage one's gain reduction at a frame, in decibels. Kept apart from the waveforms, so
    // that it can come from another thread than add() while the pass runs.
    void addReduction (juce::int64 frame, float reductionDb) noexcept;

    // Short-term loudness (LUFS) every 100 ms from the start, of the input and of the output.
    void setLoudness (std::vector<float> input, std::vector<float> output);

    // Where the output was read back through a codec: the written samples' true peak and the
    // highest decoded one (dBTP, and which codec), marked on the output's lane.
    void setTruePeaks (double written, double decoded, const juce::String& codec);

    juce::Image draw (const juce::String& title, double seconds) const;

private:
    struct Column
    {
        float inLow = 0, inHigh = 0, outLow = 0, outHigh = 0;
        bool seen = false;
    };

    int width, height;
    juce::int64 totalSamples;
    int columnOf (juce::int64 frame) const noexcept;

    std::vector<Column> columns;
    std::vector<float> reductions;      // the deepest of each column
    bool hasReduction = false;
    std::vector<float> inputLoudness, outputLoudness;
    double writtenPeak = 0.0, decodedPeak = 0.0;    // linear; 0 for none
    juce::String decodedCodec;
};
