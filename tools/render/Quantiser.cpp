#include "Quantiser.h"

Quantiser::Quantiser (int sampleBits, bool withDither, int channels)
    : bits (sampleBits), steps ((float) (1 << (sampleBits - 1))), inverseSteps (1.0f / steps), dither (withDither)
{
    jassert (bits >= 8 && bits <= 24);

    for (int c = 0; c < channels; ++c)
        noise.push_back ({ 0x42726d73 + c });
}

void Quantiser::apply (juce::AudioBuffer<float>& audio, int from, int n) noexcept
{
    // Sample by sample across the channels: each channel's noise is a chain of its own, and the
    // chains advance side by side.
    float* const* channels = audio.getArrayOfWritePointers();

    for (int i = from; i < from + n; ++i)
    {
        for (size_t c = 0; c < noise.size(); ++c)
        {
            auto& sample = channels[c][i];
            auto& random = noise[c];

            // Drawn one after the other, so that every build draws them in the same order.
            auto tpdf = 0.0f;
            if (dither)
            {
                const auto first = random.next();
                tpdf = first - random.next();
            }

            // Rounded down without a call to the library or a branch: held to the range first (a
            // value beyond it ends on its end all the same), then moved above zero (exactly, in
            // double precision), where truncating rounds down. Steps are powers of two, so their
            // inverse multiplies exactly as they divide.
            const auto scaled = sample * steps + tpdf + 0.5f;
            const auto above = scaled > -steps ? scaled : -steps;
            const auto held = above < steps ? above : steps;
            constexpr int lift = 1 << 24;
            const auto step = (float) ((int) ((double) held + lift) - lift);
            const auto kept = step < steps - 1.0f ? step : steps - 1.0f;
            sample = kept * inverseSteps;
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
