// brimstack-render, run as users run it: a child process given files, judged by its exit code,
// its output and what it leaves in the folder.
#include "Engine.h"
#include "RenderTool.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace RenderTool;

// Renders noise with the tool, runs the same noise through an Engine in this process, and wants
// the two to agree sample for sample. There is no tolerance, so a difference in gains, block
// handling or delay compensation on either side shows up here.
TEST (Render, ThroughTheBuiltPlugInsGivesTheEnginesSamples)
{
    struct Case { const char* bundle; int channels; double rate; int block; float inputDb, outputDb; };
    // Each plug-in format has at least one row, and each row its own pairing of rate and block
    // size. CLAP gets a stereo row only, because that plug-in refuses one channel, as the error
    // test below checks. The second row sits at the upper limit of both gains, 24 and 0 dB.
    const Case cases[] {
        { BRIMSTACK_VST3_BUNDLE, 2, 48000.0, 512, 12.0f, -3.0f },
        { BRIMSTACK_VST3_BUNDLE, 1, 44100.0, 100, 24.0f, 0.0f },
        { BRIMSTACK_LV2_BUNDLE, 2, 96000.0, 256, 9.0f, -1.5f },
        { BRIMSTACK_CLAP_BINARY, 2, 44100.0, 64, 18.0f, -6.25f },
    };

    for (const auto& c : cases)
    {
        const auto at = juce::File (c.bundle).getFileName() + ", " + juce::String (c.channels) + " ch, "
                        + juce::String (c.rate) + " Hz, block " + juce::String (c.block);
        Folder folder;
        // The 17 extra samples leave a last block that is not full: with blocks of 512 the file
        // holds 15377 samples, thirty whole blocks and 17 over. Losing or padding that tail would
        // fail the length check below.
        const auto input = Signals::noise (c.channels, c.block * 30 + 17, 2.0f, 5);
        // JUCE writes 32-bit WAV as floating point, so noise beyond full scale reaches the tool
        // unclipped. An integer file would cut it, and the engine would no longer be fed the same
        // samples.
        writeAudio (folder ("in.wav"), input, c.rate, 32);

        const auto run = RenderTool::run (folder.dir.getFile(), { "in.wav", "out.wav", "--plugin", c.bundle, "--block", juce::String (c.block),
                                                                  "--input-gain", juce::String (c.inputDb), "--output-gain", juce::String (c.outputDb) });
        // Fatal, because without a successful run there is no out.wav worth reading back.
        ASSERT_EQ (run.exitCode, 0) << at << ": " << run.err;
        EXPECT_EQ (run.err, "") << at << ": no progress bar when stderr is not a terminal";

        // The engine's output for the input and the silence after it, its delay taken out.
        Engine engine (c.rate, c.block, c.inputDb, c.outputDb);
        const auto delay = engine.processor.delaySamples();
        // The extra room at the end is silence that pushes the last input samples out of the
        // engine's delay. With a delay of d, input sample i comes out at i + d, so the buffer must
        // hold d samples more than the input.
        juce::AudioBuffer<float> expected (c.channels, input.getNumSamples() + delay);
        expected.clear();
        for (int ch = 0; ch < c.channels; ++ch)
            expected.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());
        // Works in place, and with the block size given to the tool, so that both sides cut the
        // signal at the same points.
        engine.process (expected, { c.block });

        const auto rendered = readAudio (folder ("out.wav"));
        ASSERT_EQ (rendered.getNumChannels(), c.channels) << at;
        // The tool must hide the delay completely: no silence in front and no longer file at the
        // end.
        ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples()) << at;

        // The fatal form stops at the first sample that differs. Otherwise one wrong gain would
        // print a failure for nearly every sample.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (rendered.getSample (ch, i), expected.getSample (ch, i + delay)) << at << ", channel " << ch << ", sample " << i;
    }
}

