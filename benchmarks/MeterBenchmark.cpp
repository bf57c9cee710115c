// The renderer's meters on a second of stereo pink noise at 48 kHz, in blocks of 512, in
// real-time factors: the true-peak meter on each path and the loudness meter, next to
// libebur128's 4x true peak and its integrated loudness.
#include "meters/Loudness.h"
#include "Signals.h"
#include "meters/TruePeakMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cstdlib>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    // Calls meter on successive blocks of one noise signal, made before the timed loop. Only whole
    // blocks are passed: 48000 / 512 gives 93, and the last 384 samples are left out. The caller
    // builds the meter once, so its state carries over from one iteration to the next.
    template <typename Meter>
    void inBlocks (benchmark::State& state, Meter&& meter)
    {
        const auto source = Signals::pink (2, (int) rate, 0.3f, 1);

        // Each block is a view into source, not a copy; the const_cast is there because
        // AudioBuffer takes non-const pointers, so meter must only read.
        for (auto _ : state)
            for (int start = 0; start + block <= source.getNumSamples(); start += block)
                meter (juce::AudioBuffer<float> (const_cast<float* const*> (source.getArrayOfReadPointers()), 2, start, block));

        // An iteration covers about a second of audio, so iterations per second serve as the
        // real-time factor.
        state.counters["realtime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
    }

    void truePeak (benchmark::State& state, bool allowAvx2)
    {
        // Set before the constructor runs and removed straight after it, so that the setting
        // doesn't carry over to later benchmarks in this process.
        if (! allowAvx2)
            setenv ("BRIMSTACK_NO_AVX2", "1", 1);
        TruePeakMeter meter (2);
        unsetenv ("BRIMSTACK_NO_AVX2");

        inBlocks (state, [&] (const juce::AudioBuffer<float>& audio) { meter.add (audio, block); });
        benchmark::DoNotOptimize (meter.peak());
    }

    void loudness (benchmark::State& state, LoudnessMeter::Measure measure)
    {
        LoudnessMeter meter (2, rate, measure);
        inBlocks (state, [&] (const juce::AudioBuffer<float>& audio) { meter.add (audio, block); });
        // Read once after the loop, so the timing covers add() and not this call.
        benchmark::DoNotOptimize (meter.result());
    }

    void ebur128 (benchmark::State& state, int mode)
    {
        auto* meter = ebur128_init (2, (unsigned long) rate, mode);
        std::vector<float> interleaved (2 * block);

        inBlocks (state, [&] (const juce::AudioBuffer<float>& audio)
        {
            // Interleaving is timed too: sample 3 of channel 1 lands at index 7.
            for (int i = 0; i < block; ++i)
                for (int c = 0; c < 2; ++c)
                    interleaved[(size_t) (2 * i + c)] = audio.getSample (c, i);
            ebur128_add_frames_float (meter, interleaved.data(), block);
        });

        ebur128_destroy (&meter);
    }

    BENCHMARK_CAPTURE (truePeak, avx2, true)->Name ("meter/truePeak");
    BENCHMARK_CAPTURE (truePeak, sse2, false)->Name ("meter/truePeakSse2");
    BENCHMARK_CAPTURE (loudness, everythingButTruePeak, LoudnessMeter::Measure::everythingButTruePeak)->Name ("meter/loudnessWithoutTruePeak");
    BENCHMARK_CAPTURE (loudness, everything, LoudnessMeter::Measure::everything)->Name ("meter/loudnessEverything");
    BENCHMARK_CAPTURE (ebur128, truePeak, EBUR128_MODE_TRUE_PEAK)->Name ("meter/libebur128TruePeak4x");
    BENCHMARK_CAPTURE (ebur128, integrated, EBUR128_MODE_I)->Name ("meter/libebur128Integrated");
}
