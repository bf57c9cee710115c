#pragma once

#include "Lanes.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The gain that every sample of a block asks for: ceiling / peak, where the peak is the largest
// magnitude (a NaN never counts) of the N samples before it, and never below the ceiling.
//
// Each sample comes in as its own gain, ceiling / max (|x|, ceiling): a NaN reads as the ceiling,
// and the division is done where the block's other arithmetic hides it. A correctly rounded
// ceiling / x never grows as x grows, so the smallest of these gains over the window is exactly
// ceiling / peak.
//
// For W lanes, every position keeps the smallest of the W gains from it on, computed once when
// its last sample arrives and kept across blocks. For N = W q + r, the window before sample i is
// then q of these at i, i + W, ... and, when r > 0, the one at i + N - W. The q slide one vector
// per W samples, so their running minimum is a van Herk / Gil-Werman sliding minimum over whole
// vectors, lane by lane, at a cost that does not grow with N.
//
// The positions a block leaves for the next (N - W + 1 of them) stay where they are: the next
// block's positions start that many further on, and only when the room runs out do they move
// back to the front, so a block shorter than the window does not copy the window's worth.
class WindowPeak
{
public:
    void prepare (int windowLength, int blockCapacity, float ceilingLinear)
    {
        window = std::max (0, windowLength);
        silence = ceilingLinear / ceilingLinear;

        // Room for the kept positions, a block's and the vectors past it, and a window more: blocks
        // shorter than the window move back once in several, longer ones each time, as the window
        // is all that moves and more room would only take more of the cache.
        const auto room = window + blockCapacity + padding;
        for (auto& channel : smallest)
            channel.assign ((size_t) (room + window), silence);
        start = 0;
        for (auto& channel : gains)
            channel.assign ((size_t) (margin + blockCapacity + padding), silence);
    }

    // A cleared window reads as silence.
    void clear() noexcept
    {
        for (auto* stream : { &smallest, &gains })
            for (auto& channel : *stream)
                std::fill (channel.begin(), channel.end(), silence);
    }

    // The gain that a sample asks for on its own.
    template <class L>
    static typename L::Vec gainOf (typename L::Vec sample, typename L::Vec ceilingLanes) noexcept
    {
        return ceilingLanes / L::larger (L::magnitude (sample), ceilingLanes);
    }

    // Where the gains of the block's samples go. computeTargets() replaces them with the
    // samples' target gains, so that both take one array's room in the cache.
    float* blockGains (int channel) noexcept { return gains[channel].data() + margin; }
    const float* targetGains (int channel) const noexcept { return gains[channel].data() + margin; }

    // The target gains of both channels for the block's first numSamples samples, once their
    // own gains are in; then keeps what the next block needs of this one. The lane width must
    // stay the same from one block to the next.
    template <class L>
    void computeTargets (int numSamples) noexcept
    {
        constexpr int w = L::width;
        static_assert (w - 1 <= margin);

        // The last W - 1 gains, which the next block's first positions start with.
        float kept[2][margin];
        for (int c = 0; c < 2; ++c)
            std::copy (blockGains (c) + numSamples - (w - 1), blockGains (c) + numSamples, kept[c]);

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

        // The next block's history: those gains, and the positions before them.
        const auto keptPositions = std::max (0, window - w + 1);

        start += numSamples;
        const auto moveBack = start > window;

        for (int c = 0; c < 2; ++c)
        {
            std::copy (kept[c], kept[c] + w - 1, blockGains (c) - (w - 1));
            if (moveBack)
                std::memmove (smallest[c].data(), smallest[c].data() + start, sizeof (float) * (size_t) keptPositions);
        }

        if (moveBack)
            start = 0;
    }

