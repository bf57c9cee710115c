// Debian's Qtractor, a real CLAP host, playing a session through the built Brimstack.clap on a
// private X server and JACK server, and recorded at its master outputs: what a user of that
// host hears is what brimstack-render makes of the same file through the same .clap, from the
// first sample of a reopened session on, and its editor opens from the track's plug-in list.
#include "ClapHost.h"
#include "Qtractor.h"
#include "RenderTool.h"
#include "ScreenPlate.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace
{
    // Qtractor fades a clip in over its first period and out over its last 767 frames, so the
    // clip's sound lies between stretches of silence longer than that.
    constexpr int pad = 2 * Session::period;

    // Pink noise that needs limiting, two seconds of it between the silences.
    juce::AudioBuffer<float> clipAudio()
    {
        const auto noise = Signals::pink (2, 2 * (int) Session::rate, 0.3f, 61);
        juce::AudioBuffer<float> audio (2, noise.getNumSamples() + 2 * pad);
        audio.clear();

        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, pad, noise, c, 0, noise.getNumSamples());

        return audio;
    }

    struct Knobs
    {
        float inputDb, outputDb;

        std::string name() const { return juce::String (inputDb).toStdString() + "/" + juce::String (outputDb).toStdString() + " dB"; }
    };

    juce::AudioBuffer<float> rendered (const juce::File& folder, const juce::File& clip, Knobs knobs)
    {
        const auto out = folder.getChildFile ("rendered.wav");
        const auto run = RenderTool::run (folder, { clip.getFullPathName(), out.getFullPathName(), "--plugin", ClapHost::binary(),
                                                    "--input-gain", juce::String (knobs.inputDb), "--output-gain", juce::String (knobs.outputDb), "--quiet" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return RenderTool::readAudio (out);
    }

    // How far a take lies from the render, where their sounds line up: the take starts with the
    // frames of the plug-in's look-ahead (Brimstack reports no latency), which a cross-
    // correlation over the sound's first stretch finds.
    struct Difference
    {
        int lag = -1;
        float largest = 0.0f, firstSecond = 0.0f;
        int channel = -1, sample = -1;      // the first sample that differs
    };

    constexpr int widestLag = 4 * Session::period;

    Difference compare (const juce::AudioBuffer<float>& take, const juce::AudioBuffer<float>& render)
    {
        Difference d;
        const auto length = render.getNumSamples();

        if (take.getNumSamples() < length + widestLag)
            return d;

        auto best = -1.0;
        for (int lag = 0; lag <= widestLag; ++lag)
        {
            auto sum = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = pad; i < pad + 8192; ++i)
                    sum += (double) take.getSample (c, i + lag) * render.getSample (c, i);

            if (sum > best)
                std::tie (best, d.lag) = std::pair { sum, lag };
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                const auto off = std::abs (take.getSample (c, i + d.lag) - render.getSample (c, i));

                if (off > 0.0f && (d.sample < 0 || i < d.sample))
                    std::tie (d.channel, d.sample) = std::pair { c, i };

                d.largest = std::max (d.largest, off);
                if (i < (int) Session::rate)
                    d.firstSecond = std::max (d.firstSecond, off);
            }

        return d;
    }

    void expectTheRender (const juce::AudioBuffer<float>& take, const juce::AudioBuffer<float>& render, const std::string& at)
    {
        ASSERT_GT (take.getNumSamples(), 0) << at << ": the take did not finish";
        const auto d = compare (take, render);
        std::cout << "[ Qtractor ] " << at << ": " << d.lag << " frames late, largest difference " << d.largest
                  << ", in the first second " << d.firstSecond << std::endl;

        EXPECT_EQ (d.largest, 0.0f) << at << ": first differs at channel " << d.channel << ", sample " << d.sample << " of the render";
        EXPECT_GT (take.getMagnitude (0, take.getNumSamples()), 0.1f) << at << ": the take is silent";
    }
}

TEST (Qtractor, PlaysTheClapAsTheRendererDoesFromAReopenedSessionsFirstSampleAndOpensItsEditor)
{
    Session session (true);
    ASSERT_FALSE (session.displayName().empty());
    setenv ("DISPLAY", session.displayName().c_str(), 1);
    Qtractor qtractor (session);

    const auto folder = session.homeFolder().getChildFile ("sessions");
    folder.createDirectory();
    const auto clip = folder.getChildFile ("clip.wav");
    const auto audio = clipAudio();
    RenderTool::writeAudio (clip, audio, Session::rate, 32);
    const auto frames = audio.getNumSamples() + widestLag;

    // The first setting is also saved, reopened and shown.
    struct Case { Knobs knobs; bool reopened; };

    for (const auto& [knobs, reopened] : { Case { { 6.0f, -1.0f }, true }, Case { { 12.0f, -3.0f }, false } })
    {
        const auto render = rendered (folder, clip, knobs);
        const auto file = folder.getChildFile ("brimstack.qtr");
        qtractor.writeSession (file, clip, audio.getNumSamples(), ClapHost::stateAt (knobs.inputDb, knobs.outputDb));

        ASSERT_TRUE (qtractor.open (file)) << knobs.name() << ": Qtractor did not show the session; its log: " << qtractor.log().loadFileAsString();
        expectTheRender (MasterTake (session.jackServer()).record (frames), render, knobs.name() + ", as written");

        if (! reopened)
            continue;

        // Saved and reopened, the session plays as the render from its first sample.
        ASSERT_TRUE (qtractor.save()) << "Qtractor did not save the session";
        ASSERT_TRUE (qtractor.open (file)) << "the saved session did not open";
        expectTheRender (MasterTake (session.jackServer()).record (frames), render, knobs.name() + ", saved and reopened");

        // A double-click on the plug-in in the track's list opens Brimstack's own editor.
        ASSERT_TRUE (session.xdotool ({ "mousemove", "--window", std::to_string (qtractor.mainWindow()), "180", "178",
                                        "click", "--repeat", "2", "--delay", "80", "1" }));
        const auto editor = qtractor.window ("Brimstack - T1", 10.0);
        ASSERT_NE (editor, 0u) << "no editor window opened";
        juce::Thread::sleep (1500);
        ScreenPlate::expectPlateShown (editor, ScreenPlate::scaled (0), "the editor in Qtractor's window");
    }
}
