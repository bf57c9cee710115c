#pragma once

#include "Lanes.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The gain that every sample of a block asks for: ceiling / peak, where the peak is the largest
// magnitude (a NaN never counts) of the N samples before it, and never below the ceiling.
//
// Magnitudes are kept folded with the ceiling, max (|x|, ceiling), so that a NaN reads as the
// ceiling and the division needs no guard. For W lanes, every position keeps the peak of the W
// magnitudes from it on, computed once when its last sample arrives and kept across blocks. For
// N = W q + r, the window before sample i is then q of these peaks at i, i + W, ... and, when
// r > 0, the one at i + N - W. The q peaks slide one vector per W samples, so their running
// maximum is a van Herk / Gil-Werman sliding maximum over whole vectors, lane by lane, at a cost
// that does not grow with N.
class WindowPeak
{
public:
    void prepare (int windowLength, int blockCapacity, float ceilingLinear)
    {
        window = std::max (0, windowLength);
        ceiling = ceilingLinear;

        for (auto& channel : peaks)
            channel.assign ((size_t) (window + blockCapacity + padding), ceiling);
        for (auto& channel : gains)
            channel.assign ((size_t) (margin + blockCapacity + padding), ceiling);
    }

    // A cleared window reads as silence.
    void clear() noexcept
    {
        for (auto* stream : { &peaks, &gains })
            for (auto& channel : *stream)
                std::fill (channel.begin(), channel.end(), ceiling);
    }

    // The magnitude that the window keeps for a sample.
    template <class L>
    static typename L::Vec magnitudeOf (typename L::Vec sample, typename L::Vec ceilingLanes) noexcept
    {
        return L::larger (L::magnitude (sample), ceilingLanes);
    }

    // Where the magnitudes of the block's samples go. computeTargets() replaces them with the
    // samples' target gains, so that a block's magnitudes and gains take one array's room in
    // the cache.
    float* blockMagnitudes (int channel) noexcept { return gains[channel].data() + margin; }
    const float* targetGains (int channel) const noexcept { return gains[channel].data() + margin; }

    // The target gains of both channels for the block's first numSamples samples, once their
    // magnitudes are in; then keeps what the next block needs of this one. The lane width must
    // stay the same from one block to the next.
    template <class L>
    void computeTargets (int numSamples) noexcept
    {
        constexpr int w = L::width;
        static_assert (w - 1 <= margin);

        // The last W - 1 magnitudes, which the next block's first peaks start with.
        float kept[2][margin];
        for (int c = 0; c < 2; ++c)
            std::copy (blockMagnitudes (c) + numSamples - (w - 1), blockMagnitudes (c) + numSamples, kept[c]);

        // r is a template argument, so that each remainder has its own loops without a test.
        switch (window % w)
        {
            case 0:  targetsWith<L, 0> (numSamples); break;
            case 1:  targetsWith<L, 1> (numSamples); break;
            case 2:  targetsWith<L, 2> (numSamples); break;
            case 3:  targetsWith<L, 3> (numSamples); break;
            case 4:  targetsWith<L, 4> (numSamples); break;
            case 5:  targetsWith<L, 5> (numSamples); break;
            case 6:  targetsWith<L, 6> (numSamples); break;
            default: targetsWith<L, 7> (numSamples); break;
        }

        // The next block's history: those magnitudes, and the peaks of the positions before them.
        const auto keptPeaks = std::max (0, window - w + 1);

        for (int c = 0; c < 2; ++c)
        {
            std::copy (kept[c], kept[c] + w - 1, blockMagnitudes (c) - (w - 1));
            std::memmove (peaks[c].data(), peaks[c].data() + numSamples, sizeof (float) * (size_t) keptPeaks);
        }
    }

