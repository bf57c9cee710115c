#pragma once

#include "TruePeakReference.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <cmath>
#include <vector>

// A rendered file measured again, apart from the renderer: its integrated loudness by libebur128,
// its true peak by the reference reconstruction at 64 times the rate.
struct Measured
{
    double integrated;  // LUFS
    double truePeak;    // dBTP
};

inline Measured measure (const juce::AudioBuffer<float>& audio, double sampleRate = 48000.0)
{
    auto* state = ebur128_init ((unsigned int) audio.getNumChannels(), (unsigned long) sampleRate, EBUR128_MODE_I);
    std::vector<float> frame ((size_t) audio.getNumChannels());

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
            frame[(size_t) c] = audio.getSample (c, i);
        ebur128_add_frames_float (state, frame.data(), 1);
    }

    Measured measured { 0.0, 20.0 * std::log10 (TruePeakReference::peak (audio)) };
    ebur128_loudness_global (state, &measured.integrated);
    ebur128_destroy (&state);
    return measured;
}