    // Room for the vectors that reach past a block's last sample.
    static constexpr int padding = 32;

private:
    // Both channels go through each loop together: the running minima are chains of dependent
    // steps, and two independent chains keep the core busy.
    template <class L, int r>
    void targetsWith (int numSamples) noexcept
    {
        using Vec = typename L::Vec;
        constexpr int w = L::width;
        // In locals, since a vector store may alias any member. Gains are indexed by block
        // sample, positions by the sample N before it.
        float* const out[] { blockGains (0), blockGains (1) };
        float* const s[] { smallest[0].data() + start, smallest[1].data() + start };
        const auto length = window;
        const auto q = length / w;
        const auto outputs = (numSamples + w - 1) / w;
        const auto none = L::splat (silence);

        if (q == 0)
        {
            // A window shorter than a vector: its r gains one by one. Backwards, since each
            // output vector takes the place of gains that only the vectors after it read.
            for (int u = outputs - 1; u >= 0; --u)
                for (int c = 0; c < 2; ++c)
                {
                    auto target = none;
                    #pragma GCC unroll 8
                    for (int k = 0; k < r; ++k)
                        target = L::smaller (target, L::load (out[c] + u * w + k - length));
                    L::store (out[c] + u * w, target);
                }
            return;
        }

        // The positions that this block's samples complete, from N - W + 1 on. Each takes the
        // smallest of its first W / 2 gains and of the W / 2 after them, which the position W / 2
        // further on starts with.
        const auto halfSmallest = [] (const float* at)
        {
            auto smallestGain = L::load (at);
            #pragma GCC unroll 8
            for (int k = 1; k < w / 2; ++k)
                smallestGain = L::smaller (smallestGain, L::load (at + k));
            return smallestGain;
        };

        const auto firstNew = length - w + 1;
        Vec half[] { halfSmallest (out[0] - (w - 1)), halfSmallest (out[1] - (w - 1)) };

        for (int at = firstNew; at < firstNew + numSamples; at += w)
        {
            #pragma GCC unroll 2
            for (int c = 0; c < 2; ++c)
            {
                const auto nextHalf = halfSmallest (out[c] + (at + w - length));
                L::store (s[c] + at, L::smaller (half[c], L::halfOn (half[c], nextHalf)));
                half[c] = nextHalf;
            }
        }

        // Vector v holds positions w v … w v + w - 1. The gains array first holds, at each output
        // vector, the minima of these from v to the end of v's group of q vectors. Two groups are
        // walked at a time, for four independent chains with both channels; the second may be
        // shorter, and may reach past the outputs.
        const auto vectors = outputs + q - 1;

        for (int group = 0; group < outputs; group += 2 * q)
        {
            const auto next = group + q;
            const auto together = next < outputs ? std::min (q, vectors - next) : 0;
            Vec first[] { none, none }, second[] { none, none };
            auto v = next - 1;

            // Only a group without a second one can reach past the outputs.
            for (; v >= outputs; --v)
                for (int c = 0; c < 2; ++c)
                    first[c] = L::smaller (first[c], L::load (s[c] + v * w));

            for (; v >= next - together; --v)
            {
                #pragma GCC unroll 2
                for (int c = 0; c < 2; ++c)
                {
                    first[c] = L::smaller (first[c], L::load (s[c] + v * w));
                    second[c] = L::smaller (second[c], L::load (s[c] + (v + together) * w));
                    L::store (out[c] + v * w, first[c]);
                    if (v + together < outputs)
                        L::store (out[c] + (v + together) * w, second[c]);
                }
            }

            for (; v >= group; --v)
            {
                #pragma GCC unroll 2
                for (int c = 0; c < 2; ++c)
                {
                    first[c] = L::smaller (first[c], L::load (s[c] + v * w));
                    L::store (out[c] + v * w, first[c]);
                }
            }
        }

        // The targets of output vector u from its q vectors, with the position u w + N - W for
        // the r gains after them.
        const auto emit = [&] (int u, const Vec (&target)[2])
        {
            #pragma GCC unroll 2
            for (int c = 0; c < 2; ++c)
            {
                if constexpr (r > 0)
                    L::store (out[c] + u * w, L::smaller (target[c], L::load (s[c] + u * w + length - w)));
                else
                    L::store (out[c] + u * w, target[c]);
            }
        };

        // Output u's window is vectors u … u + q - 1: the suffix from u within its group, and
        // the prefix of the next group up to u + q - 1. Output 0's window is all of group 0.
        emit (0, { L::load (out[0]), L::load (out[1]) });

        for (int group = q; group - q + 1 < outputs; group += q)
        {
            Vec prefix[] { none, none };

            for (int v = group; v < std::min (group + q, vectors); ++v)
            {
                const auto u = v - q + 1;
                #pragma GCC unroll 2
                for (int c = 0; c < 2; ++c)
                    prefix[c] = L::smaller (prefix[c], L::load (s[c] + v * w));

                emit (u, { L::smaller (L::load (out[0] + u * w), prefix[0]),
                           L::smaller (L::load (out[1] + u * w), prefix[1]) });
            }
        }
    }

    // Room before a block's gains for the W - 1 before them.
    static constexpr int margin = 8;

    // Per position, the smallest of the W gains from it on, the block's first at start.
    std::vector<float> smallest[2], gains[2];
    int start = 0;
    int window = 0;
    float silence = 1.0f;
};
