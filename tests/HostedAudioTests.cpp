// Audio through the built bundles, in JUCE's VST3 and LV2 hosts and a raw CLAP host, must be the
// engine's, sample for sample.
#include "ClapHost.h"
#include "Engine.h"
#include "Lv2Host.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <functional>

// Plays the same noise through the hosted plug-in and through Engine with equal gains and block
// size, then compares every channel and sample exactly, since any tolerance could hide a
// difference in the path through the wrapper.
TEST (HostedAudio, MatchesTheEngineInProcessSampleForSample)
{
    struct Case { double rate; int block; int channels; float inputDb, outputDb; };
    const Case cases[] { { 48000.0, 512, 2, 12.0f, -6.0f }, { 44100.0, 64, 1, 24.0f, 0.0f }, { 96000.0, 256, 2, 6.0f, -12.0f } };

    for (const auto& c : cases)
    {
        const auto at = juce::String (c.rate) + " Hz, block " + juce::String (c.block) + ", " + juce::String (c.channels) + " ch";
        auto plugin = PluginHost::load (c.rate, c.block);
        ASSERT_NE (plugin, nullptr);

        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (plugin->setBusesLayout ({ { set }, { set } })) << at;
        // Host parameters run from 0 to 1, so decibels are mapped first: an input gain of 12 dB
        // becomes 0.5, and an output gain of -6 dB becomes (-6 + 24) / 24 = 0.75.
        plugin->getParameters()[0]->setValueNotifyingHost (c.inputDb / 24.0f);
        plugin->getParameters()[1]->setValueNotifyingHost ((c.outputDb + 24.0f) / 24.0f);
        plugin->prepareToPlay (c.rate, c.block);

        // Forty whole blocks, so the loop below never runs past the end with a short one.
        const auto input = Signals::noise (c.channels, c.block * 40, 2.0f, 41);
        auto hosted = input, inProcess = input;

        juce::MidiBuffer midi;
        for (int start = 0; start < hosted.getNumSamples(); start += c.block)
        {
            // Refers to the samples in hosted rather than copying them, so processBlock leaves its
            // output there.
            juce::AudioBuffer<float> block (hosted.getArrayOfWritePointers(), c.channels, start, c.block);
            plugin->processBlock (block, midi);
        }
        plugin->releaseResources();

        Engine engine (c.rate, c.block, c.inputDb, c.outputDb);
        engine.process (inProcess, { c.block });

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < hosted.getNumSamples(); ++i)
                ASSERT_EQ (hosted.getSample (ch, i), inProcess.getSample (ch, i)) << at << ", channel " << ch << ", sample " << i;

        // Quiet input could match without the limiter ever working.
        EXPECT_GT (input.getMagnitude (0, 0, input.getNumSamples()), 1.5f) << "the signal should need limiting";
    }
}

namespace
{
    // A format's instance as a host drives it once it is prepared: a state restored at these
    // gains, and a block processed in place.
    struct Prepared
    {
        std::function<void (float inputDb, float outputDb)> restore;
        std::function<void (juce::AudioBuffer<float>&)> process;
    };

    // Restores into `plugin` the state of a fresh instance of its format with its knobs at these gains.
    std::function<void (float, float)> restoresStateInto (juce::AudioPluginInstance& plugin, const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& load)
    {
        return [&plugin, load] (float inputDb, float outputDb)
        {
            auto source = load();
            ASSERT_NE (source, nullptr);
            named (*source, "Input Gain")->setValueNotifyingHost (inputDb / 24.0f);
            named (*source, "Output Gain")->setValueNotifyingHost ((outputDb + 24.0f) / 24.0f);
            runOneBlock (*source);
            juce::MemoryBlock state;
            source->getStateInformation (state);
            plugin.setStateInformation (state.getData(), (int) state.getSize());
        };
    }

    std::function<void (juce::AudioBuffer<float>&)> processes (juce::AudioPluginInstance& plugin)
    {
        return [&plugin] (juce::AudioBuffer<float>& block)
        {
            juce::MidiBuffer midi;
            plugin.processBlock (block, midi);
        };
    }
}

// Hosts restore a session after activating the plug-in (Qtractor's CLAP, VST3 hosts) or hand
// the knobs over with the first block (LV2 hosts): the knobs a state sets after preparing, or
// after a CLAP host's reset, are heard from the first sample, as if set before. A state loaded
// once audio has run glides there, as a knob moved while playing does.
TEST (HostedAudio, KnobsRestoredBeforeTheFirstBlockAreHeardFromItsFirstSampleInEveryFormat)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512, half = block * 20;
    const auto input = Signals::noise (2, 2 * half, 2.0f, 47);

    auto expected = input;
    {
        Engine engine (rate, block, 6.0f, -1.0f);
        juce::AudioBuffer<float> first (expected.getArrayOfWritePointers(), 2, 0, half), second (expected.getArrayOfWritePointers(), 2, half, half);
        engine.process (first, { block });
        engine.setGains (0.0f, 0.0f);
        engine.process (second, { block });
    }

    const auto run = [&] (const std::string& format, const Prepared& plugin)
    {
        auto hosted = input;

        for (int start = 0; start < hosted.getNumSamples(); start += block)
        {
            if (start == 0)
                plugin.restore (6.0f, -1.0f);
            else if (start == half)
                plugin.restore (0.0f, 0.0f);

            juce::AudioBuffer<float> view (hosted.getArrayOfWritePointers(), 2, start, block);
            plugin.process (view);
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < hosted.getNumSamples(); ++i)
                ASSERT_EQ (hosted.getSample (c, i), expected.getSample (c, i))
                    << format << ", channel " << c << ", sample " << i << (i < half ? " (restored before the first block)" : " (restored while playing)");
    };

    Lv2Host lv2;
    const std::pair<std::string, std::function<std::unique_ptr<juce::AudioPluginInstance>()>> juceHosted[] {
        { "VST3", [] { return PluginHost::load (rate, block); } },
        { "LV2", [&lv2] { return lv2.load (rate, block); } },
    };

    for (const auto& [format, load] : juceHosted)
    {
        auto plugin = load();
        ASSERT_NE (plugin, nullptr) << format;
        plugin->prepareToPlay (rate, block);
        run (format, { restoresStateInto (*plugin, load), processes (*plugin) });
    }

    for (const auto afterReset : { false, true })
    {
        ClapHost clap;
        ASSERT_TRUE (clap.loaded() && clap.activate (rate, block));

        if (afterReset)
        {
            auto played = Signals::noise (2, block, 4.0f, 53);
            clap.process (played.getArrayOfWritePointers(), played.getArrayOfWritePointers(), block, { { 0, clap.info (0).id, 12.0 } });
            clap.plugin->reset (clap.plugin);
        }

        const auto restore = [&clap] (float inputDb, float outputDb) { EXPECT_TRUE (clap.load (ClapHost::stateAt (inputDb, outputDb))); };
        const auto process = [&clap] (juce::AudioBuffer<float>& view)
        {
            clap.process (view.getArrayOfWritePointers(), view.getArrayOfWritePointers(), (uint32_t) view.getNumSamples());
        };

        run (afterReset ? "CLAP after a reset" : "CLAP", { restore, process });
    }
}
