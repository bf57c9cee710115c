// The limiter engine in-process: what preparation derives, how blocks are limited, and that the
// fast engine gives exactly the samples of the plain reference implementation.
#include "Avx2Paths.h"
#include "Engine.h"
#include "ReferenceLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace
{
    const double commonRates[] { 22050.0, 32000.0, 40000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    float peakOf (const juce::AudioBuffer<float>& buffer, int channel)
    {
        return buffer.getMagnitude (channel, 0, buffer.getNumSamples());
    }

    bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

    // Index of the first sample that differs bit for bit, or -1.
    int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
    {
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (! sameBits (a.getSample (channel, i), b.getSample (channel, i)))
                return i;
        return -1;
    }

    struct Knobs
    {
        float inputDb, outputDb;
    };

    // Noise with what else a host may send, each kind on its own: NaN, infinities, denormals
    // and negative zero, far enough apart that no two meet within a window.
    juce::AudioBuffer<float> hostileNoise (int channels, int samples, unsigned seed)
    {
        auto buffer = Signals::noise (channels, samples, 2.5f, seed);
        const float specials[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1e-39f, -0.0f };
        int kind = 0;

        for (int at = 1500; at + 300 < samples; at += 1500, ++kind)
            for (int i = at; i < at + (kind % 5 < 3 ? 1 : 300); ++i) // single non-finite samples, runs of the others
                buffer.setSample (kind % channels, i, specials[kind % 5]);

        return buffer;
    }

    // Feeds input through the processor on every instruction path and through the reference, in
    // the given blocks with the knobs that knobsAt gives for each block; returns where the first
    // output sample or stage-one gain (as the meter sees it after a block) differs, or "".
    template <typename KnobsAt>
    std::string firstMismatch (double rate, const juce::AudioBuffer<float>& input, const std::vector<int>& blocks, KnobsAt knobsAt)
    {
        const auto channels = input.getNumChannels();
        const auto initial = knobsAt (0);
        ReferenceLimiter reference (rate, 512, initial.inputDb, initial.outputDb);
        std::vector<std::unique_ptr<Engine>> engines;

        for (auto avx2 : avx2Paths())
        {
            engines.push_back (std::make_unique<Engine> (rate, 512, initial.inputDb, initial.outputDb));
            engines.back()->processor.allowAvx2 = avx2;
            engines.back()->processor.prepareToPlay (rate, 512);
            if (engines.back()->processor.blockLimiter.useAvx2 != avx2)
                return "the AVX2 path could not be chosen";
        }

        const auto longest = *std::max_element (blocks.begin(), blocks.end());
        juce::AudioBuffer<float> expected (channels, longest), actual (channels, longest);
        juce::MidiBuffer midi;
        int start = 0;

        for (size_t b = 0; b < blocks.size(); start += blocks[b++])
        {
            const auto n = blocks[b];
            const auto knobs = knobsAt (b);
            for (int c = 0; c < channels; ++c)
                expected.copyFrom (c, 0, input, c, start, n);
            reference.process (expected.getWritePointer (0), channels > 1 ? expected.getWritePointer (1) : nullptr, n, knobs.inputDb, knobs.outputDb);

            for (auto& engine : engines)
            {
                const auto path = juce::String (engine->processor.allowAvx2 ? "AVX2" : "SSE2");
                engine->setGains (knobs.inputDb, knobs.outputDb);
                for (int c = 0; c < channels; ++c)
                    actual.copyFrom (c, 0, input, c, start, n);
                juce::AudioBuffer<float> view (actual.getArrayOfWritePointers(), channels, 0, n);
                engine->processor.processBlock (view, midi);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        if (! sameBits (actual.getSample (c, i), expected.getSample (c, i)))
                            return (path + ": channel " + juce::String (c) + ", sample " + juce::String (start + i)).toStdString();

                for (int c = 0; c < 2; ++c)
                    if (! sameBits (engine->processor.stage1Gains[(size_t) c].load(), reference.stage1Gain (c)))
                        return (path + ": stage-one gain " + juce::String (c) + " after sample " + juce::String (start + n - 1)).toStdString();
            }
        }

        return {};
    }
}

TEST (EnginePreparation, DerivesWindowBuffersAndCoefficientsFromTheRate)
{
    // Each stage delays by N - 64 samples, and by one sample where the window is 64 or shorter.
    struct Case { double rate; int window; int stageDelay; float smoothing; };
    const Case cases[] {
        { 22050.0,  35,   1, 1.417e-4f }, { 32000.0,  51,   1, 9.763e-5f }, { 40000.0,  64,   1, 7.813e-5f },
        { 44100.0,  70,   6, 7.087e-5f }, { 48000.0,  76,  12, 6.509e-5f }, { 88200.0, 141,  77, 3.541e-5f },
        { 96000.0, 153,  89, 3.254e-5f }, { 176400.0, 282, 218, 1.770e-5f }, { 192000.0, 307, 243, 1.627e-5f },
    };

    for (const auto& c : cases)
    {
        for (int block : { 1, 512, 4096 })
        {
            Engine engine (c.rate, block);
            const auto& p = engine.processor;
            const auto at = juce::String (c.rate) + " Hz, block " + juce::String (block);

            EXPECT_EQ (p.hostSampleRate, c.rate) << at;
            EXPECT_EQ (p.timeBaseRate, c.rate * 16.0) << at;
            EXPECT_EQ (p.lookaheadSamples, c.window) << at;
            EXPECT_EQ (p.stageDelay, c.stageDelay) << at;
            EXPECT_EQ (p.stage1BufferSize, c.window + block + 64) << at;
            EXPECT_EQ (p.stage2BufferSize, p.stage1BufferSize) << at;
            EXPECT_EQ (p.stage1Buffer.getNumChannels(), 2) << at;
            EXPECT_EQ (p.stage1Buffer.getNumSamples(), p.stage1BufferSize) << at;
            EXPECT_EQ (p.stage2Buffer.getNumChannels(), 2) << at;
            EXPECT_EQ (p.stage2Buffer.getNumSamples(), p.stage2BufferSize) << at;
            EXPECT_EQ (p.attackCoeff, 0.0f) << at;
            EXPECT_EQ (p.releaseCoeff, 0.0f) << at;
            EXPECT_EQ (p.ceilingLinear, 1.0f) << at;
            EXPECT_NEAR (p.smoothingCoeff, c.smoothing, c.smoothing * 1e-3f) << at;
            EXPECT_EQ (p.getTailLengthSeconds(), 0.0) << at;
            EXPECT_EQ (p.getLatencySamples(), 0) << at;
        }
    }
}

TEST (EnginePreparation, RepreparingResetsEverythingButKeepsTheMemory)
{
    Engine engine (48000.0, 512);
    auto& p = engine.processor;
    auto loud = Signals::noise (2, 3000, 4.0f, 1);
    engine.process (loud);
    engine.setGains (6.0f, -3.0f);

    const auto* line1 = p.stage1Buffer.getReadPointer (0);
    const auto* line2 = p.stage2Buffer.getReadPointer (0);
    p.prepareToPlay (48000.0, 512);

    EXPECT_EQ (p.stage1Buffer.getReadPointer (0), line1) << "stage-one memory was obtained anew";
    EXPECT_EQ (p.stage2Buffer.getReadPointer (0), line2) << "stage-two memory was obtained anew";
    EXPECT_EQ (p.stage1WritePos, 0);
    EXPECT_EQ (p.stage2WritePos, 0);
    EXPECT_EQ (p.stage1Gains[0].load(), 1.0f);
    EXPECT_EQ (p.stage1Gains[1].load(), 1.0f);
    EXPECT_EQ (p.stage2Gains[0], 1.0f);
    EXPECT_EQ (p.stage2Gains[1], 1.0f);
    EXPECT_EQ (p.smoothedInputGain, std::pow (10.0f, 6.0f / 20.0f));
    EXPECT_EQ (p.smoothedOutputGain, std::pow (10.0f, -3.0f / 20.0f));

    for (const auto* line : { &p.stage1Buffer, &p.stage2Buffer })
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (line->getMagnitude (c, 0, line->getNumSamples()), 0.0f) << "channel " << c << " not silenced";

    p.prepareToPlay (96000.0, 64);
    EXPECT_EQ (p.stage1Buffer.getNumSamples(), 153 + 64 + 64);
    EXPECT_EQ (p.stage2Buffer.getNumSamples(), 153 + 64 + 64);
}

TEST (EnginePreparation, ReleaseSilencesTheDelayLinesOnly)
{
    Engine engine (44100.0, 256);
    auto& p = engine.processor;
    auto loud = Signals::noise (2, 1000, 3.0f, 2);
    engine.process (loud);

    const auto pos1 = p.stage1WritePos, pos2 = p.stage2WritePos;
    const auto g1 = p.stage1Gains[0].load(), g2 = p.stage2Gains[1];
    ASSERT_LT (g1, 1.0f) << "the noise should have been limited";

    p.releaseResources();

    EXPECT_EQ (p.stage1Buffer.getMagnitude (0, p.stage1BufferSize), 0.0f);
    EXPECT_EQ (p.stage2Buffer.getMagnitude (0, p.stage2BufferSize), 0.0f);
    EXPECT_EQ (p.stage1Buffer.getNumSamples(), p.stage1BufferSize) << "release gave the memory back";
    EXPECT_EQ (p.stage1WritePos, pos1);
    EXPECT_EQ (p.stage2WritePos, pos2);
    EXPECT_EQ (p.stage1Gains[0].load(), g1);
    EXPECT_EQ (p.stage2Gains[1], g2);

    // The silenced lines read as silence: the next quiet samples are neither limited nor echoed.
    auto quiet = Signals::noise (2, 200, 0.5f, 3);
    auto expected = quiet;
    engine.process (quiet);
    for (int i = 12; i < 200; ++i)
        EXPECT_NEAR (quiet.getSample (0, i), expected.getSample (0, i - 12), 1e-6f) << "sample " << i;
}

//==============================================================================
TEST (EngineLimiting, ASpikeOfFourLeavesTwelveSamplesLaterAtExactlyOne)
{
    Engine engine (44100.0, 512);
    auto signal = Signals::impulse (2, 80, 0, 4.0f);
    std::vector<std::array<float, 2>> gainsAfter;

    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        juce::AudioBuffer<float> one (signal.getArrayOfWritePointers(), 2, i, 1);
        juce::MidiBuffer midi;
        engine.processor.processBlock (one, midi);
        gainsAfter.push_back ({ engine.processor.stage1Gains[0].load(), engine.processor.stage1Gains[1].load() });
    }

    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        EXPECT_EQ (signal.getSample (0, i), i == 12 ? 1.0f : 0.0f) << "left sample " << i;
        EXPECT_EQ (signal.getSample (1, i), 0.0f) << "right sample " << i;
    }

    // The spike leaves stage one (delay N - 64 = 6) while both of its gains are 0.5.
    EXPECT_EQ (gainsAfter[6][0], 0.5f);
    EXPECT_EQ (gainsAfter[6][1], 0.5f);
    EXPECT_EQ (gainsAfter[0][0], 1.0f) << "stage one reacted before the spike entered its window";
    EXPECT_EQ (gainsAfter[70][0], 0.5f) << "the spike left the 70-sample window too early";
    EXPECT_EQ (gainsAfter[71][0], 1.0f) << "the gain did not return once the spike left the window";
}