// Runs a copy of the tool from a folder of its own, with a home folder of its own and no --plugin
// option, so that it has to look for the bundle itself. Each case differs only in what is put in
// that home folder.
TEST (Render, AnInstalledCopyTakesTheUsersPlugInThenTheSystems)
{
    // The system folders belong to the machine that runs the test and cannot be emptied. The first
    // case therefore expects success where a system-wide bundle exists, and exit code 4 with the
    // list of searched folders where none does.
    const auto systemHasOne = juce::File ("/usr/local/lib/vst3/Brimstack.vst3").isDirectory()
                              || juce::File ("/usr/lib/vst3/Brimstack.vst3").isDirectory();
    struct Case { const char* name; std::function<void (const juce::File& home)> install; int exitCode; juce::String message; };
    // The second case proves the order of the search. Its bundle is an empty folder, so the tool
    // must stop with a loading error that names it; going on to a system copy could succeed and
    // hide the wrong order. The third puts a working bundle in the same place.
    const Case cases[] {
        { "nothing in ~/.vst3", [] (const juce::File&) {}, systemHasOne ? 0 : 4,
          systemHasOne ? juce::String() : juce::String ("no Brimstack.vst3 in HOME/.vst3, /usr/local/lib/vst3, /usr/lib/vst3") },
        { "the user's copy comes first", [] (const juce::File& home) { home.getChildFile (".vst3/Brimstack.vst3").createDirectory(); },
          4, "cannot load plug-in HOME/.vst3/Brimstack.vst3" },
        { "the user's copy", [] (const juce::File& home) { juce::File (BRIMSTACK_VST3_BUNDLE).copyDirectoryTo (home.getChildFile (".vst3/Brimstack.vst3")); },
          0, {} },
    };

    for (const auto& c : cases)
    {
        Folder folder;
        const Copy installed { folder ("bin/brimstack-render"), folder ("home"), {} };
        installed.home.createDirectory();
        installed.binary.getParentDirectory().createDirectory();
        ASSERT_TRUE (juce::File (BRIMSTACK_RENDER_TOOL).copyFileTo (installed.binary));
        installed.binary.setExecutePermission (true);
        // Has to come before the run and after the home folder is made, since it fills that
        // folder.
        c.install (installed.home);
        writeAudio (folder ("in.wav"), Signals::noise (2, 4800, 0.5f, 8), 48000.0, 24);

        const auto run = RenderTool::run (folder.dir.getFile(), { "in.wav", "out.wav" }, 120.0, installed);

        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err;
        // The home folder is a new one for each case, so the table writes HOME and the real path
        // is put in here.
        EXPECT_TRUE (run.err.contains (c.message.replace ("HOME", installed.home.getFullPathName()))) << c.name << ": " << run.err;
        // Checks both directions: a successful run leaves an output file, and a failed one leaves
        // none.
        EXPECT_EQ (folder ("out.wav").existsAsFile(), c.exitCode == 0) << c.name;
    }
}

// Feeds a signal whose figures can be worked out by hand and compares the printed report with
// them, text for text, rounding and units included.
TEST (Render, ReportsTheFiguresOfAKnownSignal)
{
    // One second of silence, then a 0.5 square wave (-6.02 dBFS) pushed by 12 dB: stage one holds
    // the mid 5.98 dB down for exactly half of the file, and the output sits at the ceiling.
    constexpr double rate = 48000.0;
    auto input = Signals::square (2, 96000, 0.5f, 96);
    // Equal channels have no side signal, so all of the level is in the mid and the reduction can
    // be computed from one number.
    input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    // Clears the first 48000 of 96000 samples on both channels. The silent half needs no
    // reduction, which makes the mean half of the largest value.
    input.clear (0, 48000);

    Folder folder;
    writeAudio (folder ("in.wav"), input, rate, 24);
    const auto run = RenderTool::run (folder.dir.getFile(), { "in.wav", "out.flac", "--input-gain", "12" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // 20 log10 (0.5) is -6.02 dB, and 12 dB of gain brings it to 5.98 dB over full scale. The
    // report should therefore say 5.98 for the largest reduction and 2.99 for the mean.
    const auto reduction = 20.0 * std::log10 (0.5) + 12.0;
    const std::pair<const char*, juce::String> expected[] {
        { "duration", "2.000 s (96000 samples, 48000 Hz, 2 ch, 24-bit, TPDF dither)" },
        { "input peak", "-6.02 dBFS" },
        { "output peak", "0.00 dBFS" },
        { "stage-one reduction", "largest " + juce::String (reduction, 2) + " dB, mean " + juce::String (reduction / 2.0, 2) + " dB" },
        { "samples above 0.00 dB", "0" },
    };

    for (const auto& [name, text] : expected)
        EXPECT_EQ (figure (run.out, name), text) << name << ", in\n" << run.out;

    // The factor depends on the speed of the machine, so only the wording after the number is
    // checked.
    EXPECT_TRUE (figure (run.out, "real-time factor").endsWith ("x (time inside the plug-in)")) << run.out;

    const auto written = readAudio (folder ("out.flac"));
    EXPECT_EQ (written.getNumSamples(), input.getNumSamples()) << "the FLAC keeps every sample";
}

TEST (Render, PlotIsAPngOfTheAskedSizeWithItsLabelsEvenWhereNoFontIsInstalled)
{
    Folder folder;
    writeAudio (folder ("in.aiff"), Signals::noise (2, 48000, 1.5f, 9), 48000.0, 16);
    // A server without fonts: JUCE finds none in an empty folder.
    RenderTool::Copy bareServer;
    // Only the font folder is changed; the other members of the copy keep their defaults.
    bareServer.fonts = folder ("no-fonts");
    bareServer.fonts.createDirectory();
    const auto run = RenderTool::run (folder.dir.getFile(), { "in.aiff", "out.aiff", "--plot", "plot.png", "--plot-size", "640x360" },
                                      120.0, bareServer);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The plot was asked for by a relative name, but the report must give its full path.
    EXPECT_TRUE (run.out.contains (folder ("plot.png").getFullPathName())) << "the report says where the plot went:\n" << run.out;

    juce::FileInputStream stream (folder ("plot.png"));
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().canUnderstand (stream)) << "not a PNG";
    // canUnderstand has already read the first bytes, and the decoder needs the stream from its
    // start.
    stream.setPosition (0);
    const auto image = juce::PNGImageFormat().decodeImage (stream);
    EXPECT_EQ (image.getWidth(), 640);
    EXPECT_EQ (image.getHeight(), 360);

    // Counts the rows of an area that hold at least one pixel of exactly this colour. Blended edge
    // pixels do not count, so drawn text needs some solid pixels to be seen. Counting rows rather
    // than pixels tells letters from a thin horizontal line, however long it is.
    const auto rowsWith = [&image] (juce::Rectangle<int> area, juce::uint32 argb)
    {
        int rows = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getARGB() == argb)
                {
                    ++rows;
                    // One match is enough; going on would count the same row again.
                    break;
                }
        return rows;
    };

    // The title, in the label colour on the background: a line of text is several rows high.
    EXPECT_GE (rowsWith ({ 8, 8, 624, 20 }, 0xffc8ccd4), 4) << "the title has no letters";
    // The short-term loudness lines, drawn in their own colour over both waveforms.
    EXPECT_GT (rowsWith (image.getBounds(), 0xfff2f2f2), 2) << "no loudness lines in the plot";
}

