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
        constexpr int w = L::width;
        const auto* m = magnitudes[channel].data();
        const auto q = window / w, r = window % w;
        const auto outputs = (numSamples + w - 1) / w;
        const auto peakVectors = outputs + q - 1;
        const auto ceilingLanes = L::splat (ceiling);

        // Each vector v holds the peaks of the w samples from w v + lane on; suffixPeaks hold
        // their maxima from v to the end of v's group of q vectors.
        for (int group = 0; q > 0 && group < peakVectors; group += q)
        {
            auto suffix = ceilingLanes;

            for (auto v = std::min (group + q, peakVectors) - 1; v >= group; --v)
            {
                auto peak = L::load (m + v * w);
                for (int k = 1; k < w; ++k)
                    peak = L::larger (peak, L::load (m + v * w + k));

                suffix = L::larger (suffix, peak);
                L::store (vectorPeaks.data() + v * w, peak);
                L::store (suffixPeaks.data() + v * w, suffix);
            }
        }

        // Output u's window is vectors u … u + q - 1: the suffix from u within its group, and
        // the prefix of the next group up to u + q - 1 (the whole window when u starts a group).
        auto prefix = ceilingLanes;
        auto phase = q - 1; // of vector u + q - 1 within its group

        for (int u = 0; u < outputs; ++u)
        {
            auto peak = ceilingLanes;

            if (q > 0)
            {
                const auto last = L::load (vectorPeaks.data() + (u + q - 1) * w);
                prefix = phase == 0 ? last : L::larger (prefix, last);
                phase = phase + 1 == q ? 0 : phase + 1;
                peak = L::larger (L::load (suffixPeaks.data() + u * w), prefix);
            }

            for (int k = 0; k < r; ++k)
                peak = L::larger (peak, L::load (m + (u + q) * w + k));

            L::store (targetGains + u * w, ceilingLanes / peak);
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
    std::vector<float> magnitudes[2], vectorPeaks, suffixPeaks;
    int window = 0;
    float ceiling = 1.0f;
};