TEST (EngineLimiting, DelayIsTwiceWindowMinusSixtyFourAndUnlimitedMaterialLosesTwiceTheOutputGain)
{
    struct Case { double rate; int delay; };

    for (const auto& c : { Case { 44100.0, 12 }, Case { 48000.0, 24 }, Case { 96000.0, 178 } })
    {
        Engine engine (c.rate, 512, 0.0f, -6.0f);
        auto signal = Signals::noise (2, 2000, 1.0f, 7);
        const auto input = signal;
        engine.process (signal);

        const auto factor = std::pow (10.0f, -12.0f / 20.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 2000; ++i)
            {
                const auto expected = i < c.delay ? 0.0f : input.getSample (ch, i - c.delay) * factor;
                ASSERT_NEAR (signal.getSample (ch, i), expected, 2e-6f) << c.rate << " Hz, channel " << ch << ", sample " << i;
            }
    }
}

// Below 40 625 Hz the window is 64 samples or shorter; the sample leaving each stage is then the
// newest one inside the window, one sample late, so peaks are still limited.
TEST (EngineLimiting, ShortWindowsAtLowRatesStillLimitEveryPeak)
{
    for (double rate : { 22050.0, 32000.0, 40000.0 })
    {
        for (int block : { 64, 512 })
        {
            Engine engine (rate, block);
            auto signal = Signals::impulse (2, 100, 10, 4.0f);
            engine.process (signal);

            for (int i = 0; i < 100; ++i)
                EXPECT_EQ (signal.getSample (0, i), i == 12 ? 1.0f : 0.0f) << rate << " Hz, block " << block << ", sample " << i;
        }
    }
}

