#include "Quantiser.h"


Quantiser::Quantiser (int sampleBits, bool withDither, int channels)
    : bits (sampleBits), steps ((float) (1 << (sampleBits - 1))), dither (withDither)
{
    jassert (bits >= 8 && bits <= 24);

    for (int c = 0; c < channels; ++c)
        noise.push_back ({ 0x42726d73 + c });
}

void Quantiser::apply (juce::AudioBuffer<float>& audio, int from, int n) noexcept
{
    // Sample by sample across the channels: each channel's noise is a chain of its own, and the
    // chains advance side by side.
    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < (int) noise.size(); ++c)
        {
            auto& sample = audio.getWritePointer (c, from)[i];
            auto& random = noise[(size_t) c];

            // Drawn one after the other, so that every build draws them in the same order.
            auto tpdf = 0.0f;
            if (dither)
            {
                const auto first = random.next();
                tpdf = first - random.next();
            }

            // Rounded down without a call to the library: held to the range first (a value
            // beyond it ends on its end all the same), then truncated and corrected below zero.
            const auto scaled = sample * steps + tpdf + 0.5f;
            const auto held = scaled > -steps ? (scaled < steps ? scaled : steps) : -steps;
            const auto truncated = (float) (int) held;
            const auto step = truncated > held ? truncated - 1.0f : truncated;
            sample = juce::jlimit (-steps, steps - 1.0f, step) / steps;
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
