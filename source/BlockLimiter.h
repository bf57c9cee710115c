#pragma once

#include "Lanes.h"
#include "SmoothedGains.h"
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

    // One block of the host's buffer.
    struct Block
    {
        float* left;
        float* right; // null for mono
        int numSamples;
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

        for (auto* stageWindow : { &stage1Window, &stage2Window })
            stageWindow->prepare (window, blockCapacity, ceiling);

        useAvx2 = allowAvx2 && cpuHasAvx2();
    }

    void clear() noexcept
    {
        stage1Window.clear();
        stage2Window.clear();
    }

    int capacity() const noexcept { return blockCapacity; }

    // Each stage's gains for every sample of the last block.
    const float* stage1Targets (int channel) const noexcept { return stage1Window.targetGains (channel); }
    const float* stage2Targets (int channel) const noexcept { return stage2Window.targetGains (channel); }

    // Limits a block of at most capacity() samples in place and moves both write positions,
    // reading both knobs once for every sample.
    template <typename Knob>
    void process (const Block& block, KnobGains<Knob>& knobs, DelayLine& stage1, DelayLine& stage2) noexcept
    {
       #if BRIMSTACK_X86
        if (useAvx2)
            return processAvx2 (block, knobs, stage1, stage2);
       #endif
        processBaseline (block, knobs, stage1, stage2);
    }

    // Chosen in prepare(); readable so that tests can check which path ran.
    bool useAvx2 = false;

