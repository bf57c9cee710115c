#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

// A level in decibels as a linear gain, in single precision, as the engine computes every one.
inline float decibelsToGain (float db) noexcept
{
    return std::pow (10.0f, db / 20.0f);
}

// A knob's linear gain, recomputed only when its decibel value moves. The value last given is
// kept bit for bit (a -0 after a 0 too), so that an unmoved knob is found by its bits alone.
struct GainTarget
{
    float update (float db) noexcept
    {
        if (! std::equal_to<float>() (db, decibels))
            linear = decibelsToGain (db);

        decibels = db;
        return linear;
    }

    float decibels = 0.0f;
    float linear = 1.0f;
};

// One knob's gain as the engine applies it: moved on every sample a step towards the knob's
// value, so that automation never clicks.
struct SmoothedGain
{
    float next (float db, float coeff) noexcept
    {
        value += coeff * (target.update (db) - value);
        return value;
    }

    // Once a step leaves the gain exactly where it is, every further step does the same until
    // the knob moves: float rounding has reached its fixed point.
    bool isSettled (float coeff) const noexcept
    {
        const auto stepped = value + coeff * (target.linear - value);
        return std::memcmp (&stepped, &value, sizeof (float)) == 0;
    }

    GainTarget target;
    float value = 1.0f;
};

// Reads both knobs once for every sample of a block (of one sample or more) and moves both
// gains with them. Returns true when neither knob moved and both gains had settled, so that
// every sample of the block uses input.value and output.value; otherwise fills inputGains and
// outputGains with the gains of every sample. Knob is std::atomic<float>, or anything with the
// same load().
template <typename Knob>
bool followKnobs (const Knob& inputDb, const Knob& outputDb, float coeff, SmoothedGain& input, SmoothedGain& output,
                  float* inputGains, float* outputGains, int numSamples) noexcept
{
    const auto bitsOf = [] (float x)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return bits;
    };

    float inDb = 0.0f, outDb = 0.0f;
    int i = 0;

    if (input.isSettled (coeff) && output.isSettled (coeff))
    {
        // Nothing changes while both knobs stay where the gains settled: only compare.
        const auto settledIn = bitsOf (input.target.decibels), settledOut = bitsOf (output.target.decibels);

        // Two plain compare-and-branch steps per sample: the branches are never taken while the
        // knobs rest.
        #pragma GCC unroll 4
        for (; i < numSamples; ++i)
        {
            inDb = inputDb.load (std::memory_order_relaxed);
            outDb = outputDb.load (std::memory_order_relaxed);

            if (bitsOf (inDb) != settledIn || bitsOf (outDb) != settledOut)
                break;
        }

        if (i == numSamples)
            return true;
    }
    else
    {
        inDb = inputDb.load (std::memory_order_relaxed);
        outDb = outputDb.load (std::memory_order_relaxed);
    }

    std::fill (inputGains, inputGains + i, input.value);
    std::fill (outputGains, outputGains + i, output.value);

    // From the first sample that moves on, sample by sample: sample i's knob values are read.
    for (;;)
    {
        inputGains[i] = input.next (inDb, coeff);
        outputGains[i] = output.next (outDb, coeff);

        if (++i == numSamples)
            return false;

        inDb = inputDb.load (std::memory_order_relaxed);
        outDb = outputDb.load (std::memory_order_relaxed);
    }
}
