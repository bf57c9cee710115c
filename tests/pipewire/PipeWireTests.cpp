// PipeWire's filter-chain running the built Brimstack.lv2 as the shipped
// packaging/pipewire/brimstack-limiter.conf sets it up, on a desktop of the test's own: a private
// PipeWire on a dummy driver with a null sink for the output device, and WirePlumber (on a
// private session bus) linking the streams. What a player sends to "Brimstack limiter" reaches
// the output device as brimstack-render makes it of the same file through the same .lv2, with
// the knobs set in the file's control section or changed with pw-cli while it plays.
#include "RenderTool.h"
#include "Signals.h"
#include "Spawned.h"
#include "Takes.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>

using RenderTool::Knobs;

namespace
{
    constexpr double rate = 48000.0;

    // Half a second of silence before the noise, and after it for the look-ahead's tail.
    constexpr int pad = (int) rate / 2;

    // The daemon as a desktop's, less the sound card: a dummy driver clocks the graph, and a null
    // sink, the default output, stands for the speakers (its monitor is what they would play).
    constexpr auto daemonConfig = R"(
context.properties = {
    core.daemon           = true
    core.name             = pipewire-0
    default.clock.rate    = 48000
    default.clock.quantum = 1024
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = speakers
            node.description = Speakers
            media.class      = Audio/Sink
            audio.position   = [ FL FR ]
            priority.session = 2000
        }
    }
]
)";

    // The shipped drop-in, its control section set to `knobs` as a user would edit it.
    std::string dropIn (Knobs knobs)
    {
        const auto shipped = juce::File (BRIMSTACK_PIPEWIRE_CONF).loadFileAsString().toStdString();
        const auto set = [] (const std::string& text, const std::string& knob, float db)
        {
            std::smatch value;
            if (! std::regex_search (text, value, std::regex ("(" + knob + R"(\s*=\s*)[-+0-9.]+)")))
                return text;
            return value.prefix().str() + value[1].str() + juce::String (db, 1).toStdString() + value.suffix().str();
        };
        return set (set (shipped, "inputGain", knobs.inputDb), "outputGain", knobs.outputDb);
    }

    // A user's session with the drop-in installed: PipeWire, WirePlumber and the session bus
    // they talk over, each stopped by its pid when the desktop goes (WirePlumber first).
    class Desktop
    {
    public:
        explicit Desktop (const std::string& conf)
        {
            const auto runtime = folder ("run"), home = folder ("home");
            const auto config = home.getChildFile (".config/pipewire");
            config.getChildFile ("pipewire.conf.d").createDirectory();
            config.getChildFile ("pipewire.conf").replaceWithText (daemonConfig);
            config.getChildFile ("pipewire.conf.d/brimstack-limiter.conf").replaceWithText (conf);
            runtime.createDirectory();

            const auto bus = "unix:path=" + runtime.getChildFile ("bus").getFullPathName().toStdString();
            environment = { "PATH=" + std::string (std::getenv ("PATH")), "HOME=" + home.getFullPathName().toStdString(),
                            "XDG_RUNTIME_DIR=" + runtime.getFullPathName().toStdString(), "DBUS_SESSION_BUS_ADDRESS=" + bus,
                            // The build's bundle alone, not one installed in ~/.lv2 or /usr/lib/lv2.
                            "LV2_PATH=" BRIMSTACK_LV2_FOLDER };

            dbus.emplace (std::vector<std::string> { "dbus-daemon", "--session", "--nofork", "--address=" + bus }, environment);
            pipewire.emplace (std::vector<std::string> { "pipewire" }, environment, folder.dir.getFile(), juce::File(), folder ("pipewire.log"));
            wireplumber.emplace (std::vector<std::string> { "wireplumber" }, environment, folder.dir.getFile(), juce::File(), folder ("wireplumber.log"));
        }

        // WirePlumber has sent the limiter's output on to the output device.
        bool ready()
        {
            return waitFor (20.0, [this] { return said ({ "pw-link", "--links" }).contains ("effect_output.brimstack:output_FL\n  |-> speakers:playback_FL"); });
        }

        juce::String log() const { return folder ("pipewire.log").loadFileAsString() + folder ("wireplumber.log").loadFileAsString(); }

        // Runs a PipeWire tool to its end: whether it succeeded, and what it printed.
        bool ran (std::vector<std::string> argv)
        {
            Spawned tool (std::move (argv), environment, folder.dir.getFile(), folder ("said.txt"));
            return tool.wait (30.0) == 0;
        }

        // What a PipeWire tool printed; empty if it failed.
        juce::String said (std::vector<std::string> argv)
        {
            return ran (std::move (argv)) ? folder ("said.txt").loadFileAsString() : juce::String();
        }

        // The node named so, as pw-dump shows it.
        juce::var node (const std::string& name)
        {
            const auto dump = juce::JSON::parse (said ({ "pw-dump", name }));
            return dump.size() == 1 ? dump[0] : juce::var();
        }

        // What reaches the output device while a player sends `file` to the default output, as a
        // desktop's player does; `whilePlaying` runs once the player has started.
        juce::AudioBuffer<float> take (const juce::File& file, const std::function<void()>& whilePlaying)
        {
            const auto recording = folder ("take.wav");
            Spawned recorder ({ "pw-record", "--target", "speakers", "-P", "{ stream.capture.sink = true }",
                                "--format", "f32", "--rate", "48000", "--channels", "2", recording.getFullPathName().toStdString() },
                              environment);
            if (! waitFor (10.0, [this] { return said ({ "pw-link", "--links" }).contains ("speakers:monitor_FR\n  |-> pw-record:input_FR"); }))
                return {};

            Spawned player ({ "pw-play", file.getFullPathName().toStdString() }, environment);
            whilePlaying();
            if (player.wait (60.0) != 0)
                return {};

            juce::Thread::sleep (500); // the last quantum on its way to the recorder
            recorder.terminate (10.0);
            return RenderTool::readAudio (recording);
        }

        RenderTool::Folder folder;

    private:
        std::vector<std::string> environment;
        std::optional<Spawned> dbus, pipewire, wireplumber;
    };

    // Pink noise that needs limiting, between the silences.
    juce::AudioBuffer<float> withSilenceAround (int seconds, unsigned seed)
    {
        const auto noise = Signals::pink (2, seconds * (int) rate, 0.3f, seed);
        juce::AudioBuffer<float> audio (2, noise.getNumSamples() + 2 * pad);
        audio.clear();
        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, pad, noise, c, 0, noise.getNumSamples());
        return audio;
    }


    // The take from a little before its sound on: the recorder starts well before the player, so
    // the take opens on silence of no set length, longer than the lags Takes searches.
    constexpr int slack = 256;

    juce::AudioBuffer<float> from (const juce::AudioBuffer<float>& audio, int start)
    {
        juce::AudioBuffer<float> rest (audio.getNumChannels(), std::max (0, audio.getNumSamples() - start));
        for (int c = 0; c < audio.getNumChannels(); ++c)
            rest.copyFrom (c, 0, audio, c, start, rest.getNumSamples());
        return rest;
    }

    juce::AudioBuffer<float> fromItsSound (const juce::AudioBuffer<float>& take)
    {
        for (int i = 0; i < take.getNumSamples(); ++i)
            for (int c = 0; c < take.getNumChannels(); ++c)
                if (std::abs (take.getSample (c, i)) > 0.0f)
                    return from (take, std::max (0, i - pad - slack));
        return {};
    }

    std::vector<std::string> brimstackParams (const juce::var& node)
    {
        std::vector<std::string> names;
        if (const auto* infos = node["info"]["params"]["PropInfo"].getArray())
            for (const auto& info : *infos)
                if (info["name"].toString().startsWith ("brimstack:"))
                    names.push_back (info["name"].toString().toStdString());
        return names;
    }

    // The knob's value as the node shows it, from Props' name-value list.
    float shown (const juce::var& node, const juce::String& param)
    {
        if (const auto* props = node["info"]["params"]["Props"].getArray())
            for (const auto& prop : *props)
                if (const auto* list = prop["params"].getArray())
                    for (int i = 0; i + 1 < list->size(); i += 2)
                        if ((*list)[i].toString() == param)
                            return (float) (*list)[i + 1];
        return std::nanf ("");
    }
}

