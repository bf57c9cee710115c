#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// The limiter written the plain way: one sample at a time, 10^(dB/20) on every sample, and a
// full scan of the look-ahead window for every sample. Slow on purpose; the engine must produce
// exactly its output.
class ReferenceLimiter
{
public:
    ReferenceLimiter (double sampleRate, int blockSize, float inputDb, float outputDb)
    {
        const auto timeBase = sampleRate * 16.0;
        window = (int) (timeBase * (double) 0.1f / 1000.0);
        readOffset = window > 64 ? 64 : (window > 0 ? window - 1 : 0);
        length = window + blockSize + 64;

        for (auto* line : { &stage1, &stage2 })
            line->assign (2, std::vector<float> ((size_t) length, 0.0f));

        smoothedIn = std::pow (10.0f, inputDb / 20.0f);
        smoothedOut = std::pow (10.0f, outputDb / 20.0f);
        smoothing = 1.0f - std::exp (-1.0f / ((float) timeBase * 0.02f));
    }

    // left/right in place; right may be null for mono.
    void process (float* left, float* right, int numSamples, float inputDb, float outputDb)
    {
        juce::ScopedNoDenormals noDenormals;

        for (int i = 0; i < numSamples; ++i)
        {
            smoothedIn += smoothing * (std::pow (10.0f, inputDb / 20.0f) - smoothedIn);
            smoothedOut += smoothing * (std::pow (10.0f, outputDb / 20.0f) - smoothedOut);
            const auto gIn = smoothedIn, gOut = smoothedOut;

            const auto l = left[i];
            const auto r = right != nullptr ? right[i] : 0.0f;
            stage1[0][(size_t) pos1] = ((l + r) * 0.5f) * gIn;
            stage1[1][(size_t) pos1] = ((l - r) * 0.5f) * gIn;
            const auto p1 = limit (stage1, pos1, gains1);

            const auto m = (gains1[0] * stage1[0][(size_t) p1]) * gOut;
            const auto s = (gains1[1] * stage1[1][(size_t) p1]) * gOut;
            stage2[0][(size_t) pos2] = m + s;
            stage2[1][(size_t) pos2] = m - s;
            const auto p2 = limit (stage2, pos2, gains2);

            left[i] = (stage2[0][(size_t) p2] * gains2[0]) * gOut;
            if (right != nullptr)
                right[i] = (stage2[1][(size_t) p2] * gains2[1]) * gOut;

            pos1 = (pos1 + 1) % length;
            pos2 = (pos2 + 1) % length;
        }
    }

    float stage1Gain (int channel) const { return gains1[channel]; }

    // How far the smoothed gains move towards the knobs on each sample.
    void setSmoothing (float coeff) { smoothing = coeff; }

private:
    int limit (const std::vector<std::vector<float>>& line, int writePos, float (&gains)[2]) const
    {
        const auto start = (writePos - window + length) % length;

        for (int c = 0; c < 2; ++c)
        {
            float peak = 0.0f;

            // The window, as the run up to the line's end and the run from its start.
            const auto firstRun = std::min (window, length - start);
            for (auto [from, count] : { std::pair { start, firstRun }, std::pair { 0, window - firstRun } })
            {
                for (int k = from; k < from + count; ++k)
                {
                    const auto magnitude = std::abs (line[(size_t) c][(size_t) k]);
                    if (magnitude > peak)
                        peak = magnitude;
                }
            }

            const auto target = peak > 1.0f ? 1.0f / peak : 1.0f;
            const auto coeff = 0.0f;
            gains[c] = target + coeff * (gains[c] - target);
        }

        return (start + readOffset) % length;
    }

    int window = 0, readOffset = 0, length = 0, pos1 = 0, pos2 = 0;
    std::vector<std::vector<float>> stage1, stage2;
    float gains1[2] { 1.0f, 1.0f }, gains2[2] { 1.0f, 1.0f };
    float smoothedIn = 1.0f, smoothedOut = 1.0f, smoothing = 0.0f;
};
