#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "TruePeakMeter.h"

#include <ebur128.h>

#include <memory>
#include <optional>
#include <vector>

// Loudness as EBU R128 / ITU-R BS.1770 define it, measured by libebur128, and the true peak by
// TruePeakMeter. Silence measures -inf, never a number that looks like a level.
struct Loudness
{
    double integrated;      // LUFS
    double range;           // LU
    double maxShortTerm;    // LUFS
    double samplePeak;      // dBFS
    double truePeak;        // dBTP: the peak of the band-limited waveform, between the samples too
};

class LoudnessMeter
{
public:
    // What a meter measures: everything in Loudness, with the short-term loudness every 100 ms
    // kept; or only what a search needs, the least work: the integrated loudness, and the true
    // peak (the costly part) when a search must hold it.
    enum class Measure { everything, integrated, integratedAndTruePeak };

    LoudnessMeter (int numChannels, double rate, Measure measure);

    void add (const juce::AudioBuffer<float>& audio, int numFrames);

    Loudness result() const;

    // The integrated loudness of all these meters' audio as one programme.
    static double integratedOf (const std::vector<const LoudnessMeter*>& meters);

    // Short-term loudness (LUFS) every 100 ms from the start, for the plot.
    const std::vector<float>& shortTermEvery100ms() const noexcept { return shortTerm; }

private:
    struct Free
    {
        void operator() (ebur128_state* meter) const noexcept { ebur128_destroy (&meter); }
    };

    std::unique_ptr<ebur128_state, Free> state;
    std::optional<TruePeakMeter> truePeak;
    int channels;
    Measure measure;
    bool full;
    juce::int64 framesPer100ms, framesToNextStep, framesSeen = 0;
    std::vector<float> interleaved;
    std::vector<float> shortTerm;
    double maxShortTerm = -HUGE_VAL;
};