TEST (EngineLimiting, NoOutputSampleExceedsTheOutputGain)
{
    for (double rate : commonRates)
    {
        for (int channels : { 1, 2 })
        {
            for (float outputDb : { 0.0f, -6.0f })
            {
                const auto at = juce::String (rate) + " Hz, " + juce::String (channels) + " ch, out " + juce::String (outputDb) + " dB";
                const auto ceiling = std::pow (10.0f, outputDb / 20.0f) * (1.0f + 1e-6f);

                Engine engine (rate, 512, 24.0f, outputDb);
                auto noise = Signals::noise (channels, 20000, 1.0f, 11);
                engine.process (noise, Signals::randomBlocks (20000, 700, 5));
                auto square = Signals::square (channels, 20000, 0.9f, 37);
                engine.process (square);

                for (int c = 0; c < channels; ++c)
                {
                    EXPECT_LE (peakOf (noise, c), ceiling) << at << ", noise channel " << c;
                    EXPECT_LE (peakOf (square, c), ceiling) << at << ", square channel " << c;
                }
            }
        }
    }
}

TEST (EngineLimiting, MonoWritesOneChannelWithEqualMidAndSideGains)
{
    Engine engine (48000.0, 256, 12.0f);
    auto signal = Signals::noise (1, 4000, 1.0f, 13);
    juce::MidiBuffer midi;

    for (int start = 0; start < 4000; start += 100)
    {
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 1, start, 100);
        engine.processor.processBlock (block, midi);
        EXPECT_EQ (engine.processor.stage1Gains[0].load(), engine.processor.stage1Gains[1].load()) << "after sample " << start + 99;
    }

    EXPECT_EQ (engine.processor.stage2Buffer.getMagnitude (1, 0, engine.processor.stage2BufferSize), 0.0f);
}

