#include "output/Quantiser.h"

#include "Lanes.h"

#include <algorithm>
#include <type_traits>

Quantiser::Quantiser (int sampleBits, bool withDither, int channels)
    : steps ((float) (1 << (sampleBits - 1))), inverseSteps (1.0f / steps), dither (withDither),
      inUse (channels, stretch), next (channels, dither ? stretch : 0)
{
    jassert (sampleBits >= 8 && sampleBits <= 24);

    for (int c = 0; c < channels; ++c)
        noise.push_back ({ (std::uint64_t) (0x42726d73 + c) });

    // Without dither the stretch in use stays silent; with it, the first is made now.
    inUse.clear();
    if (dither)
        core.start ([this] { for (size_t c = 0; c < noise.size(); ++c) noise[c].tpdf (next.getWritePointer ((int) c), stretch); });
}

namespace
{
    constexpr std::uint64_t mask = (1ULL << 48) - 1;

    // One step of the generator: multiplier and increment, or those of several steps at once.
    struct Step
    {
        std::uint64_t multiplier, increment;

        std::uint64_t operator() (std::uint64_t seed) const noexcept { return (seed * multiplier + increment) & mask; }
        constexpr Step then (Step next) const noexcept { return { (multiplier * next.multiplier) & mask, (increment * next.multiplier + next.increment) & mask }; }
    };

    constexpr Step one { 0x5deece66dULL, 11 };
    constexpr Step four = one.then (one).then (one).then (one);

    template <typename T>
    T all (float x) noexcept
    {
        if constexpr (std::is_same_v<T, float>)
            return x;
        else
            return Lanes<4>::splat (x);
    }

    float truncated (float x) noexcept { return (float) (int) x; }
    Lanes<4>::Vec truncated (Lanes<4>::Vec x) noexcept { return __builtin_convertvector (__builtin_convertvector (x, Lanes<4>::Bits), Lanes<4>::Vec); }

    // A sample, or a vector of them, on its step with its noise: held to the range first (a
    // value beyond it ends on its end all the same, a NaN on the lowest), rounded down by
    // truncating and stepping down where that went up (exact, as steps are at most 2^23), and
    // kept under full scale. Steps are powers of two, so their inverse multiplies exactly as
    // they divide.
    template <typename T>
    T onStep (T sample, T noise, float steps, float inverseSteps) noexcept
    {
        const auto lowest = all<T> (-steps), highest = all<T> (steps), top = all<T> (steps - 1.0f);
        const auto scaled = sample * all<T> (steps) + noise + all<T> (0.5f);
        const auto above = scaled > lowest ? scaled : lowest;
        const auto held = above < highest ? above : highest;
        const auto toward0 = truncated (held);
        const auto step = toward0 - (toward0 > held ? all<T> (1.0f) : all<T> (0.0f));
        const auto kept = step < top ? step : top;
        return kept * all<T> (inverseSteps);
    }

    float uniform (std::uint64_t seed) noexcept
    {
        const auto value = (float) (std::uint32_t) (seed >> 16) / 4294967296.0f;
        return juce::jmin (value, 1.0f - std::numeric_limits<float>::epsilon());
    }
}

void Quantiser::Noise::tpdf (float* out, int n) noexcept
{
    // Four draws at once, each four steps on from the last: chains that do not wait for each
    // other, and the same numbers in the same order as one draw after another.
    std::uint64_t s[4];
    s[0] = one (seed);
    for (int k = 1; k < 4; ++k)
        s[k] = one (s[k - 1]);

    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        out[i] = uniform (s[0]) - uniform (s[1]);
        out[i + 1] = uniform (s[2]) - uniform (s[3]);
        seed = s[3];

        for (auto& chain : s)
            chain = four (chain);
    }

    if (i < n)
    {
        out[i] = uniform (s[0]) - uniform (s[1]);
        seed = s[1];
    }
}

void Quantiser::startNextStretch()
{
    used = 0;

    if (! dither)
        return;

    core.finish();
    std::swap (inUse, next);
    core.start ([this] { for (size_t c = 0; c < noise.size(); ++c) noise[c].tpdf (next.getWritePointer ((int) c), stretch); });
}

void Quantiser::apply (juce::AudioBuffer<float>& audio, int from, int n)
{
    using V = Lanes<4>;

    for (int done = 0; done < n;)
    {
        if (used == stretch)
            startNextStretch();

        const auto take = juce::jmin (n - done, stretch - used);

        for (int c = 0; c < (int) noise.size(); ++c)
        {
            auto* samples = audio.getWritePointer (c, from + done);
            const auto* tpdf = inUse.getReadPointer (c, used);
            int i = 0;

            for (; i + V::width <= take; i += V::width)
                V::store (samples + i, onStep (V::load (samples + i), V::load (tpdf + i), steps, inverseSteps));
            for (; i < take; ++i)
                samples[i] = onStep (samples[i], tpdf[i], steps, inverseSteps);
        }

        used += take;
        done += take;
    }
}

bool Quantiser::write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& audio, int from, int n)
{
    // The writers take 32-bit integers and keep their top bits: a step, moved up to them, is
    // written as it is, where their own conversion from floats would round it again. A step is
    // a whole number of 2^-(bits - 1), under 1, so times 2^31 it is exact and fits.
    const auto channels = (int) noise.size();
    scratch.resize ((size_t) (channels * n));
    std::vector<const int*> pointers;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = scratch.data() + c * n;
        const auto* in = audio.getReadPointer (c, from);

        for (int i = 0; i < n; ++i)
            out[i] = (int) (in[i] * 2147483648.0f);

        pointers.push_back (out);
    }

    pointers.push_back (nullptr);
    return writer.write (pointers.data(), n);
}
