// The built Brimstack.clap through a raw CLAP host, against the built VST3 through JUCE's: the
// same plug-in, knobs, samples and state chunk.
#include "ClapHost.h"
#include "Engine.h"
#include "PluginHost.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace
{
    std::string textOf (const ClapHost& clap, clap_id param, double value)
    {
        char text[64] {};
        EXPECT_TRUE (clap.params->value_to_text (clap.plugin, param, value, text, sizeof (text))) << value;
        return text;
    }

    // The VST3 knob a CLAP param stands for, by the id both formats give it.
    juce::AudioProcessorParameter* vst3Knob (juce::AudioPluginInstance& vst3, clap_id id)
    {
        for (auto* parameter : vst3.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (hosted->getParameterID() == juce::String (id))
                    return parameter;

        ADD_FAILURE() << "the VST3 has no parameter with id " << id;
        return nullptr;
    }

    // The component's chunk inside JUCE's VST3 host state.
    std::vector<char> vst3Chunk (juce::AudioPluginInstance& vst3)
    {
        juce::MemoryBlock state, chunk;
        vst3.getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;

        if (component == nullptr || ! chunk.fromBase64Encoding (component->getAllSubText()))
            ADD_FAILURE() << "no component chunk in the VST3's state";

        return { static_cast<const char*> (chunk.getData()), static_cast<const char*> (chunk.getData()) + chunk.getSize() };
    }

    constexpr double rangeOf[][2] { { 0.0, 24.0 }, { -24.0, 0.0 } };
}

TEST (Clap, DescribesItselfAsTheVst3DoesWithItsKnobsAndStereoPorts)
{
    ClapHost clap;
    ASSERT_TRUE (clap.loaded());
    const auto vst3Description = PluginHost::describe();
    auto vst3 = PluginHost::load();
    ASSERT_NE (vst3, nullptr);

    const auto& d = *clap.plugin->desc;
    EXPECT_STREQ (d.id, "example.quorvane.brimstack");
    EXPECT_EQ (juce::String (d.name), vst3Description.name);
    EXPECT_EQ (juce::String (d.vendor), vst3Description.manufacturerName);
    EXPECT_EQ (juce::String (d.version), vst3Description.version);
    std::set<std::string> features;
    for (auto** f = d.features; *f != nullptr; ++f)
        features.insert (*f);
    EXPECT_EQ (features, (std::set<std::string> { "audio-effect", "limiter", "mastering", "stereo", "mono" }));

    for (const auto isInput : { true, false })
    {
        clap_audio_port_info_t port {};
        ASSERT_EQ (clap.audioPorts->count (clap.plugin, isInput), 1u) << (isInput ? "inputs" : "outputs");
        ASSERT_TRUE (clap.audioPorts->get (clap.plugin, 0, isInput, &port));
        EXPECT_EQ (port.channel_count, 2u);
        EXPECT_STREQ (port.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ (port.flags & CLAP_AUDIO_PORT_IS_MAIN, CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_FALSE (clap.audioPorts->get (clap.plugin, 1, isInput, &port));
    }

    EXPECT_EQ (clap.latency->get (clap.plugin), (uint32_t) vst3->getLatencySamples());
    ASSERT_EQ (clap.params->count (clap.plugin), 2u);

    for (uint32_t i = 0; i < 2; ++i)
    {
        const auto info = clap.info (i);
        auto* knob = vst3Knob (*vst3, info.id);
        ASSERT_NE (knob, nullptr);
        const auto at = std::string (info.name);

        EXPECT_EQ (juce::String (info.name), knob->getName (100)) << at;
        EXPECT_EQ (info.min_value, rangeOf[i][0]) << at;
        EXPECT_EQ (info.max_value, rangeOf[i][1]) << at;
        EXPECT_EQ (info.flags, (clap_param_info_flags) CLAP_PARAM_IS_AUTOMATABLE) << at;
        EXPECT_EQ (textOf (clap, info.id, info.default_value), knob->getText (knob->getDefaultValue(), 64).toStdString()) << at;

        // Each value reads as the VST3 shows it, and its text reads back as the value.
        for (const auto proportion : { 0.0, 0.25, 0.4321, 1.0 })
        {
            const auto value = info.min_value + proportion * (info.max_value - info.min_value);
            auto vst3Text = knob->getText ((float) proportion, 64);
            if (knob->getLabel().isNotEmpty())
                vst3Text << " " << knob->getLabel();

            const auto text = textOf (clap, info.id, value);
            EXPECT_EQ (text, vst3Text.toStdString()) << at << " at " << value;

            double back = std::numeric_limits<double>::quiet_NaN();
            EXPECT_TRUE (clap.params->text_to_value (clap.plugin, info.id, text.c_str(), &back)) << text;
            EXPECT_NEAR (back, value, 0.005) << at << ": \"" << text << "\"";
        }
    }

    // Invalid UTF-8 from a host is refused, not read past its end.
    double value = 0.0;
    EXPECT_FALSE (clap.params->text_to_value (clap.plugin, clap.info (0).id, "\xf0\x9f", &value));
}

// Whether the editor can be shown depends on the window alone: Qtractor asks an instance whose
// host offers no extensions, then opens the editor of another.
TEST (Clap, OffersItsEditorInAnX11WindowWhateverTheHostOffers)
{
    for (const auto offers : { ClapHost::Offers::paramsAndTimers, ClapHost::Offers::nothing })
    {
        const auto host = offers == ClapHost::Offers::nothing ? "a host offering nothing" : "a host offering params and timers";
        ClapHost clap (offers);
        ASSERT_TRUE (clap.loaded() && clap.gui != nullptr) << host;

        struct Case { const char* api; bool floating, supported; };
        for (const auto& c : { Case { CLAP_WINDOW_API_X11, false, true }, Case { CLAP_WINDOW_API_X11, true, false },
                               Case { CLAP_WINDOW_API_WAYLAND, false, false }, Case { CLAP_WINDOW_API_WIN32, false, false } })
            EXPECT_EQ (clap.gui->is_api_supported (clap.plugin, c.api, c.floating), c.supported)
                << host << ", " << c.api << (c.floating ? " floating" : " embedded");
    }
}

// Noise at four times full scale with knob changes at the samples a host gives them, two in the
// same sample, at a block's first and last sample, out of range and not a number: the CLAP's
// output is the VST3's, split into blocks at the same samples, bit for bit. At 96 kHz the host
// hands the plug-in one buffer for input and output.
TEST (Clap, KnobChangesInsideBlocksGiveTheVst3sSamples)
{
    constexpr uint32_t block = 512;
    constexpr int blocks = 40;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    for (const auto rate : { 44100.0, 96000.0 })
    {
        const auto inPlace = rate > 48000.0;
        ClapHost clap;
        ASSERT_TRUE (clap.loaded());
        const clap_id input = clap.info (0).id, output = clap.info (1).id;
        auto vst3 = PluginHost::load (rate, (int) block);
        ASSERT_NE (vst3, nullptr);
        const std::array vst3Knobs { vst3Knob (*vst3, input), vst3Knob (*vst3, output) };

        // block, time, knob (0 input, 1 output), dB.
        struct Change { int block; uint32_t time; size_t knob; double db; };
        const Change changes[] {
            { 0, 0, 0, 6.0 }, { 2, 37, 0, 12.0 }, { 2, 37, 1, -3.0 }, { 2, 300, 1, -6.5 }, { 5, 511, 0, 24.0 },
            { 6, 1, 0, 0.0 }, { 9, 100, 0, 30.0 }, { 9, 101, 1, -40.0 }, { 12, 200, 0, nan }, { 14, 256, 0, 9.37 },
            { 20, 5, 1, 0.0 }, { 20, 6, 0, 18.0 },
        };

        ASSERT_TRUE (clap.activate (rate, block));
        vst3->prepareToPlay (rate, (int) block);

        const auto noise = Signals::noise (2, (int) block * blocks, 4.0f, 5);
        auto viaClap = noise, viaVst3 = noise;
        juce::AudioBuffer<float> out (2, (int) block);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            const auto start = b * (int) block;
            std::vector<ClapHost::Change> events;
            uint32_t done = 0;

            const auto vst3Until = [&] (uint32_t time)
            {
                if (time > done)
                {
                    juce::AudioBuffer<float> part (viaVst3.getArrayOfWritePointers(), 2, start + (int) done, (int) (time - done));
                    vst3->processBlock (part, midi);
                    done = time;
                }
            };

            for (const auto& c : changes)
            {
                if (c.block != b)
                    continue;

                events.push_back ({ c.time, c.knob == 0 ? input : output, c.db });
                vst3Until (c.time);

                if (! std::isnan (c.db))
                {
                    const auto clamped = std::clamp (c.db, rangeOf[c.knob][0], rangeOf[c.knob][1]);
                    vst3Knobs[c.knob]->setValueNotifyingHost ((float) ((clamped - rangeOf[c.knob][0]) / 24.0));
                }
            }

            vst3Until (block);

            float* const channels[] { viaClap.getWritePointer (0, start), viaClap.getWritePointer (1, start) };
            float* const outputs[] { out.getWritePointer (0), out.getWritePointer (1) };
            clap.process (channels, inPlace ? channels : outputs, block, events);

            if (! inPlace)
                for (int c = 0; c < 2; ++c)
                    viaClap.copyFrom (c, start, out, c, 0, (int) block);
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < viaClap.getNumSamples(); ++i)
                ASSERT_EQ (viaClap.getSample (c, i), viaVst3.getSample (c, i))
                    << rate << " Hz" << (inPlace ? " in place" : "") << ", channel " << c << ", sample " << i << " (block " << i / (int) block << ")";

        EXPECT_LE (viaClap.getMagnitude (0, viaClap.getNumSamples()), 1.0f) << rate;
        EXPECT_TRUE (clap.sent.empty()) << "the host's own changes went back to it";
    }
}

// A host's value is what get_value answers at once, and the state holds it once the main thread
// has run; a host that flushes while nothing is processed sees it at once too.
TEST (Clap, HostValuesReachTheStateAndTheValuesTheHostReads)
{
    ClapHost clap;
    ASSERT_TRUE (clap.loaded());
    const clap_id input = clap.info (0).id, output = clap.info (1).id;

    clap.flush ({ { 0, output, -4.5 } });
    EXPECT_EQ (clap.value (output), -4.5);

    ASSERT_TRUE (clap.activate (48000.0, 256));
    auto noise = Signals::noise (2, 256, 1.0f, 3);
    clap.process (noise.getArrayOfWritePointers(), noise.getArrayOfWritePointers(), 256, { { 10, input, 7.25 } });
    EXPECT_EQ (clap.value (input), 7.25);
    EXPECT_GT (clap.callbacksAsked.load(), 0) << "the plug-in should ask for the main thread to take the value";
    clap.runMainThread();

    Engine engine (48000.0, 256);
    const auto chunk = clap.save();
    engine.processor.setStateInformation (chunk.data(), (int) chunk.size());
    EXPECT_FLOAT_EQ (engine.processor.parameterState.getRawParameterValue ("inputGain")->load(), 7.25f);
    EXPECT_FLOAT_EQ (engine.processor.parameterState.getRawParameterValue ("outputGain")->load(), -4.5f);
    EXPECT_TRUE (clap.sent.empty());
}

// The CLAP state is the processor's chunk, the one the VST3 carries: written and read in pieces
// of any size, a VST3 chunk (with what JUCE's VST3 wrapper adds behind it) loads, and a stream
// that fails part way or a chunk that is not one is refused, leaving the knobs as they were.
TEST (Clap, StateIsTheVst3sChunkInPiecesOfAnySize)
{
    auto vst3 = PluginHost::load();
    ASSERT_NE (vst3, nullptr);
    ClapHost source;
    ASSERT_TRUE (source.loaded());
    const clap_id input = source.info (0).id, output = source.info (1).id;

    source.flush ({ { 0, input, 7.5 }, { 0, output, -2.25 } });
    vst3Knob (*vst3, input)->setValueNotifyingHost (7.5f / 24.0f);
    vst3Knob (*vst3, output)->setValueNotifyingHost ((24.0f - 2.25f) / 24.0f);

    const auto chunk = source.save (7);
    const auto fromVst3 = vst3Chunk (*vst3);
    ASSERT_GE (fromVst3.size(), chunk.size());
    EXPECT_EQ (std::vector<char> (fromVst3.begin(), fromVst3.begin() + (ptrdiff_t) chunk.size()), chunk)
        << "the CLAP chunk: " << std::string (chunk.begin(), chunk.end());
    EXPECT_EQ (source.save (4096), chunk);

    struct Case { const char* name; std::vector<char> bytes; size_t stride, failAfter; bool loads; };
    const Case cases[] {
        { "a byte at a time", chunk, 1, SIZE_MAX, true },
        { "5 bytes at a time", chunk, 5, SIZE_MAX, true },
        { "the VST3's chunk", fromVst3, 4096, SIZE_MAX, true },
        { "a stream failing after 10 bytes", chunk, 3, 10, false },
        { "nothing", {}, 4096, SIZE_MAX, false },
        { "the chunk cut short", std::vector<char> (chunk.begin(), chunk.begin() + 20), 4096, SIZE_MAX, false },
    };

    for (const auto& c : cases)
    {
        ClapHost clap;
        ASSERT_TRUE (clap.loaded());
        clap.flush ({ { 0, input, 1.0 }, { 0, output, -1.0 } });

        EXPECT_EQ (clap.load (c.bytes, c.stride, c.failAfter), c.loads) << c.name;
        EXPECT_EQ (clap.value (input), c.loads ? 7.5 : 1.0) << c.name;
        EXPECT_EQ (clap.value (output), c.loads ? -2.25 : -1.0) << c.name;
        EXPECT_EQ (clap.rescans.size(), c.loads ? 1u : 0u) << c.name << ": the host should read the values again";
        EXPECT_TRUE (clap.sent.empty()) << c.name;
    }
}

// A host's reset leaves nothing of what was played in the look-ahead: silence in, silence out.
TEST (Clap, AResetSilencesTheLookAhead)
{
    for (const auto reset : { false, true })
    {
        ClapHost clap;
        ASSERT_TRUE (clap.loaded() && clap.activate (48000.0, 256));
        auto loud = Signals::noise (2, 256, 4.0f, 11);
        juce::AudioBuffer<float> silence (2, 256);
        silence.clear();
        clap.process (loud.getArrayOfWritePointers(), loud.getArrayOfWritePointers(), 256);

        if (reset)
            clap.plugin->reset (clap.plugin);

        clap.process (silence.getArrayOfWritePointers(), silence.getArrayOfWritePointers(), 256);
        EXPECT_EQ (silence.getMagnitude (0, 256) > 0.0f, ! reset) << (reset ? "after a reset" : "without a reset, the look-ahead still holds the noise");
    }
}

// The host's audio thread sends knob changes while its main thread hands them on and saves the
// state (the threading build watches for races): the last value sent is the one read and saved.
TEST (Clap, TheAudioAndMainThreadsShareTheKnobs)
{
    ClapHost clap;
    ASSERT_TRUE (clap.loaded() && clap.activate (48000.0, 128));
    const auto input = clap.info (0).id;
    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        auto noise = Signals::noise (2, 128, 2.0f, 13);

        for (int b = 0; b < 400; ++b)
            clap.process (noise.getArrayOfWritePointers(), noise.getArrayOfWritePointers(), 128,
                          { { (uint32_t) (b % 128), input, (b % 97) * 0.25 } });

        done = true;
    });

    while (! done)
    {
        clap.runMainThread();
        clap.save();
    }

    audio.join();
    clap.runMainThread();

    EXPECT_EQ (clap.value (input), (399 % 97) * 0.25);
    Engine engine (48000.0, 128);
    const auto chunk = clap.save();
    engine.processor.setStateInformation (chunk.data(), (int) chunk.size());
    EXPECT_EQ (engine.processor.parameterState.getRawParameterValue ("inputGain")->load(), (float) ((399 % 97) * 0.25));
}

