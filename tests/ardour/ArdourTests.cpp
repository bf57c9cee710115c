// Debian's Ardour, headless on its dummy backend: its Lua session tool makes a session with
// Brimstack on a stereo track at +12 dB input gain, saves and closes it, and its export tool
// reopens it in a fresh process and renders it. What it renders is what brimstack-render makes
// of the same clip through the same bundle, from the first sample on, for the LV2 and the VST3,
// and for a session saved with an earlier LV2 whose knobs were not yet control ports.
#include "RenderTool.h"
#include "Signals.h"
#include "Spawned.h"
#include "Takes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int clipFrames = 3 * (int) rate;
    constexpr int tenth = (int) rate / 10;

    // Silence a tenth of a second long on either side of the clip: Ardour runs the plug-in on
    // silence before the sound reaches it, as a session that starts quiet does.
    constexpr int silence = tenth;

    // The clip's sine repeats every 48 frames, so the lag is sought within one period of where
    // the clip lies in the session: the look-ahead and whatever Ardour adds.
    constexpr int widestLag = 47;

    constexpr float inputDb = 12.0f, outputDb = 0.0f;

    struct Format
    {
        const char* name;
        juce::File bundle;
        const char* id;
        bool normalised;    // Ardour sets a VST3's parameters as 0 … 1 over the knob's range
    };

    struct Case
    {
        std::string name;
        Format format;
        // A session saved earlier, in this folder, reopened in place of one made now.
        const char* saved = nullptr;
    };

    // Ardour as a user would run it, but in a private home, so that no user's settings or plug-in
    // cache come in: it sees only the built bundles, and the test sine's script among its own.
    struct Ardour
    {
        Ardour()
        {
            const auto scripts = home.getChildFile (".config/ardour7/scripts");
            EXPECT_TRUE (scripts.createDirectory());
            EXPECT_TRUE (juce::File (BRIMSTACK_ARDOUR_SCRIPTS).getChildFile ("sine.lua").copyFileTo (scripts.getChildFile ("sine.lua")));

            // Ardour lists a VST3 from the cache its scanner writes, as after its plug-in scan.
            const auto scan = run ({ "/usr/lib/ardour7/ardour-vst3-scanner", juce::File (BRIMSTACK_VST3_BUNDLE).getFullPathName().toStdString() }, "scan");
            EXPECT_EQ (scan, 0) << "Ardour's VST3 scanner failed: " << log ("scan");
        }

        // Runs one of Ardour's programs to its end, its output in a log: its exit code.
        int run (std::vector<std::string> argv, const std::string& logName, double seconds = 120.0) const
        {
            const auto out = home.getChildFile (logName + ".log");
            Spawned program (std::move (argv),
                             { "HOME=" + home.getFullPathName().toStdString(), "PATH=/usr/bin:/bin",
                               "LD_LIBRARY_PATH=/usr/lib/ardour7",
                               "LV2_PATH=" + juce::File (BRIMSTACK_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString(),
                               "VST3_PATH=" + juce::File (BRIMSTACK_VST3_BUNDLE).getParentDirectory().getFullPathName().toStdString() },
                             home, out, out);
            return program.wait (seconds);
        }

        juce::String log (const std::string& logName) const { return home.getChildFile (logName + ".log").loadFileAsString(); }

        RenderTool::Folder folder;
        juce::File home = folder ("home");
    };

    std::string knob (float db, float low, float high, bool normalised)
    {
        return juce::String (normalised ? (db - low) / (high - low) : db).toStdString();
    }

    // Ardour keeps a bounced clip as one mono file a channel, in a folder named for the session's.
    juce::File clipFiles (const juce::File& session)
    {
        return session.getChildFile ("interchange").getChildFile (session.getFileName()).getChildFile ("audiofiles");
    }

    // A saved session is kept without its clip, which is as long as the one made now and is the
    // test sine too: it is written where Ardour looks for it.
    void writeClip (const juce::File& session)
    {
        const auto sine = Signals::sine (1, clipFrames, rate, 1000.0, std::sqrt (2.0f) * juce::Decibels::decibelsToGain (-30.0f));
        EXPECT_TRUE (clipFiles (session).createDirectory());
        for (const auto* file : { "clip%L.wav", "clip%R.wav" })
            RenderTool::writeAudio (clipFiles (session).getChildFile (file), sine, rate, 32);
    }

    juce::AudioBuffer<float> sessionClip (const juce::File& session)
    {
        const auto files = clipFiles (session);
        const auto left = RenderTool::readAudio (files.getChildFile ("clip%L.wav"));
        const auto right = RenderTool::readAudio (files.getChildFile ("clip%R.wav"));
        juce::AudioBuffer<float> clip (2, left.getNumSamples());
        clip.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
        clip.copyFrom (1, 0, right, 0, 0, std::min (left.getNumSamples(), right.getNumSamples()));
        return clip;
    }

    double rmsDb (const juce::AudioBuffer<float>& audio, int channel, int start)
    {
        return juce::Decibels::gainToDecibels ((double) audio.getRMSLevel (channel, start, tenth), -300.0);
    }

    std::string fixed (double value)
    {
        std::ostringstream text;
        text << std::fixed << std::setprecision (4) << value;
        return text.str();
    }
}

