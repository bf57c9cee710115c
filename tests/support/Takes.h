#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>

// A host's take (what it played or wrote) held against brimstack-render's output of the same
// file. Brimstack reports no latency, so a host's take runs the frames of its look-ahead (and
// whatever the host adds) late: a cross-correlation over a stretch of the sound finds the lag.
namespace Takes
{
    struct Difference
    {
        int lag = -1;                       // -1: the take is too short to hold the render
        float largest = 0.0f, firstSecond = 0.0f;
        int channel = -1, sample = -1;      // the first sample of the render that differs
    };

    // Every channel of the render against the take, from `soundStart` (where the sound begins,
    // after any silence) the lag that lines them up best, up to `widestLag` frames.
    Difference compare (const juce::AudioBuffer<float>& take, const juce::AudioBuffer<float>& render,
                        int soundStart, int widestLag, double rate);

    // The figures of a comparison, as a host test prints them.
    std::string describe (const Difference& d);
}
