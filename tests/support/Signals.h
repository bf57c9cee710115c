/*
 * Generates input for audio tests: noise, tones, single clicks and rough imitations of music and
 * speech, plus block sizes to feed them in. No state is kept between calls; random signals build
 * their own generator from a seed, and the rest follow from the sample index. drums() draws on
 * noise() and brickWalled() on pink(), so a change to either source changes those signals too. The
 * standard library's distributions may give different values on another implementation.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>
#include <vector>

// Test signals, each reproducible from its seed.
namespace Signals
{
    // One generator runs through the channels in turn, so they differ, and the second channel's
    // content depends on the length. The amplitude must not be negative.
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
            // The filter starts from zero in each channel, so nothing carries over from the one
            // before. b0 keeps 0.99765 of itself per sample, a memory of about 425 samples, so the
            // opening is quieter than the rest.
            float b0 = 0, b1 = 0, b2 = 0;
            for (int i = 0; i < samples; ++i)
            {
                const auto w = white (rng);
                b0 = 0.99765f * b0 + w * 0.0990460f;
                b1 = 0.96300f * b1 + w * 0.2965164f;
                b2 = 0.57000f * b2 + w * 1.0526913f;
                // The white source is Gaussian, so peaks have no fixed limit and go well past the
                // RMS level.
                buffer.setSample (c, i, (b0 + b1 + b2 + w * 0.1848f) * 0.3f * rms);
            }
        }

        return buffer;
    }

    // The phase is in radians and is worked out from the index, so rounding errors do not build
    // up. At 48000 Hz a 1000 Hz tone first peaks at sample 12. Channels are identical.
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

        // Each channel runs a third of a period ahead of the one before, so left and right differ.
        // With a period of 100, channel 0 is high for samples 0 to 49, while channel 1 drops at 17
        // and rises again at 67. The period must not be zero.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, ((i + c * period / 3) % period) < period / 2 ? amplitude : -amplitude);

        return buffer;
    }

    inline juce::AudioBuffer<float> impulse (int channels, int samples, int at, float left, float right = 0.0f)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        // A new AudioBuffer holds undefined samples, so the silence has to be written. `at` must
        // lie inside the buffer.
        buffer.clear();
        buffer.setSample (0, at, left);
        if (channels > 1)
            buffer.setSample (1, at, right);
        return buffer;
    }

    // Kicks and snares that start at full scale in one sample, four hits a second.
    inline juce::AudioBuffer<float> drums (double rate, int samples)
    {
        const auto noise = Signals::noise (1, samples, 1.0f, 5);
        juce::AudioBuffer<float> out (2, samples);
        const auto beat = (int) (rate * 0.25);

        for (int i = 0; i < samples; ++i)
        {
            const auto t = (double) (i % beat) / rate;
            // The phase of 1.3 puts the kick near its peak at once: 1.4 * sin(1.3) is about 1.35,
            // which the limit below cuts to 1.0.
            const auto kick = std::sin (juce::MathConstants<double>::twoPi * 60.0 * t + 1.3) * std::exp (-t / 0.1);
            // The snare sounds on odd beats: at 48000 Hz, samples 12000 to 23999, then 36000
            // onwards. Its sign is flipped on the right, which puts it in the side signal while
            // the kick stays in the middle.
            const auto snare = (i / beat) % 2 == 1 ? noise.getSample (0, i) * std::exp (-t / 0.05) : 0.0;
            out.setSample (0, i, (float) juce::jlimit (-1.0, 1.0, 1.4 * kick + 0.6 * snare));
            out.setSample (1, i, (float) juce::jlimit (-1.0, 1.0, 1.4 * kick - 0.6 * snare));
        }

        return out;
    }

    // A brick-walled master: pink noise driven far past full scale and clipped there.
    inline juce::AudioBuffer<float> brickWalled (int channels, int samples, unsigned seed)
    {
        auto audio = pink (channels, samples, 3.0f, seed);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                audio.setSample (c, i, juce::jlimit (-1.0f, 1.0f, audio.getSample (c, i)));
        return audio;
    }

    // Speech, roughly: syllables of a voice at 120 Hz through two vowel formants, five a second,
    // with pauses between phrases. Mono.
    inline juce::AudioBuffer<float> speech (double rate, int samples)
    {
        juce::AudioBuffer<float> out (1, samples);
        const auto pi = juce::MathConstants<double>::pi;

        for (int i = 0; i < samples; ++i)
        {
            const auto t = (double) i / rate;
            const auto syllable = std::fmod (t, 0.2) / 0.2;
            const auto phrase = std::fmod (t, 2.5) < 2.0 ? 1.0 : 0.0;
            // The squared sine is zero at both ends of a syllable, so the vowel changes and the
            // pauses fall where the voice is silent and make no click.
            const auto envelope = phrase * std::pow (std::sin (pi * syllable), 2.0);
            const auto vowel = (int) (t / 0.2) % 3;
            const double formants[][2] { { 700.0, 1200.0 }, { 300.0, 2300.0 }, { 500.0, 900.0 } };
            double voice = 0.0;

            // Harmonics run from 120 Hz to 3960 Hz (h = 33), so a rate below about 8 kHz would
            // alias.
            for (int h = 1; h * 120.0 < 4000.0; ++h)
            {
                const auto f = h * 120.0;
                const auto weight = std::exp (-std::pow ((f - formants[vowel][0]) / 150.0, 2.0)) + 0.5 * std::exp (-std::pow ((f - formants[vowel][1]) / 200.0, 2.0));
                // The 0.05 keeps harmonics far from both formants faintly present.
                voice += (0.05 + weight) / h * std::sin (2.0 * pi * f * t);
            }

            out.setSample (0, i, (float) (0.3 * envelope * voice));
        }

        return out;
    }

    // Block sizes that add up to total, drawn from 1 … maxBlock.
    inline std::vector<int> randomBlocks (int total, int maxBlock, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_int_distribution<int> dist (1, maxBlock);
        std::vector<int> blocks;

        for (int done = 0; done < total;)
        {
            // The last block is cut to fit: draws of 400, 500 and 300 for a total of 1000 give
            // 400, 500, 100. A total of zero gives an empty list, and maxBlock must be at least 1.
            const auto n = std::min (dist (rng), total - done);
            blocks.push_back (n);
            done += n;
        }

        return blocks;
    }
}