private:
    template <typename Knob>
    __attribute__ ((flatten)) void processBaseline (const Block& block, KnobGains<Knob>& knobs, DelayLine& stage1, DelayLine& stage2) noexcept
    {
        limit<Lanes<4>> (block, knobs, stage1, stage2);
    }

   #if BRIMSTACK_X86
    // AVX2 only, not FMA: a fused multiply-add would round differently.
    template <typename Knob>
    __attribute__ ((target ("avx2"), flatten)) void processAvx2 (const Block& block, KnobGains<Knob>& knobs, DelayLine& stage1, DelayLine& stage2) noexcept
    {
        limit<Lanes<8>> (block, knobs, stage1, stage2);
    }
   #endif

    template <class L, typename Knob>
    void limit (const Block& block, KnobGains<Knob>& knobs, DelayLine& stage1, DelayLine& stage2) noexcept
    {
        const auto n = block.numSamples;
        auto moved = 0;

        // While both gains rest, the encode pass reads the knobs itself, in the time its divisions
        // leave, and a block in which they stay put needs nothing more of them. Should one move,
        // the block is limited again from its start with the gains of every sample: the samples
        // before the move get the same gains as before, so the lines get the same values again.
        if (knobs.resting())
        {
            moved = run<L, true> (block, knobs, stage1, stage2);

            if (moved == n)
                return;
        }
        else
        {
            knobs.read (inputGainScratch.data(), outputGainScratch.data(), n);
        }

        knobs.follow (moved, inputGainScratch.data(), outputGainScratch.data(), n);
        run<L, false> (block, knobs, stage1, stage2);
    }

    // A window's passes are a function of their own: inlined among the block's other passes,
    // they would compete with them for registers and spill.
    template <class L>
    static void windowTargets (WindowPeak& window, int n) noexcept
    {
       #if BRIMSTACK_X86
        if constexpr (L::width == 8)
            return windowTargetsAvx2 (window, n);
       #endif
        windowTargetsBaseline (window, n);
    }

    __attribute__ ((noinline, flatten)) static void windowTargetsBaseline (WindowPeak& window, int n) noexcept
    {
        window.computeTargets<Lanes<4>> (n);
    }

   #if BRIMSTACK_X86
    __attribute__ ((noinline, flatten, target ("avx2"))) static void windowTargetsAvx2 (WindowPeak& window, int n) noexcept
    {
        window.computeTargets<Lanes<8>> (n);
    }
   #endif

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

    // A value for whole vectors of L and for single samples. Broadcast once before the loops:
    // GCC builds an 8-lane broadcast lane by lane and would otherwise do so on every vector.
    template <class L>
    struct Broadcast
    {
        explicit Broadcast (float x) noexcept : single (x), lanes (L::splat (x)) {}

        typename L::Vec operator() (L) const noexcept { return lanes; }
        float operator() (Lanes<1>) const noexcept { return single; }

        float single;
        typename L::Vec lanes;
    };

    // Calls step (lanes, i) over [from, to): whole vectors of L, then single samples.
    template <class L, typename Step>
    static void forEachVector (int from, int to, Step&& step)
    {
        auto i = from;
        for (const auto lastVector = to - L::width; i <= lastVector; i += L::width)
            step (L {}, i);
        for (; i < to; ++i)
            step (Lanes<1> {}, i);
    }

    // Runs every pass and returns n. With steady gains, the encode pass reads the knobs; if one
    // moved, returns the sample at which it did once that pass is done, and runs no other.
    template <class L, bool steady, typename Knob>
    int run (const Block& block, KnobGains<Knob>& knobs, DelayLine& stage1, DelayLine& stage2) noexcept
    {
        // All that the passes use, held in locals: a vector store may alias any float or pointer
        // in memory, which would then have to be read again after every store.
        const auto n = block.numSamples;
        float* const left = block.left;
        float* const right = block.right;
        const Broadcast<L> steadyIn (knobs.input.value), steadyOut (knobs.output.value), ceilingLanes (ceiling), silence (0.0f);
        float* const gainsIn = inputGainScratch.data();
        float* const gainsOut = outputGainScratch.data();
        const auto rest = knobs.rest();
        float* const line1[] { stage1.channels[0], stage1.channels[1] };
        float* const line2[] { stage2.channels[0], stage2.channels[1] };
        float* const sampleGains1[] { stage1Window.blockGains (0), stage1Window.blockGains (1) };
        float* const sampleGains2[] { stage2Window.blockGains (0), stage2Window.blockGains (1) };
        const float* const targets1[] { stage1Window.targetGains (0), stage1Window.targetGains (1) };
        const float* const targets2[] { stage2Window.targetGains (0), stage2Window.targetGains (1) };

        const auto inputGain = [&] (auto lanes, int i)
        {
            using V = decltype (lanes);
            return steady ? steadyIn (lanes) : V::load (gainsIn + i);
        };
        const auto outputGain = [&] (auto lanes, int i)
        {
            using V = decltype (lanes);
            return steady ? steadyOut (lanes) : V::load (gainsOut + i);
        };
        const auto readPos = [this] (const DelayLine& line)
        {
            return line.writePos - stageDelay < 0 ? line.writePos - stageDelay + line.length : line.writePos - stageDelay;
        };

        if constexpr (steady)
            kept.start (gainsIn, gainsOut, n, rest.inputBits, rest.outputBits);

        // Encode: the input gain applied while left/right become mid/side. With steady gains, both
        // knobs are read here for every sample.
        forEachRun (n, stage1.writePos, stage1, stage1.writePos, stage1, [&] (int from, int count, int pos, int)
        {
            forEachVector<L> (from, from + count, [&] (auto lanes, int i)
            {
                using V = decltype (lanes);

                if constexpr (steady)
                {
                    #pragma GCC unroll 8
                    for (int k = 0; k < V::width; ++k)
                        rest.read (i + k, kept);
                }

                const auto l = V::load (left + i);
                const auto r = right != nullptr ? V::load (right + i) : silence (lanes);
                const auto gIn = inputGain (lanes, i);
                const auto mid = ((l + r) * 0.5f) * gIn;
                const auto side = ((l - r) * 0.5f) * gIn;
                V::store (line1[0] + pos + i - from, mid);
                V::store (line1[1] + pos + i - from, side);
                V::store (sampleGains1[0] + i, WindowPeak::gainOf<V> (mid, ceilingLanes (lanes)));
                V::store (sampleGains1[1] + i, WindowPeak::gainOf<V> (side, ceilingLanes (lanes)));
            });
        });

        if constexpr (steady)
        {
            kept.finish();

            if (kept.firstMoved() < n)
                return kept.firstMoved();
        }

        // Stage one's gains: the targets of its window peaks.
        windowTargets<L> (stage1Window, n);

        // Stage one's delayed read, the output gain, and the decode into stage two.
        forEachRun (n, readPos (stage1), stage1, stage2.writePos, stage2, [&] (int from, int count, int readAt, int writeAt)
        {
            forEachVector<L> (from, from + count, [&] (auto lanes, int i)
            {
                using V = decltype (lanes);
                const auto gOut = outputGain (lanes, i);
                const auto m = (V::load (targets1[0] + i) * V::load (line1[0] + readAt + i - from)) * gOut;
                const auto s = (V::load (targets1[1] + i) * V::load (line1[1] + readAt + i - from)) * gOut;
                const auto decodedLeft = m + s;
                const auto decodedRight = m - s;
                V::store (line2[0] + writeAt + i - from, decodedLeft);
                V::store (line2[1] + writeAt + i - from, decodedRight);
                V::store (sampleGains2[0] + i, WindowPeak::gainOf<V> (decodedLeft, ceilingLanes (lanes)));
                V::store (sampleGains2[1] + i, WindowPeak::gainOf<V> (decodedRight, ceilingLanes (lanes)));
            });
        });

        // Stage two's gains.
        windowTargets<L> (stage2Window, n);

        // Stage two's delayed read and the output gain, back into the host's buffer.
        const auto read2 = readPos (stage2);
        forEachRun (n, read2, stage2, read2, stage2, [&] (int from, int count, int readAt, int)
        {
            forEachVector<L> (from, from + count, [&] (auto lanes, int i)
            {
                using V = decltype (lanes);
                const auto gOut = outputGain (lanes, i);
                V::store (left + i, (V::load (line2[0] + readAt + i - from) * V::load (targets2[0] + i)) * gOut);
                if (right != nullptr)
                    V::store (right + i, (V::load (line2[1] + readAt + i - from) * V::load (targets2[1] + i)) * gOut);
            });
        });

        for (auto* line : { &stage1, &stage2 })
            line->writePos = line->writePos + n >= line->length ? line->writePos + n - line->length : line->writePos + n;

        return n;
    }

    WindowPeak stage1Window, stage2Window;
    // What the encode pass keeps of the knobs' reads once one moved.
    KeptReads kept;
    std::vector<float> inputGainScratch, outputGainScratch;
    int stageDelay = 0, blockCapacity = 1;
    float ceiling = 1.0f;
};
