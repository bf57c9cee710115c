// The renderer's loudness meter against libebur128, over signals that exercise its gates: the
// integrated loudness within 0.01 LU, the loudness range within 0.1 LU, the short-term loudness
// (every 100 ms, and its largest) within 0.05 LU, however the audio arrives in blocks.
#include "meters/Loudness.h"
#include "Signals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // What libebur128 reads from one signal, to hold beside the meter's own figures. A loudness of
    // minus infinity stands for nothing measurable, as with silence.
    struct Oracle
    {
        double integrated, range, maxShortTerm;
        std::vector<double> shortTerm;  // every 100 ms
    };

    // Feeds the audio in steps of 100 ms, reading the short-term loudness after each whole one,
    // and takes the gated figures from the same state once everything is in. The samples are
    // interleaved first, as that is the layout the library reads.
    Oracle libebur128 (const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto channels = audio.getNumChannels();
        auto* state = ebur128_init ((unsigned int) channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S);
        // A tenth of the rate, rounded to whole samples: 48000 gives 4800, 44100 gives 4410.
        const auto step = ((int) rate + 5) / 10;
        Oracle oracle { 0.0, 0.0, -HUGE_VAL, {} };
        std::vector<float> frames;

        for (int done = 0; done < audio.getNumSamples();)
        {
            const auto n = juce::jmin (step, audio.getNumSamples() - done);
            frames.resize ((size_t) (n * channels));
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    frames[(size_t) (i * channels + c)] = audio.getSample (c, done + i);
            ebur128_add_frames_float (state, frames.data(), (size_t) n);
            done += n;

            // A shorter remainder still counts towards the integrated loudness and the range, but
            // adds no entry to the series.
            if (n == step)
            {
                double shortTerm = -HUGE_VAL;
                ebur128_loudness_shortterm (state, &shortTerm);
                oracle.shortTerm.push_back (shortTerm);
                // The short-term window is 3 s, or 30 steps. Until it is full, readings go into
                // the series but not into the maximum.
                if (done >= 30 * step)
                    oracle.maxShortTerm = juce::jmax (oracle.maxShortTerm, shortTerm);
            }
        }

        // Audio under 3 s never gets that far: the 2.5 s case has 120000 samples against 144000.
        // One reading at the end, over what there is, serves as its maximum.
        if (audio.getNumSamples() < 30 * step)
            ebur128_loudness_shortterm (state, &oracle.maxShortTerm);

        ebur128_loudness_global (state, &oracle.integrated);
        ebur128_loudness_range (state, &oracle.range);
        ebur128_destroy (&state);
        return oracle;
    }

    // The difference of two equal infinities is NaN, which lies within no tolerance, so infinite
    // figures (silence gives them) must match exactly. An infinity against a finite number fails.
    void expectNear (double a, double b, double tolerance, const juce::String& what)
    {
        if (std::isinf (a) || std::isinf (b))
            EXPECT_EQ (a, b) << what;
        else
            EXPECT_NEAR (a, b, tolerance) << what;
    }
}

TEST (LoudnessMeter, AgreesWithLibebur128)
{
    const auto withPause = []
    {
        // Loud, then very quiet: the relative gate leaves the quiet part out.
        auto audio = Signals::pink (2, 48000 * 12, 0.2f, 31);
        // A gain of 0.003 is about 50 dB down, applied from second 6 to the end.
        audio.applyGain (0, 48000 * 6, 48000 * 6, 0.003f);
        audio.applyGain (1, 48000 * 6, 48000 * 6, 0.003f);
        return audio;
    }();
    const auto tremolo = []
    {
        auto audio = Signals::pink (2, 44100 * 20, 0.1f, 32);
        // The gain swings between 0.1 and 1.0, a span of 20 dB, once every 5 s: four full cycles
        // in 20 s, which give the loudness range something to measure.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, audio.getSample (c, i) * (float) (0.55 + 0.45 * std::sin (i * 2.0 * juce::MathConstants<double>::pi * 0.2 / 44100.0)));
        return audio;
    }();

    struct Case { const char* name; juce::AudioBuffer<float> audio; double rate; };
    const Case cases[] {
        { "a 1 kHz sine at -23 dBFS", Signals::sine (2, 48000 * 10, 48000.0, 1000.0, std::pow (10.0f, -23.0f / 20.0f)), 48000.0 },
        { "pink noise with a slow tremolo, 44.1 kHz", tremolo, 44100.0 },
        { "loud, then quiet", withPause, 48000.0 },
        { "mono speech with pauses", Signals::speech (48000.0, 48000 * 15), 48000.0 },
        { "drums at 96 kHz", Signals::drums (96000.0, 96000 * 8), 96000.0 },
        { "2.5 s, shorter than the short-term window", Signals::pink (2, 120000, 0.1f, 33), 48000.0 },
        { "silence", Signals::sine (2, 48000 * 5, 48000.0, 1000.0, 0.0f), 48000.0 },
    };

    for (const auto& c : cases)
    {
        const auto oracle = libebur128 (c.audio, c.rate);
        LoudnessMeter meter (c.audio.getNumChannels(), c.rate, LoudnessMeter::Measure::everything);

        int done = 0;
        for (const auto n : Signals::randomBlocks (c.audio.getNumSamples(), 3000, 7))
        {
            // Refers to n samples from done onwards without copying them. The buffer's constructor
            // wants writable pointers, hence the cast.
            meter.add (juce::AudioBuffer<float> (const_cast<float* const*> (c.audio.getArrayOfReadPointers()), c.audio.getNumChannels(), done, n), n);
            done += n;
        }

        const auto result = meter.result();
        expectNear (result.integrated, oracle.integrated, 0.01, juce::String (c.name) + ": integrated");
        expectNear (result.range, oracle.range, 0.1, juce::String (c.name) + ": loudness range");
        expectNear (result.maxShortTerm, oracle.maxShortTerm, 0.05, juce::String (c.name) + ": largest short-term");

        // The renderer feeds a pass in stretches of its own choosing: every figure is the same
        // to the last bit whatever the blocks.
        LoudnessMeter whole (c.audio.getNumChannels(), c.rate, LoudnessMeter::Measure::everything);
        whole.add (c.audio, c.audio.getNumSamples());
        const auto inOneGo = whole.result();
        EXPECT_EQ (inOneGo.integrated, result.integrated) << c.name << ": integrated, in one go and in blocks";
        EXPECT_EQ (inOneGo.range, result.range) << c.name << ": loudness range, in one go and in blocks";
        EXPECT_EQ (inOneGo.maxShortTerm, result.maxShortTerm) << c.name << ": largest short-term, in one go and in blocks";
        // True peak is compared only between the two ways of feeding, as the library is not asked
        // for one.
        EXPECT_EQ (inOneGo.truePeak, result.truePeak) << c.name << ": true peak, in one go and in blocks";

        const auto& shortTerm = meter.shortTermEvery100ms();
        // Stops on a difference in length, since the loop below indexes both series by the meter's
        // size.
        ASSERT_EQ (shortTerm.size(), oracle.shortTerm.size()) << c.name;
        for (size_t i = 0; i < shortTerm.size(); ++i)
            expectNear (shortTerm[i], oracle.shortTerm[i], 0.05, juce::String (c.name) + ": short-term at " + juce::String ((int) i * 100) + " ms");
    }
}
