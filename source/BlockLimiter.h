#pragma once

#include "Lanes.h"
#include "WindowPeak.h"

#include <algorithm>
#include <vector>

// The two look-ahead stages run block-wise: every step of the per-sample chain (encode, window
// peak and target gains, delayed read and decode, stage two, output) is one pass over the
// whole block, vectorised, with exactly the arithmetic of the per-sample chain.
//
// The attack and release times are fixed at 0 ms, so both coefficients are exactly 0 and each
// stage's gain is its target on every sample, which leaves no recurrence between samples.
class BlockLimiter
{
public:
    // A circular delay line of two channels, as the processor keeps it.
    struct DelayLine
    {
        float* const* channels;
        int length, writePos;
    };

    // One block of the host's buffer, with its gains: one value for the whole block when the
    // gains are steady, otherwise inputGains() and outputGains() of every sample.
    struct Block
    {
        float* left;
        float* right; // null for mono
        int numSamples;
        bool steadyGains;
        float inputGain, outputGain;
    };

    // The lines are lineLength long, so a block of up to lineLength - window samples can be
    // written whole before any of it is read back.
    void prepare (int window, int delay, int lineLength, float ceilingLinear, bool allowAvx2)
    {
        stageDelay = delay;
        ceiling = ceilingLinear;
        blockCapacity = std::max (1, lineLength - window);
        const auto room = (size_t) (blockCapacity + WindowPeak::padding);

        for (auto* gains : { &inputGainScratch, &outputGainScratch })
            gains->assign (room, 1.0f);
        for (auto& targets : stageTargets)
            for (auto& channel : targets)
                channel.assign (room, 1.0f);

        for (auto* stageWindow : { &stage1Window, &stage2Window })
            stageWindow->prepare (window, blockCapacity, ceiling);

        useAvx2 = allowAvx2 && hasAvx2();
    }

    void clear() noexcept
    {
        stage1Window.clear();
        stage2Window.clear();
    }

    int capacity() const noexcept { return blockCapacity; }
    float* inputGains() noexcept { return inputGainScratch.data(); }
    float* outputGains() noexcept { return outputGainScratch.data(); }

    // Each stage's gains for every sample of the last block.
    const float* stage1Targets (int channel) const noexcept { return stageTargets[0][channel].data(); }
    const float* stage2Targets (int channel) const noexcept { return stageTargets[1][channel].data(); }

    // Limits a block of at most capacity() samples in place and moves both write positions.
    void process (const Block& block, DelayLine& stage1, DelayLine& stage2) noexcept
    {
        if (useAvx2)
            processAvx2 (block, stage1, stage2);
        else
            processBaseline (block, stage1, stage2);
    }

    static bool hasAvx2() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2");
    }

    // Chosen in prepare(); readable so that tests can check which path ran.
    bool useAvx2 = false;

