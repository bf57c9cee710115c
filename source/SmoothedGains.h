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

// A block's knob reads from the first sample at which a knob moved from where the gains rest
// (first is the block's length while none has). Reads at the resting values are written when
// the next other read comes, or by finish(), so that the loop that reads the knobs only compares.
class KeptReads
{
public:
    void start (float* inputDbArray, float* outputDbArray, int numSamples, std::uint32_t restingIn, std::uint32_t restingOut) noexcept
    {
        inputDbs = inputDbArray;
        outputDbs = outputDbArray;
        first = next = length = numSamples;
        restIn = restingIn;
        restOut = restingOut;
    }

    // Sample i read in and out, at least one of them not at rest. Out of line, so that the loop
    // that reads the knobs keeps its registers for its own work.
    __attribute__ ((cold, noinline))
    void keep (int i, std::uint32_t in, std::uint32_t out) noexcept
    {
        if (first == length)
            first = next = i;

        for (; next < i; ++next)
            write (next, restIn, restOut);

        write (i, in, out);
        next = i + 1;
    }

    // The samples after the last keep() read the resting values; while none was kept, next is
    // already the block's length.
    void finish() noexcept
    {
        for (; next < length; ++next)
            write (next, restIn, restOut);
    }

    int firstMoved() const noexcept { return first; }

private:
    void write (int i, std::uint32_t in, std::uint32_t out) noexcept
    {
        std::memcpy (inputDbs + i, &in, sizeof (float));
        std::memcpy (outputDbs + i, &out, sizeof (float));
    }

    float* inputDbs = nullptr;
    float* outputDbs = nullptr;
    int first = 0, next = 0, length = 0;
    std::uint32_t restIn = 0, restOut = 0;
};

// Both knobs, read once for every sample of a block and in sample order, and the gains that
// follow them. Knob is std::atomic<float>, or anything with the same load().
//
// While both gains rest, a sample's reads are only compared with where the knobs rest, and the
// block uses input.value and output.value for as long as they do. From the first sample at which
// a knob reads otherwise, every sample's reads are kept, and follow() turns them into gains.
template <typename Knob>
struct KnobGains
{
    // The comparison, held by value in the loop that makes it, so that it stays in registers
    // while that loop stores samples.
    struct Rest
    {
        // Reads both knobs for sample i; kept gets the reads unless both are where the gains rest.
        void read (int i, KeptReads& kept) const noexcept
        {
            const auto in = bitsOf (inputDb->load (std::memory_order_relaxed));
            const auto out = bitsOf (outputDb->load (std::memory_order_relaxed));

            if (in != inputBits || out != outputBits)
                kept.keep (i, in, out);
        }

        const Knob* inputDb;
        const Knob* outputDb;
        std::uint32_t inputBits, outputBits;
    };

    // Whether neither gain moves as long as the knobs stay where they were last read.
    bool resting() const noexcept { return input.isSettled (coeff) && output.isSettled (coeff); }

    Rest rest() const noexcept
    {
        return { &inputDb, &outputDb, bitsOf (input.target.decibels), bitsOf (output.target.decibels) };
    }

    // Reads both knobs for every sample of a block whose gains do not rest.
    void read (float* inputDbs, float* outputDbs, int numSamples) const noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            inputDbs[i] = inputDb.load (std::memory_order_relaxed);
            outputDbs[i] = outputDb.load (std::memory_order_relaxed);
        }
    }

    // Turns the reads from sample first on into the gains of those samples, in place; the
    // samples before it keep the resting gains.
    void follow (int first, float* inputGains, float* outputGains, int numSamples) noexcept
    {
        std::fill (inputGains, inputGains + first, input.value);
        std::fill (outputGains, outputGains + first, output.value);

        for (auto i = first; i < numSamples; ++i)
        {
            inputGains[i] = input.next (inputGains[i], coeff);
            outputGains[i] = output.next (outputGains[i], coeff);
        }
    }

    static std::uint32_t bitsOf (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return bits;
    }

    const Knob& inputDb;
    const Knob& outputDb;
    SmoothedGain& input;
    SmoothedGain& output;
    float coeff;
};