    // Room for the vectors that reach past a block's last sample.
    static constexpr int padding = 32;

private:
    // Both channels go through each loop together: the running maxima are chains of dependent
    // steps, and two independent chains keep the core busy.
    template <class L, int r>
    void targetsWith (int numSamples) noexcept
    {
        using Vec = typename L::Vec;
        constexpr int w = L::width;
        // In locals, since a vector store may alias any member. Magnitudes and gains are indexed
        // by block sample, peaks by position, which is N ahead.
        float* const out[] { blockMagnitudes (0), blockMagnitudes (1) };
        float* const p[] { peaks[0].data(), peaks[1].data() };
        const auto length = window;
        const auto q = length / w;
        const auto outputs = (numSamples + w - 1) / w;
        const auto ceilingLanes = L::splat (ceiling);

        if (q == 0)
        {
            // A window shorter than a vector: its r magnitudes one by one. Backwards, since each
            // output vector takes the place of magnitudes that only the vectors after it read.
            for (int u = outputs - 1; u >= 0; --u)
                for (int c = 0; c < 2; ++c)
                {
                    auto peak = ceilingLanes;
                    #pragma GCC unroll 8
                    for (int k = 0; k < r; ++k)
                        peak = L::larger (peak, L::load (out[c] + u * w + k - length));
                    L::store (out[c] + u * w, ceilingLanes / peak);
                }
            return;
        }

        // The peaks of the positions that this block's samples complete, from N - W + 1 on. Each
        // is the peak of its first W / 2 magnitudes and of the W / 2 after them, which the
        // position W / 2 further on starts with.
        const auto halfPeak = [] (const float* at)
        {
            auto peak = L::load (at);
            #pragma GCC unroll 8
            for (int k = 1; k < w / 2; ++k)
                peak = L::larger (peak, L::load (at + k));
            return peak;
        };

        const auto firstNew = length - w + 1;
        Vec half[] { halfPeak (out[0] - (w - 1)), halfPeak (out[1] - (w - 1)) };

        for (int at = firstNew; at < firstNew + numSamples; at += w)
        {
            #pragma GCC unroll 2
            for (int c = 0; c < 2; ++c)
            {
                const auto nextHalf = halfPeak (out[c] + (at + w - length));
                L::store (p[c] + at, L::larger (half[c], L::halfOn (half[c], nextHalf)));
                half[c] = nextHalf;
            }
        }

        // Vector v holds the peaks of positions w v … w v + w - 1. The output vectors u < outputs
        // first hold the maxima of these from u to the end of u's group of q vectors.
        const auto peakVectors = outputs + q - 1;

        for (int group = 0; group < outputs; group += q)
        {
            Vec suffix[] { ceilingLanes, ceilingLanes };
            auto v = std::min (group + q, peakVectors) - 1;

            for (; v >= outputs; --v)
                for (int c = 0; c < 2; ++c)
                    suffix[c] = L::larger (suffix[c], L::load (p[c] + v * w));

            for (; v >= group; --v)
            {
                #pragma GCC unroll 2
                for (int c = 0; c < 2; ++c)
                {
                    suffix[c] = L::larger (suffix[c], L::load (p[c] + v * w));
                    L::store (out[c] + v * w, suffix[c]);
                }
            }
        }

        // The targets of output vector u from the peaks of its q vectors, with the peak at
        // u w + N - W for the r magnitudes after them.
        const auto emit = [&] (int u, const Vec (&peak)[2])
        {
            #pragma GCC unroll 2
            for (int c = 0; c < 2; ++c)
            {
                auto windowPeak = peak[c];
                if constexpr (r > 0)
                    windowPeak = L::larger (windowPeak, L::load (p[c] + u * w + length - w));

                L::store (out[c] + u * w, ceilingLanes / windowPeak);
            }
        };

        // Output u's window is vectors u … u + q - 1: the suffix from u within its group, and
        // the prefix of the next group up to u + q - 1. Output 0's window is all of group 0.
        emit (0, { L::load (out[0]), L::load (out[1]) });

        for (int group = q; group - q + 1 < outputs; group += q)
        {
            Vec prefix[] { ceilingLanes, ceilingLanes };

            for (int v = group; v < std::min (group + q, peakVectors); ++v)
            {
                const auto u = v - q + 1;
                #pragma GCC unroll 2
                for (int c = 0; c < 2; ++c)
                    prefix[c] = L::larger (prefix[c], L::load (p[c] + v * w));

                emit (u, { L::larger (L::load (out[0] + u * w), prefix[0]),
                           L::larger (L::load (out[1] + u * w), prefix[1]) });
            }
        }
    }

    // Room before a block's magnitudes for the W - 1 before them.
    static constexpr int margin = 8;

    std::vector<float> peaks[2], gains[2];
    int window = 0;
    float ceiling = 1.0f;
};
