#include "meters/Loudness.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

namespace
{
    // BS.1770's gates, as energies: -70 LUFS absolute, 10 LU under the mean for the integrated
    // loudness, 20 LU under it for the loudness range.
    const double absoluteGate = std::pow (10.0, (-70.0 + 0.691) / 10.0);
    const double integratedGate = std::pow (10.0, -10.0 / 10.0);
    const double rangeGate = std::pow (10.0, -20.0 / 10.0);

    double loudnessOf (double energy)
    {
        return 10.0 * (std::log (energy) / std::log (10.0)) - 0.691;
    }

    // The mean of the blocks at or above the relative gate under their own mean; -inf for none.
    double gatedLoudness (const std::vector<const std::vector<double>*>& blockLists)
    {
        double sum = 0.0;
        size_t count = 0;
        for (const auto* blocks : blockLists)
            for (const auto energy : *blocks)
            {
                sum += energy;
                ++count;
            }

        if (count == 0)
            return -HUGE_VAL;

        const auto threshold = sum / (double) count * integratedGate;
        sum = 0.0;
        count = 0;
        for (const auto* blocks : blockLists)
            for (const auto energy : *blocks)
                if (energy >= threshold)
                {
                    sum += energy;
                    ++count;
                }

        return count == 0 ? -HUGE_VAL : loudnessOf (sum / (double) count);
    }

    // EBU Tech 3342: the spread between the 10th and the 95th percentile of the short-term
    // loudness, gated 20 LU under its mean.
    double loudnessRange (std::vector<double> energies)
    {
        if (energies.empty())
            return 0.0;

        std::sort (energies.begin(), energies.end());
        const auto mean = std::accumulate (energies.begin(), energies.end(), 0.0) / (double) energies.size();
        const auto first = std::lower_bound (energies.begin(), energies.end(), mean * rangeGate);
        const auto n = energies.end() - first;

        if (n == 0)
            return 0.0;

        const auto percentile = [&] (double p) { return loudnessOf (first[(std::ptrdiff_t) ((double) (n - 1) * p + 0.5)]); };
        return percentile (0.95) - percentile (0.1);
    }
}

LoudnessMeter::LoudnessMeter (int numChannels, double rate, Measure what)
    : channels (numChannels),
      framesPer100ms (juce::jmax (1, ((int) rate + 5) / 10)),
      state ((size_t) numChannels),
      samplePeaks ((size_t) numChannels),
      channelEnergies ((size_t) numChannels)
{
    if (what == Measure::everything)
        startTruePeak();

    // The high shelf and the high-pass of BS.1770 for this rate, multiplied into one filter.
    const auto pi = juce::MathConstants<double>::pi;
    auto f0 = 1681.974450955533, q = 0.7071752369554196;
    auto k = std::tan (pi * f0 / (double) (int) rate);
    const auto vh = std::pow (10.0, 3.999843853973347 / 20.0);
    const auto vb = std::pow (vh, 0.4996667741545416);
    const auto a0 = 1.0 + k / q + k * k;
    const double pb[] { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0 };
    const double pa[] { 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan (pi * f0 / (double) (int) rate);
    const double rb[] { 1.0, -2.0, 1.0 };
    const double ra[] { 1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k), (1.0 - k / q + k * k) / (1.0 + k / q + k * k) };

    b[0] = pb[0] * rb[0];
    b[1] = pb[0] * rb[1] + pb[1] * rb[0];
    b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    b[3] = pb[1] * rb[2] + pb[2] * rb[1];
    b[4] = pb[2] * rb[2];
    a[0] = pa[0] * ra[0];
    a[1] = pa[0] * ra[1] + pa[1] * ra[0];
    a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    a[3] = pa[1] * ra[2] + pa[2] * ra[1];
    a[4] = pa[2] * ra[2];
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& audio, int numFrames)
{
    if (truePeak.has_value())
        toTruePeak (audio, numFrames);

    // In steps that end on the 100 ms marks.
    for (int done = 0; done < numFrames;)
    {
        const auto n = juce::jmin (numFrames - done, framesPer100ms - framesInStep);
        filter (audio, done, n);
        done += n;

        if ((framesInStep += n) == framesPer100ms)
            endOf100ms();
    }
}

// In stretches of the same length however the frames arrive, so that the reading is the same.
void LoudnessMeter::toTruePeak (const juce::AudioBuffer<float>& audio, int numFrames)
{
    for (int done = 0; done < numFrames;)
    {
        // A whole stretch on its own goes to the meter as it is.
        if (framesForTruePeak == 0 && numFrames - done >= TruePeakMeter::longStretch)
        {
            truePeak->add (juce::AudioBuffer<float> (const_cast<float* const*> (audio.getArrayOfReadPointers()), channels, done,
                                                     TruePeakMeter::longStretch), TruePeakMeter::longStretch);
            done += TruePeakMeter::longStretch;
            continue;
        }

        const auto n = juce::jmin (numFrames - done, TruePeakMeter::longStretch - framesForTruePeak);
        for (int c = 0; c < channels; ++c)
            forTruePeak.copyFrom (c, framesForTruePeak, audio, c, done, n);
        done += n;

        if ((framesForTruePeak += n) == TruePeakMeter::longStretch)
        {
            truePeak->add (forTruePeak, framesForTruePeak);
            framesForTruePeak = 0;
        }
    }
}