TEST (EngineLimiting, SilenceStaysSilentWithAllGainsAtOne)
{
    Engine engine (44100.0, 128, 24.0f);
    juce::AudioBuffer<float> silence (2, 1000);
    silence.clear();
    engine.process (silence);

    EXPECT_EQ (silence.getMagnitude (0, 1000), 0.0f);
    const auto& p = engine.processor;
    EXPECT_EQ (p.stage1Gains[0].load() + p.stage1Gains[1].load() + p.stage2Gains[0] + p.stage2Gains[1], 4.0f);
}

//==============================================================================
TEST (EngineBlocks, OutputDoesNotDependOnHowTheHostSlicesBlocks)
{
    for (double rate : { 32000.0, 48000.0, 192000.0 })
    {
        const auto input = Signals::noise (2, 30000, 2.0f, 17);
        auto whole = input, random = input, longer = input;

        Engine (rate, 512, 6.0f).process (whole);
        Engine (rate, 512, 6.0f).process (random, Signals::randomBlocks (30000, 512, 19));
        Engine (rate, 512, 6.0f).process (longer, { 1500 });

        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (firstDifference (whole, random, c), -1) << rate << " Hz, random blocks, channel " << c;
            EXPECT_EQ (firstDifference (whole, longer, c), -1) << rate << " Hz, blocks longer than prepared, channel " << c;
        }
    }
}

