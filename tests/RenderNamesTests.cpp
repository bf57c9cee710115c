// brimstack-render with the names people give their files: accents, CJK, emoji, as inputs,
// outputs and folders, read from the command line as UTF-8 and written, reported and put into
// --json as they are, through every way of rendering: one file, a batch, an album, a batch run
// again with --skip-existing, and a catalogue's line. And a folder as input, an --out-dir that
// is not there yet, and --quiet.
#include "RenderTool.h"
#include "Signals.h"

#include <gtest/gtest.h>

using namespace RenderTool;

namespace
{
    juce::var jsonFiles (const juce::File& report)
    {
        return juce::JSON::parse (report)["files"];
    }

    void writeInput (const juce::File& file, unsigned seed)
    {
        file.getParentDirectory().createDirectory();
        writeAudio (file, Signals::pink (2, 44100, 0.2f, seed), 44100.0, 24);
    }
}

TEST (RenderNames, NamesOutsideAsciiAreReadWrittenAndReportedAsTheyAre)
{
    const char* names[] { "ïn pút", "日本語の曲", "🎵 drum & bass 🥁", "Ελληνικά – ‘x’" };

    for (const auto* n : names)
    {
        Folder folder;
        const auto name = juce::String::fromUTF8 (n);
        const auto file = [&] (const juce::String& path) { return folder.dir.getFile().getChildFile (path); };
        const auto input = file (name + " in/" + name + ".wav");
        writeInput (input, 3);

        // One file, its output and report named alike.
        const auto single = RenderTool::run (folder.dir.getFile(), { name + " in/" + name + ".wav", name + ".flac", "--json", name + ".json" });
        ASSERT_EQ (single.exitCode, 0) << name << ": " << single.err;
        EXPECT_TRUE (file (name + ".flac").existsAsFile()) << name << ": the output, in " << namesIn (folder.dir.getFile()).joinIntoString (" | ");
        EXPECT_TRUE (single.out.contains (name + ".wav")) << name << ": the report names the input\n" << single.out;
        EXPECT_EQ (jsonFiles (file (name + ".json"))[0]["input"].toString(), input.getFullPathName()) << name;
        EXPECT_EQ (jsonFiles (file (name + ".json"))[0]["output"].toString(), file (name + ".flac").getFullPathName()) << name;

        // A batch of the folder, into a folder of the same name that is not there yet: on its
        // own, as an album, and run again to leave what stands.
        struct Batch { const char* what; juce::StringArray options; bool rendered; };
        const Batch batches[] {
            { "a batch", {}, true },
            { "an album", { "--album" }, true },
            { "a batch with --skip-existing", { "--skip-existing" }, true },
            { "the same again", { "--skip-existing" }, false },
        };

        for (const auto& batch : batches)
        {
            const auto at = name + ", " + batch.what;
            juce::StringArray args { name + " in", "--out-dir", name + " out/" + name, "--json", name + " out/report.json" };
            args.addArray (batch.options);
            const auto run = RenderTool::run (folder.dir.getFile(), args);
            ASSERT_EQ (run.exitCode, 0) << at << ": " << run.err;

            const auto output = file (name + " out/" + name + "/" + name + ".wav");
            EXPECT_TRUE (output.existsAsFile()) << at << ": in " << namesIn (file (name + " out/" + name)).joinIntoString (" | ");
            const auto entry = jsonFiles (file (name + " out/report.json"))[0];
            EXPECT_EQ (entry["input"].toString(), input.getFullPathName()) << at;
            EXPECT_EQ (entry["output"].toString(), output.getFullPathName()) << at;
            EXPECT_EQ (! (bool) entry["skipped"], batch.rendered) << at << ": rendered, or left standing";
            EXPECT_TRUE (run.out.contains (name + ".wav")) << at << ": the table names the file\n" << run.out;
        }

        // A catalogue's line naming the folder, delivering FLAC into a folder of the name.
        file ("catalogue.tsv").replaceWithText (name + " catalogue\tflac\t-\t" + name + " in\n", false, false, "\n");
        setenv ("BRIMSTACK_RENDER", BRIMSTACK_RENDER_TOOL, 1);
        EXPECT_EQ (failureOf ({ BRIMSTACK_CATALOGUE_SCRIPT, "render", file ("catalogue.tsv").getFullPathName(), "1" }), "") << name;
        unsetenv ("BRIMSTACK_RENDER");
        EXPECT_TRUE (file (name + " catalogue/" + name + ".flac").existsAsFile()) << name << ": the catalogue's delivery";
    }
}

TEST (RenderBatch, AFolderStandsForItsAudioFilesInNameOrder)
{
    // Hidden files are a stopped run's temporaries, and a text file is no input.
    Folder folder;
    for (const auto* name : { "in/b.wav", "in/a.flac", "in/C.aiff", "in/.a_temp1234.wav" })
        writeInput (folder (name), 4);
    folder ("in/notes.txt").replaceWithText ("liner notes");
    folder ("empty").createDirectory();

    const auto run = RenderTool::run (folder.dir.getFile(), { "in", "--out-dir", "out", "--json", "report.json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (namesIn (folder ("out")), juce::StringArray ({ "C.aiff", "a.flac", "b.wav" }));

    juce::StringArray order;
    const auto files = jsonFiles (folder ("report.json"));
    for (int i = 0; i < files.size(); ++i)
        order.add (juce::File (files[i]["input"].toString()).getFileName());
    EXPECT_EQ (order.joinIntoString (" "), "C.aiff a.flac b.wav") << "in name order";

    struct Refusal { juce::StringArray args; int exitCode; const char* says; };
    const Refusal refusals[] {
        { { "empty", "--out-dir", "out2" }, 3, "no audio files in the folder" },
        { { "in", "out.wav" }, 3, "it is a folder (render the audio files in it with --out-dir DIR)" },
    };
    for (const auto& r : refusals)
    {
        const auto refused = RenderTool::run (folder.dir.getFile(), r.args);
        EXPECT_EQ (refused.exitCode, r.exitCode) << r.args.joinIntoString (" ");
        EXPECT_TRUE (refused.err.contains (r.says)) << r.args.joinIntoString (" ") << ": " << refused.err;
    }
}

TEST (Render, QuietPrintsNothingButErrorsAndTheJsonStillGetsTheReport)
{
    Folder folder;
    writeInput (folder ("in.wav"), 5);

    struct Case { const char* what; juce::StringArray args; int exitCode; bool says; };
    const Case cases[] {
        { "one file", { "in.wav", "out.wav", "--json", "one.json", "--quiet" }, 0, false },
        { "a batch", { "in.wav", "--out-dir", "out", "--json", "batch.json", "--quiet" }, 0, false },
        { "a missing input", { "missing.wav", "out.wav", "--quiet" }, 3, true },
    };

    for (const auto& c : cases)
    {
        const auto run = RenderTool::run (folder.dir.getFile(), c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.what << ": " << run.err;
        EXPECT_EQ (run.out, "") << c.what;
        EXPECT_EQ (run.err.isNotEmpty(), c.says) << c.what << ": " << run.err;
    }

    for (const auto* report : { "one.json", "batch.json" })
        EXPECT_EQ (jsonFiles (folder (report)).size(), 1) << report;
}