// Two channels' K-weighting as the two lanes of one vector, each one's squares summed in one
// run through the step, however the frames arrive. The newest memory is taken last, so that each
// frame waits on the one before it for a multiply and a subtraction only.
void LoudnessMeter::weigh (const float* left, const float* right, int n, Memory& leftMemory, Memory& rightMemory,
                           double& leftEnergy, double& rightEnergy) const noexcept
{
    typedef double Pair __attribute__ ((vector_size (16)));
    const auto both = [] (double x) { return Pair { x, x }; };
    const Pair a1 = both (a[1]), a2 = both (a[2]), a3 = both (a[3]), a4 = both (a[4]);
    const Pair b0 = both (b[0]), b1 = both (b[1]), b2 = both (b[2]), b3 = both (b[3]), b4 = both (b[4]);
    Pair v1 { leftMemory[0], rightMemory[0] }, v2 { leftMemory[1], rightMemory[1] };
    Pair v3 { leftMemory[2], rightMemory[2] }, v4 { leftMemory[3], rightMemory[3] };
    Pair sum { leftEnergy, rightEnergy };

    for (int i = 0; i < n; ++i)
    {
        const Pair x { (double) left[i], (double) right[i] };
        const auto v0 = x - a4 * v4 - a3 * v3 - a2 * v2 - a1 * v1;
        const auto y = b0 * v0 + b1 * v1 + b2 * v2 + b3 * v3 + b4 * v4;
        sum += y * y;
        v4 = v3;
        v3 = v2;
        v2 = v1;
        v1 = v0;
    }

    leftMemory = { v1[0], v2[0], v3[0], v4[0] };
    rightMemory = { v1[1], v2[1], v3[1], v4[1] };
    leftEnergy = sum[0];
    rightEnergy = sum[1];
}

void LoudnessMeter::filter (const juce::AudioBuffer<float>& audio, int from, int n)
{
    // Channels in pairs; the last of an odd count beside a copy of itself, whose lane is dropped.
    for (int c = 0; c < channels; c += 2)
    {
        const auto left = (size_t) c;
        if (c + 1 < channels)
            weigh (audio.getReadPointer (c, from), audio.getReadPointer (c + 1, from), n, state[left], state[left + 1],
                   channelEnergies[left], channelEnergies[left + 1]);
        else
        {
            auto memory = state[left];
            auto energy = channelEnergies[left];
            weigh (audio.getReadPointer (c, from), audio.getReadPointer (c, from), n, state[left], memory, channelEnergies[left], energy);
        }
    }

    for (int c = 0; c < channels; ++c)
    {
        // Silence would otherwise leave the filter ringing down through subnormal numbers.
        for (auto& memory : state[(size_t) c])
            memory = std::abs (memory) < DBL_MIN ? 0.0 : memory;

        const auto range = juce::FloatVectorOperations::findMinAndMax (audio.getReadPointer (c, from), n);
        samplePeaks[(size_t) c] = juce::jmax (samplePeaks[(size_t) c], (double) -range.getStart(), (double) range.getEnd());
    }
}

void LoudnessMeter::endOf100ms()
{
    steps.push_back (energyInStep());
    std::fill (channelEnergies.begin(), channelEnergies.end(), 0.0);
    framesInStep = 0;
    const auto k = steps.size();
    const auto sumOfLast = [this, k] (size_t count) { return std::accumulate (steps.end() - (std::ptrdiff_t) juce::jmin (count, k), steps.end(), 0.0); };

    if (k >= 4)
        if (const auto block = sumOfLast (4) / (4.0 * framesPer100ms); block >= absoluteGate)
            blocks.push_back (block);

    // The short-term window, over the silence before the start in the first 3 s.
    const auto window = sumOfLast (30) / (30.0 * framesPer100ms);
    shortTerm.push_back ((float) loudnessOf (window));

    if (k >= 30)
    {
        maxShortTerm = juce::jmax (maxShortTerm, loudnessOf (window));

        if ((k - 30) % 10 == 0 && window >= absoluteGate)
            shortTermBlocks.push_back (window);
    }
}

void LoudnessMeter::startTruePeak()
{
    truePeak.emplace (channels);
    forTruePeak.setSize (channels, TruePeakMeter::longStretch);
    framesForTruePeak = 0;
}

void LoudnessMeter::addTruePeak (const juce::AudioBuffer<float>& audio)
{
    startTruePeak();
    toTruePeak (audio, audio.getNumSamples());
}

Loudness LoudnessMeter::result() const
{
    Loudness result { gatedLoudness ({ &blocks }), loudnessRange (shortTermBlocks), -HUGE_VAL, -HUGE_VAL, -HUGE_VAL };
    // A file shorter than the window has one short-term value: its whole length.
    result.maxShortTerm = steps.size() >= 30 ? maxShortTerm
                                             : loudnessOf ((std::accumulate (steps.begin(), steps.end(), 0.0) + energyInStep()) / (30.0 * framesPer100ms));
    result.samplePeak = juce::Decibels::gainToDecibels (*std::max_element (samplePeaks.begin(), samplePeaks.end()), -HUGE_VAL);

    if (truePeak.has_value())
    {
        auto whole = *truePeak;
        whole.add (forTruePeak, framesForTruePeak);
        const auto reading = whole.reading();
        result.truePeak = juce::Decibels::gainToDecibels (reading.peak, -HUGE_VAL);
        result.truePeakSamples = juce::Decibels::gainToDecibels (reading.samples, -HUGE_VAL);
    }

    return result;
}

double LoudnessMeter::energyInStep() const
{
    return std::accumulate (channelEnergies.begin(), channelEnergies.end(), 0.0);
}

double LoudnessMeter::integratedOf (const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<const std::vector<double>*> blockLists;
    for (const auto* meter : meters)
        blockLists.push_back (&meter->blocks);

    return gatedLoudness (blockLists);
}
