// The LV2 in the barest host (lilv and the URID map, as PipeWire's filter-chain hosts it), with
// the ports a host may leave unconnected left so: there it read address 0 at its first run.
// Whatever is connected, it must limit as the engine does in-process, sample for sample.
#include "Engine.h"
#include "RenderTool.h"
#include "Signals.h"

#include <gtest/gtest.h>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    // Writes frame by frame, left then right, the layout the host takes apart again into its
    // channel buffers.
    void writeRaw (const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        std::vector<float> interleaved;
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                interleaved.push_back (audio.getSample (c, i));
        file.replaceWithData (interleaved.data(), interleaved.size() * sizeof (float));
    }

    // Always gives `frames` frames: those missing from the file stay silent, and any beyond are
    // ignored, so the comparison can index it as it does the input.
    juce::AudioBuffer<float> readRaw (const juce::File& file, int frames)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        juce::AudioBuffer<float> audio (2, frames);
        audio.clear();
        const auto* samples = static_cast<const float*> (bytes.getData());
        // A frame is read only if its second sample, number 2 * i + 1, is in the file too.
        for (int i = 0; i < frames && (size_t) (2 * i + 1) < bytes.getSize() / sizeof (float); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, samples[2 * i + c]);
        return audio;
    }
}

TEST (Lv2, LimitsInAHostThatLeavesItsOptionalPortsUnconnected)
{
    // `ports` is what the host is told; the two gains are what the engine must be given to match
    // it, which is not always the same number.
    struct Case { const char* what; juce::StringArray ports; float inputDb, outputDb; };
    // In the last row they differ: 30 is held to the engine at 24, the top of the knob's range,
    // and nan to the engine at 0.
    const Case cases[] {
        { "every optional port unconnected", {}, 0.0f, 0.0f },
        { "the knobs' control ports alone", { "inputGain=6", "outputGain=-1" }, 6.0f, -1.0f },
        { "the atom ports connected after ten blocks", { "inputGain=12", "outputGain=-3", "--atoms-after", "10" }, 12.0f, -3.0f },
        { "a knob past its range, and one that is not a number", { "inputGain=30", "outputGain=nan" }, 24.0f, 0.0f },
    };

    RenderTool::Folder folder;
    // 40 blocks and 17 samples, so the host's last run is shorter than the block size it was
    // given.
    const auto input = Signals::noise (2, block * 40 + 17, 0.5f, 47);
    writeRaw (folder ("in.f32"), input);

    for (const auto& c : cases)
    {
        juce::StringArray args { BRIMSTACK_BARE_LV2_HOST, BRIMSTACK_LV2_BUNDLE, juce::String (rate), juce::String (block),
                                 folder ("in.f32").getFullPathName(), folder ("out.f32").getFullPathName() };
        args.addArray (c.ports);
        ASSERT_EQ (RenderTool::failureOf (args), "") << c.what;

        auto expected = input;
        // Works in place on the copy, leaving `input` whole for the next case; a new engine each
        // time carries no state over from the last.
        Engine (rate, block, c.inputDb, c.outputDb).process (expected, { block });
        const auto hosted = readRaw (folder ("out.f32"), input.getNumSamples());

        // Compared at equal positions, with no lag searched for and no tolerance: a delay of one
        // sample fails as surely as a wrong gain.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (hosted.getSample (ch, i), expected.getSample (ch, i)) << c.what << ": channel " << ch << ", sample " << i;
        // Otherwise a later run that wrote nothing could be judged by this case's output.
        folder ("out.f32").deleteFile();
    }
}
