/*
 * Runs the audio through a plug-in processor of its own and gathers the limiter's stage-one
 * reduction. Blocks pile up in one buffer while the second core works through the other, and the
 * two swap at each hand-over. The figures belong to that core until its last stretch is finished.
 */
#include "meters/StageOneWatch.h"

#include <cmath>

namespace
{
    // Blocks gathered for one hand-over: enough that waking the watch costs little.
    int stretchFor (int block) { return juce::jmax (1, 16384 / block) * block; }
}

StageOneWatch::StageOneWatch (double rate, int blockSize, int channels, float inputDb, float outputDb, int plugInDelay, Plot* p)
    : block (blockSize), delay (plugInDelay), plot (p), filling (channels, stretchFor (blockSize)), reading (channels, stretchFor (blockSize))
{
    const auto set = [this] (const char* id, float db)
    {
        // The host-facing setter takes a normalised 0 to 1 value, so the decibels are converted
        // through the parameter's own range.
        auto* parameter = processor.parameterState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (db));
    };
    set ("inputGain", inputDb);
    set ("outputGain", outputDb);
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);

    if (plot != nullptr)
        plot->showReduction();
}

void StageOneWatch::add (const juce::AudioBuffer<float>& input, int n)
{
    for (int c = 0; c < filling.getNumChannels(); ++c)
        filling.copyFrom (c, frames, input, c, 0, n);

    // Equality suffices because the buffer holds a whole number of blocks: at 480 frames, 34
    // blocks make 16320. Only the last block may be shorter.
    if ((frames += n) == filling.getNumSamples())
        handOver();
}

StageOneWatch::Figures StageOneWatch::finish()
{
    // Hands over the part-filled stretch; the second wait is for that one, before the figures are
    // read.
    handOver();
    core.finish();
    return figures;
}

void StageOneWatch::handOver()
{
    // The previous stretch must be done before the swap, since it is still being read from
    // `reading`.
    core.finish();
    const auto n = std::exchange (frames, 0);

    if (n == 0)
        return;

    std::swap (filling, reading);
    core.start ([this, n] { watch (n); });
}

void StageOneWatch::watch (int n)
{
    for (int done = 0; done < n; done += block)
    {
        const auto m = juce::jmin (block, n - done);
        // Refers to the stretch's own memory, so the engine's output overwrites it in place.
        juce::AudioBuffer<float> heardBlock (reading.getArrayOfWritePointers(), reading.getNumChannels(), done, m);
        processor.processBlock (heardBlock, midi);
        const auto* mid = processor.blockLimiter.stage1Targets (0);
        const auto* side = processor.blockLimiter.stage1Targets (1);

        // Frames before the delay answer the silence before the file. Most frames pass
        // untouched: their reduction needs no logarithm, and adds nothing to the sum.
        for (int i = (int) juce::jlimit ((juce::int64) 0, (juce::int64) m, delay - heard); i < m; ++i)
        {
            const auto target = juce::jmin (mid[i], side[i]);
            if (juce::exactlyEqual (target, 1.0f))
                continue;

            // A gain of 0.5 gives about 6.02 dB, positive for reduction.
            const auto reduction = -20.0f * std::log10 (target);
            figures.largest = juce::jmax (figures.largest, reduction);
            figures.sum += reduction;
            if (plot != nullptr)
                plot->addReduction (heard + i - delay, reduction);
        }

        heard += m;
    }
}
