#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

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

    // The whole file as floats, once read into memory: every pass then reads it from there.
    std::optional<juce::AudioBuffer<float>> decoded;

    // Throws Failure (input) saying what is wrong with the file.
    static AudioInput open (juce::AudioFormatManager& formats, const juce::File& file);

    // Reads every frame into memory where they take at most `limitBytes`; else the passes go on
    // reading the file. Throws Failure (input) when the file cannot be read.
    void decode (juce::int64 limitBytes, const juce::File& file);

    // n frames from `position` into the start of `into`, from memory or the file; false when the
    // file cannot be read there.
    bool read (juce::AudioBuffer<float>& into, int n, juce::int64 position) const;
};