private:
    __attribute__ ((flatten)) void processBaseline (const Block& block, DelayLine& stage1, DelayLine& stage2) noexcept
    {
        if (block.steadyGains)
            run<Lanes<4>, true> (block, stage1, stage2);
        else
            run<Lanes<4>, false> (block, stage1, stage2);
    }

    // AVX2 only, not FMA: a fused multiply-add would round differently.
    __attribute__ ((target ("avx2"), flatten)) void processAvx2 (const Block& block, DelayLine& stage1, DelayLine& stage2) noexcept
    {
        if (block.steadyGains)
            run<Lanes<8>, true> (block, stage1, stage2);
        else
            run<Lanes<8>, false> (block, stage1, stage2);
    }

    // Calls pass (from, count, a, b) for the runs of [0, numSamples) in which neither position
    // a + i in line A nor b + i in line B passes the end of its line.
    template <typename Pass>
    static void forEachRun (int numSamples, int a, const DelayLine& lineA, int b, const DelayLine& lineB, Pass&& pass)
    {
        for (int from = 0; from < numSamples;)
        {
            const auto count = std::min ({ numSamples - from, lineA.length - a, lineB.length - b });
            pass (from, count, a, b);
            from += count;
            a = a + count == lineA.length ? 0 : a + count;
            b = b + count == lineB.length ? 0 : b + count;
        }
    }

    // Calls step (lanes, i) over [from, to): whole vectors of L, then single samples.
    template <class L, typename Step>
    static void forEachVector (int from, int to, Step&& step)
    {
        auto i = from;
        for (; i + L::width <= to; i += L::width)
            step (L {}, i);
        for (; i < to; ++i)
            step (Lanes<1> {}, i);
    }

    template <class L, bool steady>
    void run (const Block& block, DelayLine& stage1, DelayLine& stage2) noexcept
    {
        const auto n = block.numSamples;
        const auto* gainsIn = inputGainScratch.data();
        const auto* gainsOut = outputGainScratch.data();

        const auto inputGain = [&] (auto lanes, int i)
        {
            using V = decltype (lanes);
            return steady ? V::splat (block.inputGain) : V::load (gainsIn + i);
        };
        const auto outputGain = [&] (auto lanes, int i)
        {
            using V = decltype (lanes);
            return steady ? V::splat (block.outputGain) : V::load (gainsOut + i);
        };
        const auto readPos = [this] (const DelayLine& line)
        {
            return line.writePos - stageDelay < 0 ? line.writePos - stageDelay + line.length : line.writePos - stageDelay;
        };

        // Encode: the input gain applied while left/right become mid/side.
        forEachRun (n, stage1.writePos, stage1, stage1.writePos, stage1, [&] (int from, int count, int pos, int)
        {
            forEachVector<L> (from, from + count, [&] (auto lanes, int i)
            {
                using V = decltype (lanes);
                const auto l = V::load (block.left + i);
                const auto r = block.right != nullptr ? V::load (block.right + i) : V::splat (0.0f);
                const auto gIn = inputGain (lanes, i);
                const auto mid = ((l + r) * 0.5f) * gIn;
                const auto side = ((l - r) * 0.5f) * gIn;
                V::store (stage1.channels[0] + pos + i - from, mid);
                V::store (stage1.channels[1] + pos + i - from, side);
                V::store (stage1Window.blockMagnitudes (0) + i, WindowPeak::magnitudeOf<V> (mid, V::splat (ceiling)));
                V::store (stage1Window.blockMagnitudes (1) + i, WindowPeak::magnitudeOf<V> (side, V::splat (ceiling)));
            });
        });

        // Stage one's gains: the targets of its window peaks.
        auto& targets1 = stageTargets[0];
        stage1Window.targets<L> (0, n, targets1[0].data());
        stage1Window.targets<L> (1, n, targets1[1].data());
        stage1Window.advance (n);

        // Stage one's delayed read, the output gain, and the decode into stage two.
        forEachRun (n, readPos (stage1), stage1, stage2.writePos, stage2, [&] (int from, int count, int readAt, int writeAt)
        {
            forEachVector<L> (from, from + count, [&] (auto lanes, int i)
            {
                using V = decltype (lanes);
                const auto gOut = outputGain (lanes, i);
                const auto m = (V::load (targets1[0].data() + i) * V::load (stage1.channels[0] + readAt + i - from)) * gOut;
                const auto s = (V::load (targets1[1].data() + i) * V::load (stage1.channels[1] + readAt + i - from)) * gOut;
                const auto left = m + s;
                const auto right = m - s;
                V::store (stage2.channels[0] + writeAt + i - from, left);
                V::store (stage2.channels[1] + writeAt + i - from, right);
                V::store (stage2Window.blockMagnitudes (0) + i, WindowPeak::magnitudeOf<V> (left, V::splat (ceiling)));
                V::store (stage2Window.blockMagnitudes (1) + i, WindowPeak::magnitudeOf<V> (right, V::splat (ceiling)));
            });
        });

        auto& targets2 = stageTargets[1];
        stage2Window.targets<L> (0, n, targets2[0].data());
        stage2Window.targets<L> (1, n, targets2[1].data());
        stage2Window.advance (n);

        // Stage two's delayed read and the output gain, back into the host's buffer.
        forEachRun (n, readPos (stage2), stage2, readPos (stage2), stage2, [&] (int from, int count, int readAt, int)
        {
            forEachVector<L> (from, from + count, [&] (auto lanes, int i)
            {
                using V = decltype (lanes);
                const auto gOut = outputGain (lanes, i);
                V::store (block.left + i, (V::load (stage2.channels[0] + readAt + i - from) * V::load (targets2[0].data() + i)) * gOut);
                if (block.right != nullptr)
                    V::store (block.right + i, (V::load (stage2.channels[1] + readAt + i - from) * V::load (targets2[1].data() + i)) * gOut);
            });
        });

        for (auto* line : { &stage1, &stage2 })
            line->writePos = line->writePos + n >= line->length ? line->writePos + n - line->length : line->writePos + n;
    }

    WindowPeak stage1Window, stage2Window;
    std::vector<float> inputGainScratch, outputGainScratch, stageTargets[2][2];
    int stageDelay = 0, blockCapacity = 1;
    float ceiling = 1.0f;
};
