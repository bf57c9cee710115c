#include "output/Quantiser.h"

#include <algorithm>

Quantiser::Quantiser (int sampleBits, bool withDither, int channels)
    : bits (sampleBits), steps ((float) (1 << (sampleBits - 1))), inverseSteps (1.0f / steps), dither (withDither)
{
    jassert (bits >= 8 && bits <= 24);

    for (int c = 0; c < channels; ++c)
        noise.push_back ({ (std::uint64_t) (0x42726d73 + c) });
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

void Quantiser::apply (juce::AudioBuffer<float>& audio, int from, int n) noexcept
{
    tpdf.resize ((size_t) n);

    for (size_t c = 0; c < noise.size(); ++c)
    {
        if (dither)
            noise[c].tpdf (tpdf.data(), n);
        else
            std::fill (tpdf.begin(), tpdf.end(), 0.0f);

        auto* samples = audio.getWritePointer ((int) c, from);

        for (int i = 0; i < n; ++i)
        {
            // Rounded down without a call to the library or a branch: held to the range first (a
            // value beyond it ends on its end all the same), then moved above zero (exactly, in
            // double precision), where truncating rounds down. Steps are powers of two, so their
            // inverse multiplies exactly as they divide.
            const auto scaled = samples[i] * steps + tpdf[(size_t) i] + 0.5f;
            const auto above = scaled > -steps ? scaled : -steps;
            const auto held = above < steps ? above : steps;
            constexpr int lift = 1 << 24;
            const auto step = (float) ((int) ((double) held + lift) - lift);
            const auto kept = step < steps - 1.0f ? step : steps - 1.0f;
            samples[i] = kept * inverseSteps;
        }
    }
}

bool Quantiser::write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& audio, int from, int n)
{
    // The writers take 32-bit integers and keep their top bits: a step, moved up to them, is
    // written as it is, where their own conversion from floats would round it again.
    const auto channels = (int) noise.size();
    const auto shift = 32 - bits;
    scratch.resize ((size_t) (channels * n));
    std::vector<const int*> pointers;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = scratch.data() + c * n;
        const auto* in = audio.getReadPointer (c, from);

        for (int i = 0; i < n; ++i)
            out[i] = (int) ((juce::int64) (in[i] * steps) * ((juce::int64) 1 << shift));

        pointers.push_back (out);
    }

    pointers.push_back (nullptr);
    return writer.write (pointers.data(), n);
}
