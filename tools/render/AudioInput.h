#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// An audio file opened for rendering: JUCE's reader for it, checked before a frame is read, and
// its length set to the frames the file really holds. Headers lie: a streamed WAV says
// 0xFFFFFFFF bytes, a truncated one more than it has, a damaged one a sample size JUCE's readers
// cannot step through. A render that reads `length` frames reads each of them once and stops.
struct AudioInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 length = 0;     // frames; also the reader's lengthInSamples
    double rate = 0.0;
    int channels = 0;
    int bits = 0;

    // Throws Failure (input) saying what is wrong with the file.
    static AudioInput open (juce::AudioFormatManager& formats, const juce::File& file);
};