TEST (Ardour, PlaysASavedAndReopenedSessionAsTheRendererDoesFromItsFirstSample)
{
    Ardour ardour;

    const Format lv2 { "LV2", juce::File (BRIMSTACK_LV2_BUNDLE), "https://quorvane.example/plugins/brimstack", false };
    const Format vst3 { "VST3", juce::File (BRIMSTACK_VST3_BUNDLE), "ABCDEF019182FAEB4D616E7547396533", true };

    // The earlier session was saved by this Ardour with the LV2 of when its knobs were patch
    // properties, set at the same knobs through Ardour's property controls, on a session made as
    // session.lua makes one: Ardour kept the knobs only in the plug-in's state, not as port values.
    for (const auto& test : { Case { "LV2", lv2 }, Case { "VST3", vst3 },
                              Case { "LV2 saved before control ports", lv2, "saved-before-control-ports" } })
    {
        const auto& name = test.name;
        const auto& format = test.format;
        const auto session = ardour.folder (name.c_str());

        if (test.saved != nullptr)
        {
            ASSERT_TRUE (juce::File (BRIMSTACK_ARDOUR_SCRIPTS).getChildFile (test.saved).copyDirectoryTo (session)) << name << ": the saved session";
            writeClip (session);
        }
        else
        {
            const auto made = ardour.run ({ "/usr/bin/ardour7-lua", juce::File (BRIMSTACK_ARDOUR_SCRIPTS).getChildFile ("session.lua").getFullPathName().toStdString(),
                                            session.getFullPathName().toStdString(), "brimstack", format.name, format.id,
                                            knob (inputDb, 0.0f, 24.0f, format.normalised), knob (outputDb, -24.0f, 0.0f, format.normalised),
                                            std::to_string (clipFrames), std::to_string (silence), std::to_string (silence) }, name + "-session");
            ASSERT_EQ (made, 0) << name << ": the session was not made; Ardour said: " << ardour.log (name + "-session");
        }

        const auto takeFile = ardour.folder ((name + "-export.wav").c_str());
        const auto exported = ardour.run ({ "/usr/bin/ardour7-export", "-b", "float", "-o", takeFile.getFullPathName().toStdString(),
                                            session.getFullPathName().toStdString(), "brimstack" }, name + "-export");
        ASSERT_EQ (exported, 0) << name << ": the reopened session did not export; Ardour said: " << ardour.log (name + "-export");

        const auto clip = sessionClip (session);
        ASSERT_EQ (clip.getNumSamples(), clipFrames) << name << ": the clip";
        EXPECT_NEAR (rmsDb (clip, 0, 0), -30.0, 0.0005) << name << ": the clip's first tenth";

        const auto clipFile = ardour.folder ((name + "-clip.wav").c_str());
        RenderTool::writeAudio (clipFile, clip, rate, 32);
        const auto render = RenderTool::renderedThrough (format.bundle.getFullPathName(), clipFile, { inputDb, outputDb });

        // The take from where the clip lies in the session.
        auto exportedAudio = RenderTool::readAudio (takeFile);
        ASSERT_GE (exportedAudio.getNumSamples(), silence + clipFrames + widestLag) << name << ": the export is short";
        const juce::AudioBuffer<float> take (exportedAudio.getArrayOfWritePointers(), 2, silence, exportedAudio.getNumSamples() - silence);

        const auto d = Takes::compare (take, render, 0, widestLag, rate);
        std::cout << "[ Ardour ] " << name << ": " << Takes::describe (d) << std::endl;
        EXPECT_EQ (d.largest, 0.0f) << name << ": first differs at channel " << d.channel << ", sample " << d.sample << " of the render";

        for (int c = 0; c < 2; ++c)
        {
            const auto first = rmsDb (take, c, d.lag), last = rmsDb (take, c, d.lag + clipFrames - tenth);
            std::cout << "[ Ardour ] " << name << ", channel " << c << ": first tenth " << fixed (first) << " dBFS, last tenth " << fixed (last) << " dBFS" << std::endl;
            EXPECT_NEAR (first, -18.0, 0.0005) << name << ": channel " << c << ", the first tenth of the sound";
            EXPECT_NEAR (last, -18.0, 0.0005) << name << ": channel " << c << ", the last tenth of the sound";
        }
    }
}
