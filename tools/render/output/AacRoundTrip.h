#pragma once

#include "input/AudioInput.h"
#include "output/ReadBack.h"

// Apple Music streams AAC-LC at 256 kbps, 44.1 kHz, from Apple's own encoder, which is not to
// be had here. VisualOn's AAC-LC encoder stands in for it at the same bitrate: it shows how far
// an AAC encoding of the delivery rises, which Apple's figure comes near but need not equal.
namespace AacRoundTrip
{
    inline constexpr double rate = 44100.0;
    inline constexpr int maxChannels = 2;           // the encoder's own limit
    inline constexpr int kbpsPerChannel = 128;

    // `input` at `rate`, encoded at `kbps` and decoded again by FAAD2 in memory, measured as
    // readBack measures a file. Throws Failure (output).
    Decoded run (AudioInput& input, int kbps, const juce::File& output);
}
