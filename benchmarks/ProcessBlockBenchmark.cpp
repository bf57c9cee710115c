// processBlock on stereo noise, in real-time factors (seconds of audio per second of CPU), next
// to the plain per-sample implementation of the same limiter; both must give identical output.
#include "Engine.h"
#include "ReferenceLimiter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>
#include <utility>

namespace
{
    constexpr float inputDb = 12.0f, outputDb = -3.0f;
    // Audio per iteration: short enough that the noise stays in the cache (384 KB at 192 kHz), as
    // the buffers a host has just written do, so that the figures are the limiter's and not the
    // memory's.
    constexpr double benchmarkSeconds = 0.25;

    // Every iteration limits the same noise, block by block. As a host does, each block is first
    // copied into a buffer of one block; the copy is timed with it.
    template <typename Process>
    void limitInBlocks (benchmark::State& state, Process&& process)
    {
        const auto rate = (int) state.range (0);
        const auto block = (int) state.range (1);
        const auto source = Signals::noise (2, (int) (rate * benchmarkSeconds), 2.0f, 1);
        juce::AudioBuffer<float> buffer (2, block);

        for (auto _ : state)
        {
            for (int start = 0; start + block <= source.getNumSamples(); start += block)
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, source, c, start, block);
                process (buffer);
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
            }
        }

        const auto blocks = source.getNumSamples() / block;
        const auto secondsLimited = (double) (blocks * block) / rate;
        state.counters["realtime"] = benchmark::Counter (secondsLimited * (double) state.iterations(), benchmark::Counter::kIsRate);
        state.counters["per_block"] = benchmark::Counter ((double) blocks * (double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    // The engine on the path prepareToPlay picks, or forced onto the baseline SSE2 path.
    void runEngine (benchmark::State& state, bool allowAvx2)
    {
        const auto rate = (double) state.range (0);
        const auto block = (int) state.range (1);
        Engine e (rate, block, inputDb, outputDb);
        e.processor.allowAvx2 = allowAvx2;
        e.processor.prepareToPlay (rate, block);
        juce::MidiBuffer midi;

        limitInBlocks (state, [&] (juce::AudioBuffer<float>& buffer) { e.processor.processBlock (buffer, midi); });
    }

    void engine (benchmark::State& state) { runEngine (state, true); }
    void engineSse2 (benchmark::State& state) { runEngine (state, false); }

    void reference (benchmark::State& state)
    {
        ReferenceLimiter r ((double) state.range (0), (int) state.range (1), inputDb, outputDb);

        limitInBlocks (state, [&] (juce::AudioBuffer<float>& buffer)
        {
            r.process (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples(), inputDb, outputDb);
        });
    }

    // One stage's window peak alone, both channels, as the engine runs it at the rate: the part of
    // a block's cost that grows with the window rather than the block.
    void windowPeak (benchmark::State& state)
    {
        const auto rate = (double) state.range (0);
        const auto block = (int) state.range (1);
        Engine e (rate, block);
        e.processor.prepareToPlay (rate, block);
        WindowPeak peak;
        peak.prepare (e.processor.lookaheadSamples, block, 1.0f);
        const auto source = Signals::noise (2, block, 2.0f, 1);
        std::vector<float> gains[2];
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                gains[c].push_back (1.0f / std::max (std::abs (source.getSample (c, i)), 1.0f));

        // Each block's gains are copied in, as the encode pass writes them; the copy is timed too.
        for (auto _ : state)
        {
            for (int c = 0; c < 2; ++c)
                std::copy (gains[c].begin(), gains[c].end(), peak.blockGains (c));
            peak.computeTargets<Lanes<4>> (block);
            benchmark::DoNotOptimize (peak.targetGains (0));
        }

        state.counters["per_block"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void rates (benchmark::internal::Benchmark* b)
    {
        for (int rate : { 44100, 48000, 96000, 192000 })
            for (int block : { 64, 512 })
                b->Args ({ rate, block });
        b->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
    }

    // The fixed cost of a block: a block of one sample, and one as short as a live period.
    void shortBlocks (benchmark::internal::Benchmark* b)
    {
        for (int rate : { 48000, 96000 })
            for (int block : { 1, 32 })
                b->Args ({ rate, block });
        b->Unit (benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
    }

    BENCHMARK (engine)->Apply (rates);
    BENCHMARK (engineSse2)->Apply (rates)->Apply (shortBlocks);
    BENCHMARK (reference)->Apply (rates);
    BENCHMARK (windowPeak)->Apply (shortBlocks);

    bool outputsAgree()
    {
        for (auto [rate, allowAvx2] : { std::pair { 44100.0, true }, std::pair { 192000.0, true }, std::pair { 192000.0, false } })
        {
            Engine e (rate, 512, inputDb, outputDb);
            e.processor.allowAvx2 = allowAvx2;
            e.processor.prepareToPlay (rate, 512);
            ReferenceLimiter r (rate, 512, inputDb, outputDb);
            auto a = Signals::noise (2, 48000, 2.0f, 2), b = a;
            e.process (a, { 512 });
            for (int start = 0; start < 48000; start += 512)
                r.process (b.getWritePointer (0) + start, b.getWritePointer (1) + start, std::min (512, 48000 - start), inputDb, outputDb);

            for (int c = 0; c < 2; ++c)
                if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * 48000) != 0)
                {
                    std::cerr << "engine" << (allowAvx2 ? "" : " (SSE2)") << " and reference differ at " << rate << " Hz, channel " << c << "\n";
                    return false;
                }
        }
        return true;
    }

    // Keeps each run's real-time factor so the summary can set engine and reference side by side.
    struct Summary : public benchmark::ConsoleReporter
    {
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
                if (const auto factor = run.counters.find ("realtime"); factor != run.counters.end())
                    factors[run.benchmark_name()] = factor->second.value;
        }

        std::map<std::string, double> factors;
    };
}

int main (int argc, char** argv)
{
    if (! outputsAgree())
        return 1;

    benchmark::Initialize (&argc, argv);
    Summary summary;
    benchmark::RunSpecifiedBenchmarks (&summary);

    std::cout << "\nrate    block   engine xRT   SSE2 xRT   reference xRT   speed-up\n";
    for (const auto& [name, factor] : summary.factors)
    {
        if (name.rfind ("engine/", 0) != 0)
            continue;
        const auto args = name.substr (7);
        const auto sse2 = summary.factors.find ("engineSse2/" + args);
        const auto ref = summary.factors.find ("reference/" + args);
        std::cout << args.substr (0, args.find ("/process_time")) << "   " << (int) factor << "x";
        if (sse2 != summary.factors.end())
            std::cout << "   " << (int) sse2->second << "x";
        if (ref != summary.factors.end())
            std::cout << "   " << (int) ref->second << "x   " << factor / ref->second << "x";
        std::cout << "\n";
    }
    return 0;
}
