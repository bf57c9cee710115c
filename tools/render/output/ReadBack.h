#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

// What a lossy file decodes to, as a listener's player would hear it: read back through the
// renderer's own decoders, its true peak and loudness measured as the delivery's are.
struct Decoded
{
    juce::String codec;         // "MP3", "Ogg Vorbis", "Opus", "AAC"
    int kbps = 0;
    juce::String note;          // how far the codec here stands from the platform's, where it does
    double truePeak = -HUGE_VAL;    // dBTP
    double integrated = -HUGE_VAL;  // LUFS
};

// Throws Failure (output) when the file cannot be read back.
Decoded readBack (const juce::File& encoded, const juce::String& codec, int kbps, const juce::File& output);
