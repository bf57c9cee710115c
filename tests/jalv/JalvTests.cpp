// Debian's jalv, the console LV2 host, running the built Brimstack.lv2 on a private JACK server as
// a user runs it in a terminal, its knobs at their defaults or set on its command line: what
// comes out of its ports is what brimstack-render makes of the same sound through the same
// bundle, sample for sample.
#include "RenderTool.h"
#include "Session.h"
#include "Signals.h"
#include "Takes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <optional>

using RenderTool::Knobs;

namespace
{
    constexpr auto uri = "https://quorvane.example/plugins/brimstack";
    constexpr int widestLag = 4 * Session::period;

    // jalv's console reads commands from stdin and quits at its end: a pipe the test holds open
    // stands for the terminal. Only its reading end reaches jalv.
    struct Console
    {
        Console()
        {
            EXPECT_EQ (pipe2 (ends, O_CLOEXEC), 0);
            fcntl (ends[0], F_SETFD, 0);
        }

        ~Console()
        {
            close (ends[0]);
            close (ends[1]);
        }

        int ends[2] { -1, -1 };
    };

    // jalv on the session's JACK server, finding the build's LV2 folder alone, its console on
    // the pipe; sh hands it the pipe and becomes it, so the pid is jalv's.
    Spawned startJalv (const Session& session, const Console& console, const std::optional<Knobs>& knobs, const juce::File& log)
    {
        auto environment = session.environment();
        environment.push_back ("LV2_PATH=" BRIMSTACK_LV2_FOLDER);

        std::vector<std::string> argv { "sh", "-c", "exec jalv \"$@\" <&" + std::to_string (console.ends[0]), "jalv" };
        if (knobs)
            for (const auto& control : { "inputGain=" + juce::String (knobs->inputDb), "outputGain=" + juce::String (knobs->outputDb) })
                argv.insert (argv.end(), { "-c", control.toStdString() });
        argv.push_back (uri);

        return Spawned (argv, environment, session.homeFolder(), log, log);
    }

    // Loopback connects to the ports as the standalone app names them; jalv names its client
    // after the plug-in too, but its ports by the plug-in's port symbols. It is given the app's
    // names as aliases, which JACK connects by as well.
    bool aliasJalvsPorts (const std::string& server)
    {
        jack_status_t status;
        auto* client = jack_client_open ("brimstack-alias", (jack_options_t) (JackNoStartServer | JackServerName), &status, server.c_str());
        if (client == nullptr)
            return false;

        // Aliased once all four are there: a retry would alias a port again, and a port holds two
        // aliases at most.
        constexpr const char* names[] { "in_1", "in_2", "out_1", "out_2" };
        jack_port_t* ports[4] {};
        auto aliased = waitFor (20.0, [&]
        {
            for (int i = 0; i < 4; ++i)
                ports[i] = jack_port_by_name (client, ("Brimstack:audio_" + std::string (names[i])).c_str());
            return std::count (std::begin (ports), std::end (ports), nullptr) == 0;
        });

        for (int i = 0; i < 4 && aliased; ++i)
            aliased = jack_port_set_alias (ports[i], ("Brimstack:" + std::string (names[i])).c_str()) == 0;

        jack_client_close (client);
        return aliased;
    }

}

TEST (Jalv, PlaysTheLv2AsTheRendererDoesAtItsDefaultsAndWithKnobsOnItsCommandLine)
{
    Session session (true);
    const auto folder = session.homeFolder();

    // Pink noise that needs limiting, then silence for the lag to bring the last of it back in.
    const auto noise = Signals::pink (2, 2 * (int) Session::rate, 0.3f, 61);
    const auto clip = folder.getChildFile ("clip.wav");
    RenderTool::writeAudio (clip, noise, Session::rate, 32);
    juce::AudioBuffer<float> played (2, noise.getNumSamples() + widestLag);
    played.clear();
    for (int c = 0; c < 2; ++c)
        played.copyFrom (c, 0, noise, c, 0, noise.getNumSamples());

    struct Case
    {
        const char* name;
        std::optional<Knobs> onTheCommandLine;  // none: jalv leaves the knobs at their defaults
    };

    for (const auto& [name, onTheCommandLine] : { Case { "defaults", std::nullopt }, Case { "-c inputGain=6 -c outputGain=-1", Knobs { 6.0f, -1.0f } } })
    {
        const auto render = RenderTool::renderedThrough (BRIMSTACK_LV2_BUNDLE, clip, onTheCommandLine.value_or (Knobs { 0.0f, 0.0f }));
        const auto log = folder.getChildFile ("jalv.log");

        Console console;
        auto jalv = startJalv (session, console, onTheCommandLine, log);
        ASSERT_TRUE (aliasJalvsPorts (session.jackServer())) << name << ": jalv's ports did not appear; it said: " << log.loadFileAsString();
        Loopback loopback (session.jackServer());
        ASSERT_TRUE (loopback.connect (20.0)) << name << ": could not connect to jalv's ports";

        const auto take = loopback.playAndRecord (played, 30.0);
        ASSERT_GT (take.getNumSamples(), 0) << name << ": the take did not finish";
        const auto d = Takes::compare (take, render, 0, widestLag, Session::rate);
        std::cout << "[ jalv ] " << name << ": " << Takes::describe (d) << std::endl;

        EXPECT_EQ (d.largest, 0.0f) << name << ": first differs at channel " << d.channel << ", sample " << d.sample << " of the render";
        EXPECT_GT (take.getMagnitude (0, take.getNumSamples()), 0.1f) << name << ": the take is silent";
        EXPECT_EQ (jalv.terminate (5.0), 0) << name << ": jalv did not quit cleanly on SIGTERM; it said: " << log.loadFileAsString();
    }
}