// Each case must fail with its own exit code and message, print nothing on stdout, and leave the
// folder's names and the input's bytes unchanged.
TEST (Render, ErrorsExitWithTheirMessageAndLeaveNoFileBehind)
{
    struct Case
    {
        const char* name;
        juce::StringArray args;
        int exitCode;
        const char* message;
    };

    // The exit codes fall into groups: 2 for options that are out of range or do not go together,
    // 3 for an input that cannot be read, 4 for a plug-in that is missing, does not load or
    // refuses the channels, and 5 for an output that cannot be written. A new case should follow
    // the same grouping.
    const Case cases[] {
        { "missing input", { "absent.wav", "out.wav" }, 3, "absent.wav: no such file" },
        { "unreadable input", { "garbage.wav", "out.wav" }, 3, "garbage.wav: not a format it reads (WAV, RF64, W64, AIFF" },
        { "unsupported output format", { "stereo.wav", "out.m4a" }, 5, "unsupported format '.m4a' (use .wav, .aiff, .flac, .w64, .caf, .aifc, .mp3, .ogg or .opus)" },
        { "three channels", { "three.wav", "out.wav" }, 4, "Brimstack (VST3) refuses 3 channels: give it a mono or stereo file" },
        { "bundle that does not load", { "stereo.wav", "out.wav", "--plugin", "Empty.vst3" }, 4, "cannot load plug-in" },
        { "missing bundle", { "stereo.wav", "out.wav", "--plugin", "Absent.lv2" }, 4, "Absent.lv2: no such bundle" },
        { "missing CLAP", { "stereo.wav", "out.wav", "--plugin", "Absent.clap" }, 4, "Absent.clap: no such file" },
        { "CLAP that is not one", { "stereo.wav", "out.wav", "--plugin", "Text.clap" }, 4, "Text.clap: file too short" },
        { "mono through the stereo CLAP", { "mono.wav", "out.wav", "--plugin", BRIMSTACK_CLAP_BINARY }, 4, "Brimstack (CLAP) refuses 1 channel: it takes 2" },
        { "input gain above range", { "stereo.wav", "out.wav", "--input-gain", "24.5" }, 2, "input gain goes from 0 to 24 dB" },
        { "input gain below range", { "stereo.wav", "out.wav", "--input-gain", "-1" }, 2, "input gain goes from 0 to 24 dB" },
        { "output gain above range", { "stereo.wav", "out.wav", "--output-gain", "0.5" }, 2, "output gain goes from -24 to 0 dB" },
        { "output gain below range", { "stereo.wav", "out.wav", "--output-gain", "-30" }, 2, "output gain goes from -24 to 0 dB" },
        { "output overwrites input", { "stereo.wav", "./stereo.wav" }, 5, "stereo.wav: it is the input file" },
        { "target beyond full scale", { "stereo.wav", "out.wav", "--target-lufs", "3" }, 2, "a loudness target goes from -70 to 0 LUFS" },
        { "target and input gain", { "stereo.wav", "out.wav", "--target-lufs", "-14", "--input-gain", "3" }, 2, "give it or --input-gain, not both" },
        { "no jobs", { "stereo.wav", "--out-dir", "out", "--jobs", "0" }, 2, "--jobs 0 is not a whole number from 1 to 256" },
        { "a plot of a batch", { "stereo.wav", "--out-dir", "out", "--plot", "p.png" }, 2, "--plot draws one file" },
        { "jobs without a batch", { "stereo.wav", "out.wav", "--jobs", "2" }, 2, "--jobs goes with --out-dir" },
        { "an album without a batch", { "stereo.wav", "out.wav", "--album" }, 2, "--album goes with --out-dir" },
        { "batch into a file", { "stereo.wav", "--out-dir", "mono.wav" }, 5, "mono.wav: it is not a folder" },
        { "batch into a folder that cannot be made", { "stereo.wav", "--out-dir", "mono.wav/inside" }, 5, "inside: the folder cannot be made" },
        { "true-peak limit above 0 dBTP", { "stereo.wav", "out.wav", "--true-peak", "0.5" }, 2, "a true-peak limit goes from -24 to 0 dBTP" },
        { "no such delivery target", { "stereo.wav", "out.wav", "--for", "radio" }, 2, "--for radio is not a delivery target" },
        { "rate out of range", { "stereo.wav", "out.wav", "--rate", "4000" }, 2, "--rate 4000 is not a sample rate from 8000 to 768000 Hz" },
        { "no such dither", { "stereo.wav", "out.wav", "--dither", "rpdf" }, 2, "--dither rpdf is not one of tpdf, none" },
        { "two block sizes to render with", { "stereo.wav", "out.wav", "--block", "32", "--block", "64" }, 2, "several are for --bench" },
    };

    for (const auto& c : cases)
    {
        // A new folder for each case, so that a file left behind by one cannot change the next.
        Folder folder;
        writeAudio (folder ("stereo.wav"), Signals::noise (2, 4800, 1.5f, 3), 48000.0, 24);
        writeAudio (folder ("three.wav"), Signals::noise (3, 4800, 0.5f, 4), 48000.0, 24);
        // Also serves the batch cases as a path that exists but is a file, so it can be neither an
        // output folder nor the parent of one.
        writeAudio (folder ("mono.wav"), Signals::noise (1, 4800, 0.5f, 4), 48000.0, 24);
        // These 19 bytes are fewer than an ELF header, which is what makes the dynamic loader say
        // "file too short".
        folder ("Text.clap").replaceWithText ("not a shared object");
        // Starts with the four letters of a real WAV file, so looking at the tag alone is not
        // enough to refuse it.
        folder ("garbage.wav").replaceWithText ("RIFF? no, just text");
        // A bundle that exists but has nothing inside, unlike Absent.lv2, which must be reported
        // as missing.
        folder ("Empty.vst3").createDirectory();
        // Taken after the files above are made, so that anything new in the later list comes from
        // the tool.
        const auto before = namesIn (folder.dir.getFile());
        juce::MemoryBlock input;
        folder ("stereo.wav").loadFileAsData (input);

        const auto run = RenderTool::run (folder.dir.getFile(), c.args);

        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err;
        EXPECT_TRUE (run.err.startsWith ("brimstack-render: ") && run.err.contains (c.message))
            << c.name << ": expected '" << c.message << "' in\n" << run.err;
        EXPECT_EQ (run.out, "") << c.name;
        EXPECT_EQ (namesIn (folder.dir.getFile()), before) << c.name << ": the folder must be left as it was";
        // The list of names cannot show that stereo.wav was overwritten, which is the danger when
        // the output is ./stereo.wav, so the bytes are compared too.
        juce::MemoryBlock after;
        folder ("stereo.wav").loadFileAsData (after);
        EXPECT_TRUE (after == input) << c.name << ": the input must be untouched";
    }
}
