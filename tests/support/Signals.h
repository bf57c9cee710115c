#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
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

    // Pink noise (-3 dB per octave, Paul Kellet's filter) around the given RMS level.
    inline juce::AudioBuffer<float> pink (int channels, int samples, float rms, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<float> white (0.0f, 1.0f);
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
        {
            float b0 = 0, b1 = 0, b2 = 0;
            for (int i = 0; i < samples; ++i)
            {
                const auto w = white (rng);
                b0 = 0.99765f * b0 + w * 0.0990460f;
                b1 = 0.96300f * b1 + w * 0.2965164f;
                b2 = 0.57000f * b2 + w * 1.0526913f;
                buffer.setSample (c, i, (b0 + b1 + b2 + w * 0.1848f) * 0.3f * rms);
            }
        }

        return buffer;
    }

    inline juce::AudioBuffer<float> sine (int channels, int samples, double rate, double frequency, float amplitude, double phase = 0.0)
    {
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate + phase));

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
