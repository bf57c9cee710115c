// The renderer's true-peak meter against the peaks the samples stand for: sines whose peak is
// known exactly, and signals whose peaks between the samples only a fine reconstruction finds.
#include "Avx2Paths.h"
#include "RenderTool.h"
#include "Signals.h"
#include "meters/TruePeakMeter.h"
#include "TruePeakReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
    double decibels (double linear) { return 20.0 * std::log10 (linear); }

    double meter (const juce::AudioBuffer<float>& audio, const std::vector<int>& blocks = {})
    {
        TruePeakMeter meter (audio.getNumChannels());
        const auto n = audio.getNumSamples();

        if (blocks.empty())
            meter.add (audio, n);

        for (int done = 0, b = 0; done < n && ! blocks.empty(); done += blocks[(size_t) b++])
        {
            const juce::AudioBuffer<float> block (const_cast<float* const*> (audio.getArrayOfReadPointers()), audio.getNumChannels(), done, blocks[(size_t) b]);
            meter.add (block, blocks[(size_t) b]);
        }

        return meter.peak();
    }
}

TEST (TruePeakMeter, ReadsASinesAmplitudeWhereverItsPeaksFall)
{
    // A sine of amplitude 0.5 faded in and out over 2000 samples peaks at 0.5, between the
    // samples or on them, from low frequencies up to 0.475 of the rate.
    struct Case { double rate, frequency, phase; };
    const Case cases[] {
        { 48000.0, 997.0, 0.3 },
        { 48000.0, 12000.0, juce::MathConstants<double>::pi / 4.0 },
        { 48000.0, 15013.0, 1.1 },
        { 48000.0, 20000.0, 0.7 },
        { 44100.0, 20000.0, 2.0 },
        { 96000.0, 40000.0, 0.1 },
        { 48000.0, 22800.0, 0.4 },
    };

    for (const auto& c : cases)
    {
        constexpr int length = 24000, fade = 2000;
        auto sine = Signals::sine (1, length, c.rate, c.frequency, 0.5f, c.phase);
        sine.applyGainRamp (0, 0, fade, 0.0f, 1.0f);
        sine.applyGainRamp (0, length - fade, fade, 1.0f, 0.0f);

        const auto error = decibels (meter (sine) / 0.5);
        EXPECT_LT (std::abs (error), 0.01) << c.frequency << " Hz at " << c.rate << " Hz, phase " << c.phase << ": off by " << error << " dB";
    }
}

TEST (TruePeakMeter, AgreesWithA64TimesReconstruction)
{
    // Within 0.05 dB, the margin a true-peak limit keeps, even for a square wave and clipped
    // noise, whose harmonics reach up to half the rate where the reference is flatter than the
    // meter.
    constexpr double rate = 48000.0;
    constexpr int length = 12000;
    const auto quarter = Signals::sine (2, length, rate, rate / 4.0, 1.0f, juce::MathConstants<double>::pi / 4.0);
    auto pink = Signals::pink (2, length, 0.3f, 21);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            pink.setSample (c, i, juce::jlimit (-1.0f, 1.0f, pink.getSample (c, i)));

    struct Case { const char* name; juce::AudioBuffer<float> signal; };
    const Case cases[] {
        { "a full-scale sine at a quarter of the rate, 45 degrees off", quarter },
        { "a full-scale square wave, 1 kHz", Signals::square (2, length, 1.0f, 48) },
        { "a square wave of 441 Hz, clipped", Signals::square (1, length, 1.0f, 109) },
        { "pink noise, clipped", pink },
        { "pink noise at 10 dB over full scale, brick-walled", Signals::brickWalled (2, length, 14) },
        { "drum hits that start at full scale", Signals::drums (rate, length) },
    };

    for (const auto& c : cases)
    {
        const auto reference = TruePeakReference::peak (c.signal);
        const auto read = meter (c.signal);
        EXPECT_NEAR (decibels (read), decibels (reference), 0.05) << c.name << ": the meter reads " << decibels (read)
                                                                   << " dBTP, the reference " << decibels (reference);
    }
}

