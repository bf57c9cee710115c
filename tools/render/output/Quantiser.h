#pragma once

#include "SecondCore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <limits>
#include <vector>

// The output brought to an integer file's samples: each one rounded to the nearest step, with
// TPDF dither added first (the difference of two uniform values: triangular, up to a step
// either way) unless that is turned off. The noise is seeded, each channel with its own, so the
// same input and options give the same bytes. Samples stay floats, exactly on the steps, so
// that what is measured afterwards is what the file holds.
class Quantiser
{
public:
    // bits: the file's integer sample size, 8 to 24.
    Quantiser (int bits, bool dither, int channels);

    void apply (juce::AudioBuffer<float>& audio, int from, int n);

    // Writes samples that apply() put on the steps, exactly as they are.
    bool write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& audio, int from, int n);

private:
    // juce::Random's sequence (the 48-bit generator of java.util.Random) and its nextFloat(),
    // inline, so that the noise costs no call per value and stays the same numbers.
    struct Noise
    {
        std::uint64_t seed;

        // n TPDF values, each the first of two draws minus the second.
        void tpdf (float* out, int n) noexcept;
    };

    // The noise does not depend on the samples, so it is made a stretch ahead on a core of its
    // own while the pass quantises with the stretch made before.
    static constexpr int stretch = 1 << 16;
    void startNextStretch();

    float steps;    // steps from 0 to full scale
    float inverseSteps;
    bool dither;
    std::vector<Noise> noise;
    juce::AudioBuffer<float> inUse, next;   // each channel's noise for a stretch of frames
    int used = stretch;                     // frames of `inUse` gone to samples
    std::vector<int> scratch;
    SecondCore core;    // last: it goes first, once its stretch is made
};
