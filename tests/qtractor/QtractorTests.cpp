// Debian's Qtractor, a real CLAP host, playing a session through the built Brimstack.clap on a
// private X server and JACK server, and recorded at its master outputs: what a user of that
// host hears is what brimstack-render makes of the same file through the same .clap, from the
// first sample of a reopened session on, and its editor opens from the track's plug-in list.
#include "ClapHost.h"
#include "Qtractor.h"
#include "RenderTool.h"
#include "ScreenPlate.h"
#include "Signals.h"
#include "Takes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using RenderTool::Knobs;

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


    constexpr int widestLag = 4 * Session::period;

    void expectTheRender (const juce::AudioBuffer<float>& take, const juce::AudioBuffer<float>& render, const std::string& at)
    {
        ASSERT_GT (take.getNumSamples(), 0) << at << ": the take did not finish";
        const auto d = Takes::compare (take, render, pad, widestLag, Session::rate);
        std::cout << "[ Qtractor ] " << at << ": " << Takes::describe (d) << std::endl;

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
        const auto render = RenderTool::renderedThrough (ClapHost::binary(), clip, knobs);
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
