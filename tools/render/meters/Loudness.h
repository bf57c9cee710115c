#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "meters/TruePeakMeter.h"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

// Loudness as EBU R128 / ITU-R BS.1770 define it, and the true peak by TruePeakMeter. Silence
// measures -inf, never a number that looks like a level.
struct Loudness
{
    double integrated;      // LUFS
    double range;           // LU
    double maxShortTerm;    // LUFS
    double samplePeak;      // dBFS
    double truePeak;        // dBTP: the peak of the band-limited waveform, between the samples too
    double truePeakSamples = -HUGE_VAL;     // dBFS: the largest sample within 8 frames of it
};

// The K-weighted signal's energy is summed once for every 100 ms from the start; the 400 ms
// gating blocks (every 100 ms), the 3 s short-term windows (every 100 ms for the plot, every
// second for the loudness range) and the gates are all taken from those sums, with libebur128's
// filter, gates and percentiles, against which the tests hold it.
class LoudnessMeter
{
public:
    // What a meter measures: everything in Loudness, with the short-term loudness every 100 ms
    // kept, or all of it but the true peak (the costly part), until it is asked for or where it
    // is already known.
    enum class Measure { everything, everythingButTruePeak };

    LoudnessMeter (int numChannels, double rate, Measure measure);

    void add (const juce::AudioBuffer<float>& audio, int numFrames);

    // The true peak of the audio measured without it, read afterwards from the same audio, kept.
    void addTruePeak (const juce::AudioBuffer<float>& audio);

    Loudness result() const;

    // The integrated loudness of all these meters' audio as one programme.
    static double integratedOf (const std::vector<const LoudnessMeter*>& meters);

    // Short-term loudness (LUFS) every 100 ms from the start, for the plot.
    const std::vector<float>& shortTermEvery100ms() const noexcept { return shortTerm; }

private:
    void startTruePeak();
    void toTruePeak (const juce::AudioBuffer<float>& audio, int numFrames);
    void filter (const juce::AudioBuffer<float>& audio, int from, int n);
    using Memory = std::array<double, 4>;   // the filter's last four values of its recurrence, newest first
    void weigh (const float* left, const float* right, int n, Memory& leftMemory, Memory& rightMemory,
                double& leftEnergy, double& rightEnergy) const noexcept;
    void endOf100ms();
    double energyInStep() const;

    std::optional<TruePeakMeter> truePeak;
    juce::AudioBuffer<float> forTruePeak;       // gathered into stretches it reads on two cores
    int framesForTruePeak = 0;
    int channels;
    int framesPer100ms, framesInStep = 0;
    double b[5] {}, a[5] {};                    // the K-weighting, both stages as one
    std::vector<Memory> state;                  // each channel's filter memory
    std::vector<double> samplePeaks;
    std::vector<double> channelEnergies;        // each channel's sum of squares in this 100 ms so far
    std::vector<double> steps;                  // every complete 100 ms's sum of squares
    std::vector<double> blocks;                 // 400 ms blocks' mean squares above the absolute gate
    std::vector<double> shortTermBlocks;        // 3 s windows', every second, above the absolute gate
    std::vector<float> shortTerm;
    double maxShortTerm = -HUGE_VAL;
};
