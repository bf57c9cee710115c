// Audio through the built bundle in JUCE's VST3 host must be the engine's, sample for sample.
#include "Engine.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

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