TEST (EngineBlocks, AnEmptyBlockChangesNothing)
{
    Engine engine (48000.0, 512, 3.0f);
    auto signal = Signals::noise (2, 700, 3.0f, 23);
    engine.process (signal);
    engine.setGains (20.0f, -20.0f);

    auto& p = engine.processor;
    const auto before = std::make_tuple (p.stage1WritePos, p.stage2WritePos, p.smoothedInputGain, p.smoothedOutputGain,
                                         p.stage1Gains[0].load(), p.stage2Gains[0]);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);

    EXPECT_EQ (before, std::make_tuple (p.stage1WritePos, p.stage2WritePos, p.smoothedInputGain, p.smoothedOutputGain,
                                        p.stage1Gains[0].load(), p.stage2Gains[0]));
}

TEST (EngineSmoothing, CoversSixtyThreePercentInOneTimeConstant)
{
    struct Case { const char* id; float fromDb, toDb; float BrimstackAudioProcessor::* smoothed; };

    for (double rate : { 44100.0, 96000.0 })
    {
        for (const auto& c : { Case { "inputGain", 0.0f, 12.0f, &BrimstackAudioProcessor::smoothedInputGain },
                              Case { "outputGain", 0.0f, -12.0f, &BrimstackAudioProcessor::smoothedOutputGain } })
        {
            // A knob moved once sound has run glides; before it, it would not.
            Engine engine (rate, 512);
            juce::AudioBuffer<float> firstSample (2, 1);
            firstSample.clear();
            firstSample.setSample (0, 0, 0.25f);
            engine.process (firstSample);
            engine.set (c.id, c.toDb);
            const auto samples = (int) std::lround (0.02 * rate * 16.0);
            juce::AudioBuffer<float> silence (2, samples);
            silence.clear();
            engine.process (silence);

            const auto from = std::pow (10.0f, c.fromDb / 20.0f), to = std::pow (10.0f, c.toDb / 20.0f);
            const auto smoothed = engine.processor.*c.smoothed;
            EXPECT_NEAR ((smoothed - from) / (to - from), 1.0f - std::exp (-1.0f), 1e-3f) << c.id << " at " << rate << " Hz";
        }
    }
}

TEST (EngineSmoothing, KnobsMovedBeforeTheFirstSoundAreHeardThereWithoutAGlide)
{
    // Hosts that run silence before they restore a session (Ardour): nothing can be heard of the
    // gains until sound arrives, so they start where the knobs stand then. A glide from 0 to
    // +12 dB in single precision stalls 0.004 dB short of the knob; this must not.
    struct Case { const char* what; std::vector<int> silentBlocks; };
    const Case cases[] { { "no silence", {} }, { "one silent block", { 512 } }, { "silence in odd blocks", { 100, 1, 411, 512 } } };

    for (const auto& c : cases)
    {
        Engine engine (48000.0, 512);
        for (const auto length : c.silentBlocks)
        {
            juce::AudioBuffer<float> silence (2, length);
            silence.clear();
            engine.process (silence);
        }
        engine.set ("inputGain", 12.0f);
        engine.set ("outputGain", -3.0f);

        auto sound = Signals::noise (2, 512, 0.01f, 5);
        engine.process (sound);
        EXPECT_EQ (engine.processor.smoothedInputGain, decibelsToGain (12.0f)) << c.what;
        EXPECT_EQ (engine.processor.smoothedOutputGain, decibelsToGain (-3.0f)) << c.what;

        // Once sound has run, a move glides.
        engine.set ("inputGain", 0.0f);
        engine.process (sound);
        EXPECT_GT (engine.processor.smoothedInputGain, 1.0f) << c.what << ": a move after the sound began";
    }
}