// A host may create instances on any thread, a scanner's beside its main thread, while others
// are destroyed (the threading build watches for races): each comes up and goes again.
TEST (Clap, InstancesComeAndGoOnTwoThreadsAtOnce)
{
    std::atomic<int> created { 0 };
    const auto comeAndGo = [&]
    {
        for (int round = 0; round < 8; ++round)
            if (const ClapHost clap; clap.loaded())
                ++created;
    };

    std::thread scanner (comeAndGo);
    comeAndGo();
    scanner.join();

    EXPECT_EQ (created, 16);
}

// A CLAP host of Debian's, Qtractor, reads the built CLAP with its own plug-in scanner: a stereo
// effect without MIDI, two knobs, an editor.
TEST (HeadlessHosts, QtractorsScannerReadsTheClap)
{
    juce::ChildProcess scan;
    ASSERT_TRUE (scan.start ({ "sh", "-c", "echo \"CLAP:$0\" | /usr/lib/*/qtractor/qtractor_plugin_scan", ClapHost::binary() }));
    const auto line = scan.readAllProcessOutput().trim();
    const auto fields = juce::StringArray::fromTokens (line, "|", "");

    ASSERT_GE (fields.size(), 6) << line;
    EXPECT_EQ (fields[0], "CLAP") << line;
    EXPECT_EQ (fields[1], "Brimstack") << line;
    EXPECT_EQ (fields[2], "2:2") << "audio in:out, " << line;
    EXPECT_EQ (fields[3], "0:0") << "MIDI in:out, " << line;
    EXPECT_EQ (fields[4], "2:0") << "controls in:out, " << line;
    EXPECT_TRUE (juce::StringArray::fromTokens (fields[5], ",", "").contains ("EXT")) << "an editor, " << line;
}
