// The engine's block-wise passes alone over stereo noise, both knobs at rest: BLOCKS blocks of
// BLOCK frames at RATE, or with a fifth argument the same noise without the engine, so that
// benchmarks/instructions-per-frame.sh can count the engine's instructions under an emulator.
//   EngineInstructions BLOCKS BLOCK RATE [without-engine]
#include "BlockLimiter.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main (int argc, char** argv)
{
    const int blocks = std::atoi (argv[1]), block = std::atoi (argv[2]), rate = std::atoi (argv[3]);
    // The processor's look-ahead window and delay at the rate.
    const int window = (int) (rate * 16.0 * (double) 0.1f / 1000.0);
    const int delay = window - std::max (0, std::min (64, window - 1));
    const int lineLength = window + block + 64;
    std::vector<float> lines[4];
    for (auto& l : lines) l.assign ((size_t) lineLength, 0.0f);
    float* stage1Channels[] { lines[0].data(), lines[1].data() };
    float* stage2Channels[] { lines[2].data(), lines[3].data() };
    BlockLimiter::DelayLine stage1 { stage1Channels, lineLength, 0 }, stage2 { stage2Channels, lineLength, 0 };
    BlockLimiter limiter;
    limiter.prepare (window, delay, lineLength, 1.0f, false);

    std::atomic<float> inputDb { 12.0f }, outputDb { -3.0f };
    GainTarget inputTarget, outputTarget;
    float inputValue = inputTarget.update (12.0f), outputValue = outputTarget.update (-3.0f);
    SmoothedGain input { inputTarget, inputValue }, output { outputTarget, outputValue };
    KnobGains<std::atomic<float>> knobs { inputDb, outputDb, input, output, 1.0f - std::exp (-1.0f / ((float) rate * 16.0f * 0.02f)) };

    std::minstd_rand random (1);
    std::uniform_real_distribution<float> noise (-2.0f, 2.0f);
    std::vector<float> left ((size_t) block), right ((size_t) block);
    float sum = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i) { left[(size_t) i] = noise (random); right[(size_t) i] = noise (random); }
        if (argc < 5)
            limiter.process ({ left.data(), right.data(), block }, knobs, stage1, stage2);
        sum += left[0];
    }
    std::printf ("%g\n", sum);
}