// The fast engine against the plain reference, sample for sample and bit for bit, with the
// knobs moving, NaN and infinite samples, at every common rate, stereo and mono, on every
// instruction path this CPU runs, in host blocks of 1 to 4096 samples (prepared for 512).
TEST (EngineReference, MatchesThePlainImplementationBitForBit)
{
    for (double rate : commonRates)
    {
        for (int channels : { 2, 1 })
        {
            const auto input = hostileNoise (channels, 20000, 29);
            const auto blocks = Signals::randomBlocks (input.getNumSamples(), 4096, 31);

            // The knobs move every few blocks; the engine sees the value from the block's start on.
            const auto mismatch = firstMismatch (rate, input, blocks, [] (size_t block)
            {
                return Knobs { (float) ((block / 4) % 5) * 4.0f, -(float) ((block / 6) % 4) * 2.5f };
            });

            EXPECT_EQ (mismatch, "") << rate << " Hz, " << channels << " ch";
        }
    }
}

// Live hosts hand over 32 or 64 frames; at 96 and 192 kHz a block that short is shorter than
// the look-ahead window (153 and 307 samples), which then reaches back over several blocks.
TEST (EngineReference, MatchesThePlainImplementationInBlocksShorterThanTheWindow)
{
    for (double rate : { 96000.0, 192000.0 })
        for (int block : { 1, 2, 3, 31, 32, 33 })
        {
            const auto input = hostileNoise (2, 6000, 43);
            std::vector<int> blocks ((size_t) (input.getNumSamples() / block), block);
            if (const auto rest = input.getNumSamples() % block; rest > 0)
                blocks.push_back (rest);

            const auto mismatch = firstMismatch (rate, input, blocks, [block] (size_t b)
            {
                // The knobs move every 96 samples or so, whatever the block.
                const auto step = (b * (size_t) block) / 96;
                return Knobs { (float) (step % 5) * 4.0f, -(float) (step % 4) * 2.5f };
            });

            EXPECT_EQ (mismatch, "") << rate << " Hz, blocks of " << block;
        }
}

// A minute of music-like level at the rates with the shortest, the most common and the longest
// window, with both knobs jumping half-way through, so that the smoothed gains ramp for many
// blocks and then settle again.
TEST (EngineReference, MatchesThePlainImplementationForAMinuteWithAKnobJump)
{
    for (double rate : { 44100.0, 48000.0, 192000.0 })
    {
        const auto input = Signals::noise (2, (int) rate * 61, 2.0f, 37);
        const auto half = input.getNumSamples() / 2;
        const auto blocks = Signals::randomBlocks (input.getNumSamples(), 4096, 41);
        size_t middleBlock = 0;
        for (int done = 0; done < half; done += blocks[middleBlock++]) {}

        const auto mismatch = firstMismatch (rate, input, blocks, [middleBlock] (size_t block)
        {
            return block < middleBlock ? Knobs { 3.0f, -1.0f } : Knobs { 15.0f, -6.0f };
        });

        EXPECT_EQ (mismatch, "") << rate << " Hz";
    }
}

