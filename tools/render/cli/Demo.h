#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A stereo demo signal at any rate: a drum pattern of kick, snare and hats at 120 bpm, joined
// half-way by a loud A minor chord; its peaks reach `peak` (linear). Always the same samples.
namespace Demo
{
    juce::AudioBuffer<float> signal (double sampleRate, double seconds, float peak);

    // Writes 6 seconds at 48 kHz, 24-bit, peaking at -1 dBFS. Throws Failure (output).
    void write (const juce::File& file);
}
