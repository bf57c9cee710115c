#pragma once

#include "Lanes.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The gain that every sample of a block asks for: ceiling / peak, where the peak is the largest
// magnitude (a NaN never counts) of the N samples before it, and never below the ceiling.
//
// Magnitudes are kept folded with the ceiling, max (|x|, ceiling), so that a NaN reads as the
// ceiling and the division needs no guard. For W lanes and N = W q + r, the window before sample
// i is covered by q vectors of W-sample peaks at i, i + W, ... and r single magnitudes: the q
// vectors slide one vector per W samples, so their running maximum is a van Herk / Gil-Werman
// sliding maximum over whole vectors, lane by lane, at a cost that does not grow with N.
class WindowPeak
{
public:
    void prepare (int windowLength, int blockCapacity, float ceilingLinear)
    {
        window = std::max (0, windowLength);
        ceiling = ceilingLinear;
        const auto size = (size_t) (window + blockCapacity + padding);

        for (auto& m : magnitudes)
            m.assign (size, ceiling);

        vectorPeaks.assign (size, ceiling);
        suffixPeaks.assign (size, ceiling);
    }

    // A cleared window reads as silence.
    void clear() noexcept
    {
        for (auto& m : magnitudes)
            std::fill (m.begin(), m.end(), ceiling);
    }

    // The magnitude that the window keeps for a sample.
    template <class L>
    static typename L::Vec magnitudeOf (typename L::Vec sample, typename L::Vec ceilingLanes) noexcept
    {
        return L::larger (L::magnitude (sample), ceilingLanes);
    }

    // Where the magnitudes of the block's samples go, after the N samples before the block.
    float* blockMagnitudes (int channel) noexcept { return magnitudes[channel].data() + window; }

    // The target gains of the block's first numSamples samples, once their magnitudes are in.
    // Writes whole vectors: targets must have room for numSamples rounded up to L::width.
    template <class L>
    void targets (int channel, int numSamples, float* targetGains) noexcept
    {
        static_assert (L::width <= 8);

        // The r single magnitudes are unrolled: a loop over them would cost as much as they do.
        switch (window % L::width)
        {
            case 0:  targetsWith<L, 0> (channel, numSamples, targetGains); break;
            case 1:  targetsWith<L, 1> (channel, numSamples, targetGains); break;
            case 2:  targetsWith<L, 2> (channel, numSamples, targetGains); break;
            case 3:  targetsWith<L, 3> (channel, numSamples, targetGains); break;
            case 4:  targetsWith<L, 4> (channel, numSamples, targetGains); break;
            case 5:  targetsWith<L, 5> (channel, numSamples, targetGains); break;
            case 6:  targetsWith<L, 6> (channel, numSamples, targetGains); break;
            default: targetsWith<L, 7> (channel, numSamples, targetGains); break;
        }
    }

    // Keeps the block's last N magnitudes as the history of the next block.
    void advance (int numSamples) noexcept
    {
        for (auto& m : magnitudes)
            std::memmove (m.data(), m.data() + numSamples, sizeof (float) * (size_t) window);
    }

    // Room for the vectors that reach past a block's last sample.
    static constexpr int padding = 32;

private:
    template <class L, int r>
    void targetsWith (int channel, int numSamples, float* targetGains) noexcept
    {
        constexpr int w = L::width;
        // In locals, since a vector store may alias the vectors' own pointers.
        const float* const m = magnitudes[channel].data();
        float* const peaks = vectorPeaks.data();
        float* const suffixes = suffixPeaks.data();
        const auto q = window / w;
        const auto outputs = (numSamples + w - 1) / w;
        const auto peakVectors = outputs + q - 1;
        const auto ceilingLanes = L::splat (ceiling);

        // The target of output vector u from the peak of its q vectors, with the r single
        // magnitudes after them.
        const auto emit = [&] (int u, typename L::Vec peak)
        {
            #pragma GCC unroll 8
            for (int k = 0; k < r; ++k)
                peak = L::larger (peak, L::load (m + (u + q) * w + k));

            L::store (targetGains + u * w, ceilingLanes / peak);
        };

        if (q == 0)
        {
            for (int u = 0; u < outputs; ++u)
                emit (u, ceilingLanes);
            return;
        }

        // The peaks of the w / 2 samples from w v + lane on; those of vector v + 1 complete
        // them into the peaks of w samples.
        const auto halfPeaks = [m] (int v)
        {
            auto peak = L::load (m + v * w);
            #pragma GCC unroll 8
            for (int k = 1; k < w / 2; ++k)
                peak = L::larger (peak, L::load (m + v * w + k));
            return peak;
        };

        // Each vector v holds the peaks of the w samples from w v + lane on; suffixPeaks hold
        // their maxima from v to the end of v's group of q vectors.
        for (int group = 0; group < peakVectors; group += q)
        {
            auto suffix = ceilingLanes;
            const auto end = std::min (group + q, peakVectors);
            auto nextHalf = halfPeaks (end);

            for (auto v = end - 1; v >= group; --v)
            {
                const auto half = halfPeaks (v);
                const auto peak = L::larger (half, L::halfOn (half, nextHalf));
                nextHalf = half;

                suffix = L::larger (suffix, peak);
                L::store (peaks + v * w, peak);
                L::store (suffixes + v * w, suffix);
            }
        }

        // Output u's window is vectors u … u + q - 1: the suffix from u within its group, and
        // the prefix of the next group up to u + q - 1. Output 0's window is all of group 0.
        emit (0, L::load (suffixes));

        for (int group = q; group - q + 1 < outputs; group += q)
        {
            auto prefix = L::load (peaks + group * w);
            emit (group - q + 1, L::larger (L::load (suffixes + (group - q + 1) * w), prefix));

            for (int v = group + 1; v < std::min (group + q, peakVectors); ++v)
            {
                prefix = L::larger (prefix, L::load (peaks + v * w));
                emit (v - q + 1, L::larger (L::load (suffixes + (v - q + 1) * w), prefix));
            }
        }
    }

    std::vector<float> magnitudes[2], vectorPeaks, suffixPeaks;
    int window = 0;
    float ceiling = 1.0f;
};