// The knobs are read once for every sample: a move between any two samples of a block takes
// effect at the second, exactly as in the plain per-sample implementation, whether the gains
// were resting or still moving when it came.
TEST (EngineSmoothing, FollowsKnobsThatMoveBetweenAnyTwoSamples)
{
    // A knob whose every load returns the next value of its script.
    struct ScriptedKnob
    {
        float load (std::memory_order) const { return script.at (loads++); }

        std::vector<float> script;
        mutable size_t loads = 0;
    };

    const double rate = 48000.0;
    const int total = 30000;
    std::mt19937 rng (43);
    ScriptedKnob inputDb, outputDb;

    // Steady stretches, then jumps at any sample, some of them between 0 and -0 dB, which are
    // the same gain in other bits; and blips: a knob away for a sample or two, then back.
    const auto zero = [&rng] { return rng() % 2 == 0 ? 0.0f : -0.0f; };
    for (int i = 0; i < total; ++i)
    {
        const auto moving = i > 10000 && i < 20000;
        inputDb.script.push_back (moving && rng() % 200 == 0 ? (rng() % 8 == 0 ? zero() : (float) (rng() % 2401) * 0.01f)
                                                              : i == 0 ? 6.0f : inputDb.script.back());
        outputDb.script.push_back (moving && rng() % 300 == 0 ? (rng() % 8 == 0 ? zero() : -(float) (rng() % 2401) * 0.01f)
                                                               : i == 0 ? -3.0f : outputDb.script.back());
    }

    for (int i = 10000; i < 20000; i += 150 + (int) (rng() % 200))
        for (auto [knob, middle] : { std::pair { &inputDb, 12.0f }, { &outputDb, -12.0f } })
        {
            const auto value = knob->script[(size_t) i];
            std::fill_n (knob->script.begin() + i, 1 + rng() % 2, value < middle ? value + 1.0f : value - 1.0f);
        }

    // The rate's own smoothing rests only before the first jump; the fast one between most
    // jumps, so that knobs move from resting gains at every position of a block. A block longer
    // than prepared is limited in slices.
    const auto own = Engine (rate, 512).processor.smoothingCoeff;
    struct Case { float coeff; int block, prepared, channels; };

    for (auto c : { Case { own, 512, 512, 2 }, { 0.5f, 1, 512, 2 }, { 0.5f, 7, 512, 2 }, { 0.5f, 64, 512, 1 },
                    { 0.5f, 512, 512, 2 }, { 0.5f, 4096, 4096, 2 }, { 0.5f, 4096, 300, 2 }, { 0.5f, 1000, 300, 1 } })
    {
        // Quiet enough that the gains, not the limiting, shape most samples.
        const auto input = Signals::noise (c.channels, total, 0.1f, 7);
        auto expected = input;
        const auto where = "block " + std::to_string (c.block) + " of " + std::to_string (c.prepared) + ", "
                         + std::to_string (c.channels) + " channel(s), smoothing " + std::to_string (c.coeff);

        // The reference one sample at a time, with that sample's knob values; and how many blocks
        // begin with resting gains and then see a knob move.
        ReferenceLimiter reference (rate, c.prepared, inputDb.script[0], outputDb.script[0]);
        reference.setSmoothing (c.coeff);
        SmoothedGain plainIn, plainOut;
        plainIn.value = plainIn.target.update (inputDb.script[0]);
        plainOut.value = plainOut.target.update (outputDb.script[0]);
        auto restingBlock = false;
        int movesFromRest = 0;

        for (int i = 0; i < total; ++i)
        {
            const auto inDb = inputDb.script[(size_t) i], outDb = outputDb.script[(size_t) i];
            if (i % c.block == 0)
                restingBlock = plainIn.isSettled (c.coeff) && plainOut.isSettled (c.coeff);
            if (restingBlock && (! sameBits (inDb, plainIn.target.decibels) || ! sameBits (outDb, plainOut.target.decibels)))
            {
                ++movesFromRest;
                restingBlock = false;
            }
            plainIn.next (inDb, c.coeff);
            plainOut.next (outDb, c.coeff);

            auto* left = expected.getWritePointer (0, i);
            reference.process (left, c.channels > 1 ? expected.getWritePointer (1, i) : nullptr, 1, inDb, outDb);
        }

        EXPECT_GT (movesFromRest, 0) << where << ": no knob moved while the gains rested";

        for (auto avx2 : avx2Paths())
        {
            Engine engine (rate, c.prepared, inputDb.script[0], outputDb.script[0]);
            auto& processor = engine.processor;
            processor.allowAvx2 = avx2;
            processor.prepareToPlay (rate, c.prepared);
            processor.smoothingCoeff = c.coeff;
            // The gains already start at the script's first values, so every load is a sample's.
            processor.gainsStartAtFirstBlock = false;

            auto actual = input;
            inputDb.loads = outputDb.loads = 0;
            const auto path = std::string (avx2 ? "AVX2, " : "SSE2, ") + where;

            for (int start = 0; start < total; start += c.block)
            {
                const auto n = std::min (c.block, total - start);
                juce::AudioBuffer<float> view (actual.getArrayOfWritePointers(), c.channels, start, n);
                processor.limit (view, inputDb, outputDb);

                ASSERT_EQ (inputDb.loads, (size_t) (start + n)) << "input knob not read once per sample, " << path;
                ASSERT_EQ (outputDb.loads, (size_t) (start + n)) << "output knob not read once per sample, " << path;
            }

            for (int ch = 0; ch < c.channels; ++ch)
            {
                const auto at = firstDifference (actual, expected, ch);
                EXPECT_EQ (at, -1) << path << ", channel " << ch << ": first differs at sample " << at;
            }
        }
    }
}