TEST (TruePeakMeter, AgreesWithSoxAt16TimesTheRate)
{
    // An independent reconstruction: sox's best rate conversion to 16 times the rate, its
    // passband widened to 0.495 of the rate as the meter's reaches 0.49, its peak read by sox's
    // own stats. Each signal is written at a quarter of its scale, so that nothing between its
    // samples clips in sox. (Brick-walled noise, whose clipping fills the band up to half the
    // rate, is held to the 64 times reconstruction only: sox's reading of it moves by 0.1 dB as
    // its passband's edge moves from 0.495 to 0.4985 of the rate.)
    constexpr double rate = 48000.0;
    using namespace RenderTool;
    Folder folder;
    ASSERT_EQ (run (folder.dir.getFile(), { "--demo", "demo.wav" }).exitCode, 0);

    auto tone = Signals::sine (1, 48000, rate, 0.46 * rate, 1.0f, 0.9);
    tone.applyGainRamp (0, 0, 2000, 0.0f, 1.0f);
    tone.applyGainRamp (0, 46000, 2000, 1.0f, 0.0f);

    struct Case { const char* name; juce::AudioBuffer<float> signal; };
    const Case cases[] {
        { "a tone at 0.46 of the rate", tone },
        { "a square wave of 441 Hz, clipped", Signals::square (1, 48000, 1.0f, 109) },
        { "the demo", readAudio (folder ("demo.wav")) },
    };

    for (const auto& c : cases)
    {
        auto quarter = c.signal;
        quarter.applyGain (0.25f);
        const auto file = folder.dir.getFile().getChildFile (juce::String (&c - cases) + ".wav");
        writeAudio (file, quarter, rate, 32);

        juce::ChildProcess sox;
        ASSERT_TRUE (sox.start ({ "sox", file.getFullPathName(), "-n", "rate", "-v", "-b", "99", "768000", "stats" },
                                juce::ChildProcess::wantStdErr)) << "sox is needed";
        const auto stats = juce::StringArray::fromLines (sox.readAllProcessOutput());
        juce::String peakLine;
        for (const auto& l : stats)
            if (l.startsWith ("Pk lev dB"))
                peakLine = l;
        ASSERT_TRUE (peakLine.isNotEmpty()) << c.name << ": sox said\n" << stats.joinIntoString ("\n");

        const auto soxDb = peakLine.fromFirstOccurrenceOf ("dB", false, false).trim().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
        const auto read = decibels (meter (quarter));
        EXPECT_NEAR (read, soxDb, 0.05) << c.name << ": the meter reads " << read << " dBTP, sox at 16 times the rate " << soxDb;
    }
}

TEST (TruePeakMeter, SaysWhichSamplesThePeakRisesAmong)
{
    // A burst of a sine at a quarter of the rate, 45 degrees off, peaks at 0.9 (at its start)
    // between samples of 0.64. Lone samples of 0.8, whose own peaks are lower, lie 12 frames
    // before it and 15 after its end. The reading gives the burst's samples beside its peak,
    // wherever the burst falls among the meter's stretches.
    constexpr double rate = 48000.0;
    constexpr int length = 3 * TruePeakMeter::stretch, burst = 100;
    const auto sine = Signals::sine (1, burst, rate, rate / 4.0, 0.9f, juce::MathConstants<double>::pi / 4.0);
    const auto samples = (double) std::abs (sine.getSample (0, 0));

    for (const auto at : { 300, TruePeakMeter::stretch - 50, 2 * TruePeakMeter::stretch + 5000, length - burst - 40 })
    {
        juce::AudioBuffer<float> signal (1, length);
        signal.clear();
        signal.copyFrom (0, at, sine, 0, 0, burst);
        signal.setSample (0, at - 12, 0.8f);
        signal.setSample (0, at + burst + 15, 0.8f);

        TruePeakMeter meter (1);
        meter.add (signal, length);
        const auto reading = meter.reading();
        EXPECT_NEAR (decibels (reading.peak), decibels (0.9), 0.3) << "burst at frame " << at;
        EXPECT_NEAR (reading.samples, samples, 1.0e-6) << "burst at frame " << at << ": the samples beside its peak";
    }
}

TEST (TruePeakMeter, ReadsTheSameBitsInAnyBlocksOnEveryPath)
{
    // Long enough for several of the stretches the meter reads at a time, and a part of one.
    constexpr int length = 3 * TruePeakMeter::stretch + 4321;
    const auto signal = Signals::drums (44100.0, length);
    const auto whole = meter (signal);

    if (avx2Paths().size() > 1)
    {
        setenv ("BRIMSTACK_NO_AVX2", "1", 1);
        const auto baseline = meter (signal);
        unsetenv ("BRIMSTACK_NO_AVX2");
        EXPECT_EQ (baseline, whole) << "the 4-lane path and the AVX2 path";
    }

    for (const auto& blocks : { std::vector<int> (length, 1), Signals::randomBlocks (length, 100, 3), Signals::randomBlocks (length, 30000, 4),
                                std::vector<int> { length / 2, length - length / 2 } })
        EXPECT_EQ (meter (signal, blocks), whole) << blocks.size() << " blocks";
}

TEST (TruePeakMeter, ReadsTheSamePeakForwardsAndBackwards)
{
    // The waveform between the samples is the same played backwards, but the meter meets the
    // peaks in the other order: forwards each hit is louder than all before it, backwards the
    // loudest comes first and the quieter ones after it are passed over as unable to reach it.
    constexpr double rate = 48000.0;
    constexpr int length = 24000;
    auto forwards = Signals::drums (rate, length);
    for (int c = 0; c < forwards.getNumChannels(); ++c)
        forwards.applyGainRamp (c, 0, length, 0.1f, 1.0f);

    auto backwards = forwards;
    for (int c = 0; c < backwards.getNumChannels(); ++c)
        std::reverse (backwards.getWritePointer (c), backwards.getWritePointer (c) + length);

    for (const auto& blocks : { std::vector<int> {}, Signals::randomBlocks (length, 700, 5) })
    {
        const auto there = meter (forwards, blocks), back = meter (backwards, blocks);
        EXPECT_NEAR (decibels (back), decibels (there), 1.0e-5) << "forwards " << decibels (there) << " dBTP, backwards "
                                                                 << decibels (back) << " dBTP, in " << blocks.size() << " blocks";
    }
}
