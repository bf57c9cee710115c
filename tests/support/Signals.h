#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>
#include <vector>

// Test signals, each reproducible from its seed.
namespace Signals
{
    inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, dist (rng));

        return buffer;
    }

    inline juce::AudioBuffer<float> square (int channels, int samples, float amplitude, int period)
    {
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, ((i + c * period / 3) % period) < period / 2 ? amplitude : -amplitude);

        return buffer;
    }

    inline juce::AudioBuffer<float> impulse (int channels, int samples, int at, float left, float right = 0.0f)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        buffer.clear();
        buffer.setSample (0, at, left);
        if (channels > 1)
            buffer.setSample (1, at, right);
        return buffer;
    }

    // Block sizes that add up to total, drawn from 1 … maxBlock.
    inline std::vector<int> randomBlocks (int total, int maxBlock, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_int_distribution<int> dist (1, maxBlock);
        std::vector<int> blocks;

        for (int done = 0; done < total;)
        {
            const auto n = std::min (dist (rng), total - done);
            blocks.push_back (n);
            done += n;
        }

        return blocks;
    }
}