// The block-wise window against a plain scan, for windows shorter than, equal to and longer than
// a vector, in blocks of every length up to the capacity, with NaN and infinite samples, on two
// channels of different signals.
TEST (EngineWindowPeak, GivesEverySampleTheTargetOfThePeakOfTheWindowBeforeIt)
{
    const auto check = [] (auto lanes, int window, int capacity)
    {
        using L = decltype (lanes);
        const int total = 5000;
        WindowPeak peak;
        peak.prepare (window, capacity, 1.0f);
        std::vector<float> samples[2];
        std::mt19937 rng ((unsigned) window);
        std::uniform_real_distribution<float> level (-3.0f, 3.0f);
        const float specials[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.0f, 1e-39f };

        for (int start = 0; start < total;)
        {
            const auto n = std::min ((int) (rng() % (unsigned) capacity) + 1, total - start);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    samples[c].push_back (rng() % 100 == 0 ? specials[rng() % 4] : level (rng) * (c == 0 ? 1.0f : 0.5f));
                    peak.blockGains (c)[i] = WindowPeak::gainOf<Lanes<1>> (samples[c].back(), 1.0f);
                }

            peak.computeTargets<L> (n);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const auto at = start + i;
                    float plain = 0.0f;
                    for (int k = std::max (0, at - window); k < at; ++k)
                        plain = std::abs (samples[c][(size_t) k]) > plain ? std::abs (samples[c][(size_t) k]) : plain;

                    ASSERT_TRUE (sameBits (peak.targetGains (c)[i], 1.0f / std::max (plain, 1.0f)))
                        << L::width << " lanes, window " << window << ", blocks up to " << capacity << ", channel " << c << ", sample " << at;
                }

            start += n;
        }
    };

    // Blocks up to 300 long, and up to 5 long, far shorter than the longer windows and their
    // groups, so that groups fill over many blocks.
    for (int capacity : { 300, 5 })
        for (int window : { 0, 1, 3, 4, 7, 8, 9, 35, 64, 70, 153, 307 })
        {
            check (Lanes<4> {}, window, capacity);
            check (Lanes<8> {}, window, capacity);
        }
}
