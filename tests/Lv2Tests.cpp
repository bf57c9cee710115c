// The LV2 build through JUCE's LV2 host: the same parameters, state and audio as the VST3.
#include "Engine.h"
#include "PluginHost.h"
#include "Signals.h"
#include "Lv2Host.h"
#include "RenderTool.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    // Sorted, so that two formats listing the same parameters in a different order still compare
    // equal, while a missing, extra or renamed one shows up.
    juce::StringArray names (juce::AudioPluginInstance& plugin)
    {
        juce::StringArray result;
        for (auto* parameter : plugin.getParameters())
            result.add (parameter->getName (64));
        result.sort (false);
        return result;
    }

    // One way of loading the plug-in, with a name for the failure messages. The tests loop over
    // these so that both formats go through identical steps; std::function lets a loader capture
    // the test's host or the case's rate and block.
    struct Format
    {
        const char* name;
        std::function<std::unique_ptr<juce::AudioPluginInstance>()> load;
    };
}

TEST (Lv2, DescribesTheSamePlugIn)
{
    Lv2Host host;
    EXPECT_EQ (host.description.name, "Brimstack");
    EXPECT_EQ (host.description.manufacturerName, "Quorvane");
    EXPECT_EQ (host.description.fileOrIdentifier, "https://quorvane.example/plugins/brimstack");
    EXPECT_EQ (host.description.numInputChannels, 2);
    EXPECT_EQ (host.description.numOutputChannels, 2);
}

// Compares the two formats with each other rather than with fixed values, so a parameter changed
// alike in both still passes.
TEST (Lv2, ParametersMatchTheVst3s)
{
    Lv2Host host;
    const auto lv2 = host.load();
    const auto vst3 = PluginHost::load();
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (vst3, nullptr);

    EXPECT_EQ (names (*lv2), names (*vst3));

    // JUCE's LV2 host formats values itself ("24" where the VST3 says "24.00"), so the texts are
    // compared as the numbers they show.
    for (const auto* name : { "Input Gain", "Output Gain" })
    {
        auto* fromLv2 = named (*lv2, name);
        auto* fromVst3 = named (*vst3, name);
        ASSERT_TRUE (fromLv2 != nullptr && fromVst3 != nullptr) << name;

        EXPECT_FLOAT_EQ (fromLv2->getDefaultValue(), fromVst3->getDefaultValue()) << name << ": default";
        EXPECT_FLOAT_EQ (fromLv2->getValue(), fromVst3->getValue()) << name << ": value when loaded";

        // The tolerance is half a unit in the second decimal, the last digit the VST3 shows, so
        // rounding in either text passes and a different value does not.
        for (const auto normalised : { 0.0f, 0.25f, 0.5f, 0.9f, 1.0f })
            EXPECT_NEAR (fromLv2->getText (normalised, 16).getFloatValue(), fromVst3->getText (normalised, 16).getFloatValue(), 0.005f)
                << name << " at " << normalised << ": '" << fromLv2->getText (normalised, 16) << "' against '" << fromVst3->getText (normalised, 16) << "'";
    }
}

// Saves from one instance and restores into a newly loaded one of the same format, so the gains
// can only have come through the state.
TEST (Lv2, StateRoundTripsAsTheVst3sDoes)
{
    Lv2Host host;
    const Format cases[] { { "VST3", [] { return PluginHost::load(); } }, { "LV2", [&] { return host.load(); } } };
    struct Setting { const char* name; float normalised, decibels; };
    // The decibels follow from the ranges: input gain runs from 0 to 24 dB, so 0.5 is 12 dB;
    // output gain runs from -24 to 0 dB, so 0.75 is -24 + 18 = -6 dB.
    const Setting settings[] { { "Input Gain", 0.5f, 12.0f }, { "Output Gain", 0.75f, -6.0f } };

    for (const auto& c : cases)
    {
        const auto saved = c.load();
        ASSERT_NE (saved, nullptr) << c.name;
        saved->prepareToPlay (48000.0, 512);

        for (const auto& setting : settings)
            named (*saved, setting.name)->setValueNotifyingHost (setting.normalised);

        // A value set from outside reaches the LV2 only when a block runs, so without this the
        // state could be saved with the gains from before.
        runOneBlock (*saved);
        juce::MemoryBlock state;
        saved->getStateInformation (state);

        const auto restored = c.load();
        ASSERT_NE (restored, nullptr) << c.name;
        restored->prepareToPlay (48000.0, 512);
        restored->setStateInformation (state.getData(), (int) state.getSize());
        runOneBlock (*restored);

        for (const auto& setting : settings)
        {
            auto* parameter = named (*restored, setting.name);
            EXPECT_NEAR (parameter->getValue(), setting.normalised, 1.0e-6f) << c.name << ", " << setting.name;
            // Checks the text as well, since the right normalised value could still be shown on
            // the wrong scale.
            EXPECT_NEAR (parameter->getText (parameter->getValue(), 16).getFloatValue(), setting.decibels, 0.005f) << c.name << ", " << setting.name;
        }
    }
}

