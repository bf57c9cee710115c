#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

// The true peak as the tests judge it: the band-limited reconstruction of the samples (a sinc
// windowed over 512 samples, Kaiser beta 12: flat to within 1e-5 up to 0.49 of the rate), read
// at 64 times the rate, where the grid misses a peak between its points by at most 0.003 dB.
// To be quick on whole files, a coarser reconstruction (a sinc over 64 samples, at 8 times the
// rate) finds the places first: the fine one is read only around those that come within 1 dB
// of the coarse peak, a margin many times what the coarse one can miss.
class TruePeakReference
{
public:
    // Linear, the largest of every channel's, with the ringing before and after the samples.
    static double peak (const juce::AudioBuffer<float>& audio)
    {
        static const TruePeakReference reference;
        double result = 0.0;

        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const auto* x = audio.getReadPointer (c);
            const auto n = audio.getNumSamples();
            const int first = -8 * 64, last = (n + 8) * 64;   // the ringing is gone a few samples out
            std::vector<double> coarse;
            double coarsePeak = 0.0;

            for (int j = first; j <= last; j += 8)
            {
                coarse.push_back (std::abs (reference.at (reference.coarse, 32, x, n, j)));
                coarsePeak = juce::jmax (coarsePeak, coarse.back());
            }

            for (size_t i = 0; i < coarse.size(); ++i)
                if (coarse[i] >= coarsePeak * 0.89)
                    for (int fine = -7; fine <= 7; ++fine)
                        result = juce::jmax (result, std::abs (reference.at (reference.fine, 256, x, n, first + 8 * (int) i + fine)));
        }

        return result;
    }

private:
    static constexpr int grid = 64;

    TruePeakReference() : fine (kernel (256, 12.0)), coarse (kernel (32, 7.0)) {}

    // A Kaiser-windowed sinc reaching `half` samples either side, at every 1/64 of a sample.
    static std::vector<double> kernel (int half, double beta)
    {
        std::vector<double> k ((size_t) (2 * half * grid + 1));
        for (int m = -half * grid; m <= half * grid; ++m)
        {
            const auto d = (double) m / grid, r = d / half;
            const auto sinc = m == 0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * d) / (juce::MathConstants<double>::pi * d);
            k[(size_t) (m + half * grid)] = sinc * besselI0 (beta * std::sqrt (juce::jmax (0.0, 1.0 - r * r))) / besselI0 (beta);
        }
        return k;
    }

    static double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    // The reconstruction at time j / 64 samples.
    static double at (const std::vector<double>& kernel, int half, const float* x, int n, int j)
    {
        double sum = 0.0;
        const auto from = juce::jmax (0, (j - half * grid) / grid), to = juce::jmin (n - 1, (j + half * grid) / grid + 1);

        for (int k = from; k <= to; ++k)
        {
            const auto m = j - k * grid;
            if (m >= -half * grid && m <= half * grid)
                sum += x[k] * kernel[(size_t) (m + half * grid)];
        }

        return sum;
    }

    std::vector<double> fine, coarse;
};
