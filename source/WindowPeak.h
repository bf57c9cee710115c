#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

// The exact peak (largest magnitude; a NaN never counts) of the last N samples of both channels
// of a delay line, at constant cost per sample however long the window. The window always spans
// the tail of the previous N-sample block, whose suffix peaks are computed once when that block
// completes, and the head of the current block, whose running peak grows as samples arrive.
class WindowPeak
{
public:
    void prepare (int windowLength)
    {
        slots = std::max (1, windowLength);
        storage.allocate ((size_t) (2 * slots), true);
        cursor = { { storage.get(), storage.get() + slots }, {}, windowLength, 0 };
    }

    // A cleared window reads as silence, like a silenced delay line.
    void clear() noexcept
    {
        std::fill (storage.get(), storage.get() + 2 * slots, 0.0f);
        cursor.head[0] = cursor.head[1] = 0.0f;
        cursor.phase = 0;
    }

    // The moving part, small enough for a block to work on a copy held in registers.
    struct Cursor
    {
    // The peaks of the window that ends just before line[c][newest]; then takes that sample in.
    forcedinline void next (float* const* line, int newest, int lineLength, float (&peaks)[2]) noexcept
    {
        peaks[0] = std::max (tail[0][phase], head[0]);
        peaks[1] = std::max (tail[1][phase], head[1]);
        head[0] = peakWith (head[0], line[0][newest]);
        head[1] = peakWith (head[1], line[1][newest]);

        if (++phase >= length)
            completeBlock (line, newest, lineLength);
    }

    // Written so that a NaN sample loses the comparison and is never a peak.
    static float peakWith (float peak, float sample) noexcept
    {
        const auto magnitude = std::abs (sample);
        return peak < magnitude ? magnitude : peak;
    }

    void completeBlock (float* const* line, int newest, int lineLength) noexcept
    {
        float peak0 = 0.0f, peak1 = 0.0f;
        auto slot = length - 1;

        // Back through the block: from the newest sample down to index 0, then from the end.
        for (auto pos = newest; slot >= 0 && pos >= 0; --pos, --slot)
        {
            tail[0][slot] = peak0 = peakWith (peak0, line[0][pos]);
            tail[1][slot] = peak1 = peakWith (peak1, line[1][pos]);
        }

        for (auto pos = lineLength - 1; slot >= 0; --pos, --slot)
        {
            tail[0][slot] = peak0 = peakWith (peak0, line[0][pos]);
            tail[1][slot] = peak1 = peakWith (peak1, line[1][pos]);
        }

        head[0] = head[1] = 0.0f;
        phase = 0;
    }

    float* tail[2] {};
    float head[2] {};
    int length = 0, phase = 0;
    };

    Cursor cursor;

private:
    juce::HeapBlock<float> storage;
    int slots = 0;
};
