// Restoring the state from chunks of 1 to 64 MB of every shape that once cost more than its
// size, in time per byte of chunk ("per_byte", in seconds): the figure must stay flat as the
// chunk grows, and small enough that 64 MB restore within about a second.
#include "PluginProcessor.h"
#include "StateShapes.h"

#include <benchmark/benchmark.h>

namespace
{
    void restore (benchmark::State& state)
    {
        const auto& shape = StateShapes::all()[(size_t) state.range (0)];
        const auto chunk = StateShapes::withHeader (shape.document ((size_t) state.range (1) << 20));
        BrimstackAudioProcessor processor;

        for (auto _ : state)
            processor.setStateInformation (chunk.data(), (int) chunk.size());

        state.SetLabel (shape.name);
        state.counters["per_byte"] = benchmark::Counter ((double) chunk.size() * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void shapesAndSizes (benchmark::internal::Benchmark* b)
    {
        for (int shape = 0; shape < (int) StateShapes::all().size(); ++shape)
            for (int megabytes : { 1, 4, 16, 64 })
                b->Args ({ shape, megabytes });
        b->Unit (benchmark::kMillisecond)->UseRealTime();
    }

    BENCHMARK (restore)->Apply (shapesAndSizes);
}