TEST (PipeWire, FilterChainPlaysTheShippedLimiterAsTheRendererDoesWithItsKnobsSetInTheConfigOrByPwCli)
{
    RenderTool::Folder files;
    const auto clipAudio = withSilenceAround (2, 61);
    const auto clip = files ("clip.wav");
    RenderTool::writeAudio (clip, clipAudio, rate, 32);

    // Knobs changed with pw-cli while a player plays five seconds of noise and then the clip, in
    // one stream: the clip is held against the render of the whole.
    const auto lead = withSilenceAround (5, 7);
    juce::AudioBuffer<float> leadAudio (2, lead.getNumSamples() + clipAudio.getNumSamples());
    for (int c = 0; c < 2; ++c)
    {
        leadAudio.copyFrom (c, 0, lead, c, 0, lead.getNumSamples());
        leadAudio.copyFrom (c, lead.getNumSamples(), clipAudio, c, 0, clipAudio.getNumSamples());
    }
    const auto ledIn = files ("led-in.wav");
    RenderTool::writeAudio (ledIn, leadAudio, rate, 32);

    // After pw-cli, the engine glides to the new knobs in single precision, and here it stops
    // short by 0.005 dB, a gain 5.7e-4 too high, some two seconds after the change, and stays
    // there: the clip, three seconds later still, is then off by at most 1.0e-3 of its peak.
    // 2e-3 (0.017 dB) leaves room for that, where a knob off by 0.1 dB (1.2e-2) or a misplaced
    // sample (some 0.3) fails.
    struct Case { const char* name; Knobs inConfig; std::optional<Knobs> byPwCli; float tolerance; };
    const Case cases[] {
        { "the shipped file", { 0.0f, 0.0f }, std::nullopt, 0.0f },
        { "the config's control section", { 6.0f, -1.0f }, std::nullopt, 0.0f },
        { "pw-cli, while it plays", { 0.0f, 0.0f }, Knobs { 6.0f, -1.0f }, 2.0e-3f },
    };

    for (const auto& row : cases)
    {
        const auto knobs = row.byPwCli.value_or (row.inConfig);
        const auto at = std::string (row.name) + " at " + knobs.name();
        const auto played = row.byPwCli ? ledIn : clip;
        const auto clipStart = row.byPwCli ? lead.getNumSamples() : 0;
        const auto render = from (RenderTool::renderedThrough (BRIMSTACK_LV2_BUNDLE, played, knobs), clipStart);

        Desktop desktop (dropIn (row.inConfig));
        ASSERT_TRUE (desktop.ready()) << at << ": the limiter's output never reached the output device; the logs:\n" << desktop.log();

        // The virtual sink offers the plug-in's knobs (and its enabled and free-wheeling ports,
        // which PipeWire shows as controls like any other), as the config set them.
        const auto sink = desktop.node ("effect_input.brimstack");
        EXPECT_EQ (brimstackParams (sink), (std::vector<std::string> { "brimstack:freeWheeling", "brimstack:enabled", "brimstack:inputGain", "brimstack:outputGain" })) << at;
        EXPECT_EQ (shown (sink, "brimstack:inputGain"), row.inConfig.inputDb) << at;
        EXPECT_EQ (shown (sink, "brimstack:outputGain"), row.inConfig.outputDb) << at;

        // A user makes it the default output, as docs/pipewire.md says.
        ASSERT_TRUE (desktop.ran ({ "wpctl", "set-default", sink["id"].toString().toStdString() })) << at;
        ASSERT_TRUE (waitFor (10.0, [&] { return desktop.said ({ "wpctl", "inspect", "@DEFAULT_AUDIO_SINK@" }).contains ("effect_input.brimstack"); }))
            << at << ": Brimstack limiter did not become the default output";

        const auto take = fromItsSound (desktop.take (played, [&]
        {
            if (! row.byPwCli)
                return;

            // Into the lead-in's noise, well before the clip.
            EXPECT_TRUE (waitFor (10.0, [&] { return desktop.said ({ "pw-link", "--links" }).contains ("pw-play:output_FL\n  |-> effect_input.brimstack:playback_FL"); }))
                << at << ": the player never reached Brimstack limiter";
            juce::Thread::sleep (1000);
            EXPECT_TRUE (desktop.ran ({ "pw-cli", "set-param", "effect_input.brimstack", "Props", "{ params = [ \"brimstack:inputGain\" "
                                        + juce::String (knobs.inputDb, 1).toStdString() + " \"brimstack:outputGain\" "
                                        + juce::String (knobs.outputDb, 1).toStdString() + " ] }" })) << at;
        }));
        ASSERT_GT (take.getNumSamples(), 0) << at << ": nothing reached the output device; the logs:\n" << desktop.log();

        const auto now = desktop.node ("effect_input.brimstack");
        EXPECT_EQ (shown (now, "brimstack:inputGain"), knobs.inputDb) << at;
        EXPECT_EQ (shown (now, "brimstack:outputGain"), knobs.outputDb) << at;

        const auto d = Takes::compare (from (take, clipStart), render, pad, 2 * slack, rate);
        std::cout << "[ PipeWire ] " << at << ": " << Takes::describe (d) << std::endl;

        ASSERT_GE (d.lag, 0) << at << ": the take is shorter than the render";
        EXPECT_LE (d.largest, row.tolerance * render.getMagnitude (0, render.getNumSamples()))
            << at << ": first differs at channel " << d.channel << ", sample " << d.sample << " of the clip's render";
        EXPECT_GT (take.getMagnitude (0, take.getNumSamples()), 0.1f) << at << ": the take is silent";
    }
}