TEST (Lv2, AudioMatchesTheVst3FromTheFirstSample)
{
    // Gains set before playing reach the LV2 only with the first block, the VST3 at once; both
    // must still start at them, and match the engine run in-process. They are set after
    // preparing, as hosts do: JUCE's LV2 host makes its instance anew when it prepares, from
    // ports that have not yet heard a value set before.
    struct Case { double rate; int block; float inputDb, outputDb; };
    const Case cases[] { { 48000.0, 512, 0.0f, 0.0f }, { 48000.0, 512, 12.0f, -3.0f },
                         { 44100.0, 64, 24.0f, 0.0f }, { 96000.0, 1024, 6.5f, -24.0f } };
    Lv2Host host;

    for (const auto& c : cases)
    {
        const auto at = juce::String (c.rate) + " Hz, block " + juce::String (c.block) + ", gains "
                        + juce::String (c.inputDb) + "/" + juce::String (c.outputDb) + " dB";
        const auto input = Signals::noise (2, c.block * 40, 0.5f, 43);
        Engine engine (c.rate, c.block, c.inputDb, c.outputDb);
        // The engine works in place, so it gets a copy and the input stays untouched for the
        // hosted runs.
        auto expected = input;
        engine.process (expected, { c.block });

        const Format formats[] { { "LV2", [&] { return host.load (c.rate, c.block); } },
                                 { "VST3", [&] { return PluginHost::load (c.rate, c.block); } } };

        for (const auto& format : formats)
        {
            auto plugin = format.load();
            ASSERT_NE (plugin, nullptr) << format.name << ", " << at;
            plugin->prepareToPlay (c.rate, c.block);
            // Turns decibels into the normalised range: 6.5 dB of input gain becomes about 0.271,
            // and an output gain of -3 dB becomes 21 / 24 = 0.875.
            named (*plugin, "Input Gain")->setValueNotifyingHost (c.inputDb / 24.0f);
            named (*plugin, "Output Gain")->setValueNotifyingHost ((c.outputDb + 24.0f) / 24.0f);

            auto hosted = input;
            juce::MidiBuffer midi;

            // The input is 40 blocks long, so the last block is a full one. Each block refers to
            // the samples of hosted, which the plug-in overwrites in place.
            for (int start = 0; start < hosted.getNumSamples(); start += c.block)
            {
                juce::AudioBuffer<float> block (hosted.getArrayOfWritePointers(), 2, start, c.block);
                plugin->processBlock (block, midi);
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < hosted.getNumSamples(); ++i)
                    ASSERT_EQ (hosted.getSample (ch, i), expected.getSample (ch, i))
                        << format.name << ", " << at << ", channel " << ch << ", sample " << i;
        }
    }
}

TEST (HeadlessHosts, Lv2fileRendersWhatTheVst3RendersInBlocksOfAnyLength)
{
    // lv2file promises no block length and names no maximum: blocks longer than the plug-in
    // prepared for are split inside it. Noise twice full scale, so that both stages work.
    constexpr double rate = 48000.0;
    const auto input = Signals::noise (2, (int) rate * 2, 2.0f, 7);
    RenderTool::Folder folder;
    RenderTool::writeAudio (folder ("in.wav"), input, rate, 32);

    // The reference is the VST3 in blocks of 512. The 96000 samples do not divide evenly, so the
    // last block has 256.
    auto vst3 = PluginHost::load (rate, 512);
    ASSERT_NE (vst3, nullptr);
    vst3->prepareToPlay (rate, 512);
    auto expected = input;
    juce::MidiBuffer midi;
    for (int start = 0; start < expected.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, start, juce::jmin (512, expected.getNumSamples() - start));
        vst3->processBlock (block, midi);
    }

    // LV2_PATH lists directories that contain bundles, not bundles themselves, hence the parent.
    // lv2file is given only the plug-in's URI and finds the bundle through this.
    setenv ("LV2_PATH", juce::File (BRIMSTACK_LV2_BUNDLE).getParentDirectory().getFullPathName().toRawUTF8(), 1);

    // The first length equals the reference's own; the second is nearly 20 times as long. Both
    // must give the same samples.
    for (const auto* block : { "512", "10000" })
    {
        // Each length writes a file of its own, so the second run cannot be judged by what the
        // first left behind.
        const auto out = folder ((juce::String ("out-") + block + ".wav").toRawUTF8());
        const auto result = RenderTool::run (folder.dir.getFile(), { "-b", block, "-i", folder ("in.wav").getFullPathName(), "-o", out.getFullPathName(),
                                                                     "https://quorvane.example/plugins/brimstack" },
                                             120.0, { juce::File ("/usr/bin/lv2file"), {}, {} });
        ASSERT_EQ (result.exitCode, 0) << "lv2file -b " << block << ": " << result.err << result.out;

        const auto rendered = RenderTool::readAudio (out);
        // Length and channel count come first, because the loops below index the rendered audio by
        // the expected one's size.
        ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples()) << "lv2file -b " << block;
        ASSERT_EQ (rendered.getNumChannels(), 2) << "lv2file -b " << block;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_EQ (rendered.getSample (ch, i), expected.getSample (ch, i)) << "lv2file -b " << block << ", channel " << ch << ", sample " << i;
    }

    // Tests that run later in this process should not search that directory.
    unsetenv ("LV2_PATH");
}

TEST (Lv2, TheBundlesTurtleIsValidAgainstTheLv2Specifications)
{
    const juce::File bundle (BRIMSTACK_LV2_BUNDLE);
    juce::StringArray files;
    for (const auto& ttl : bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        files.add (ttl.getFullPathName());
    // Asserted before the validator runs: a wildcard that matched too little would leave part of
    // the bundle, or all of it, unchecked.
    ASSERT_EQ (files.size(), 3) << "manifest, plug-in and editor in " << bundle.getFullPathName();

    RenderTool::Folder folder;
    // The files go to the validator together in one run, and its exit code decides.
    const auto result = RenderTool::run (folder.dir.getFile(), files, 120.0, { juce::File ("/usr/bin/lv2_validate"), {}, {} });
    EXPECT_EQ (result.exitCode, 0) << result.err;
}
