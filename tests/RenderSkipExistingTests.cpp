// brimstack-render --skip-existing, as a catalogue's task run again after a lost node uses it:
// an output stands where the report beside it says it was made from the same input bytes with
// the same settings and version, and is there whole; anything else is rendered again, and what
// a killed run left half-written is removed.
#include "RenderTool.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace RenderTool;

namespace
{
    // The names of the files the last run rendered rather than left standing, from its report.
    juce::StringArray renderedBy (const juce::File& report)
    {
        juce::StringArray names;
        const auto files = juce::JSON::parse (report)["files"];
        for (int i = 0; i < files.size(); ++i)
            if (files[i]["status"] == "rendered" && ! (bool) files[i]["skipped"])
                names.add (juce::File (files[i]["output"].toString()).getFileName());
        return names;
    }
}

TEST (RenderBatch, SkipExistingRendersOnlyWhatDoesNotStandAsAsked)
{
    Folder folder;
    folder ("in").createDirectory();
    folder ("out").createDirectory();
    const auto write = [&] (const char* name, unsigned seed)
    {
        const auto file = folder ((juce::String ("in/") + name).toRawUTF8());
        file.deleteFile();
        writeAudio (file, Signals::pink (2, 44100 * 3, 0.1f, seed), 44100.0, 24);
    };
    write ("a.wav", 1);
    write ("b.wav", 2);
    write ("c.wav", 3);
    const juce::StringArray batch { "--out-dir", "out", "--for", "spotify", "--skip-existing", "--json", "out/report.json" };
    const juce::StringArray all { "a.wav", "b.wav", "c.wav" };

    // Each case changes what the last one left, then runs the batch again, of every input
    // unless it names its own.
    struct Case { const char* what; std::function<void()> change; juce::StringArray options; juce::StringArray rendered; juce::StringArray inputs = {}; };
    const Case cases[] {
        { "the first run", [] {}, {}, { "a.wav", "b.wav", "c.wav" } },
        { "nothing changed", [] {}, {}, {} },
        { "b's input has other bytes", [&] { write ("b.wav", 4); }, {}, { "b.wav" } },
        { "c's output is gone", [&] { folder ("out/c.wav").deleteFile(); }, {}, { "c.wav" } },
        { "a's output is rendered again by hand, louder, to the same size", [&] {
              ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "in/a.wav", "out/a.wav", "--target-lufs", "-9" }).exitCode, 0);
          }, {}, { "a.wav" } },
        { "a's output is cut short", [&] {
              juce::FileOutputStream out (folder ("out/a.wav"));
              out.setPosition (1000);
              out.truncate();
          }, {}, { "a.wav" } },
        { "a killed run left temporaries", [&] {
              folder ("out/.b_temp1f2e3d4c.wav").replaceWithText ("half");
              folder ("out/.report_temp5a6b.json").replaceWithText ("{");
          }, {}, {} },
        { "other settings", [] {}, { "--bits", "16" }, { "a.wav", "b.wav", "c.wav" } },
        { "the report is damaged", [&] { folder ("out/report.json").replaceWithText ("{\"version\": [], \"files\": 7, \"settings\": {"); },
          { "--bits", "16" }, { "a.wav", "b.wav", "c.wav" } },
        { "the report is nested deeper than any it writes", [&] {
              folder ("out/report.json").replaceWithText (juce::String::repeatedString ("[", 1 << 20));
          }, { "--bits", "16" }, { "a.wav", "b.wav", "c.wav" } },
        { "the report's entries are of the wrong kinds", [&] {
              auto report = juce::JSON::parse (folder ("out/report.json"));
              for (int i = 0; i < report["files"].size(); ++i)
                  report["files"][i].getDynamicObject()->setProperty ("outputBytes", "many");
              folder ("out/report.json").replaceWithText (juce::JSON::toString (report));
          }, { "--bits", "16" }, { "a.wav", "b.wav", "c.wav" } },
        { "an album, the first time", [] {}, { "--album" }, { "a.wav", "b.wav", "c.wav" } },
        { "an album, unchanged", [] {}, { "--album" }, {} },
        { "an album with one input changed: rendered whole", [&] { write ("c.wav", 5); }, { "--album" }, { "a.wav", "b.wav", "c.wav" } },
        { "an album with one file fewer: its gains found again", [] {}, { "--album" }, { "a.wav", "b.wav" }, { "a.wav", "b.wav" } },
    };

    // What each output must hold after a run, whether it was rendered or left standing: the
    // bytes a batch without --skip-existing renders from the inputs as they are now. An output
    // the run was not asked for stays as it was.
    folder ("expected").createDirectory();
    const auto expectAfter = [&] (const Case& c, const juce::StringArray& inputs, const juce::StringArray& inputArgs,
                                  const std::map<juce::String, juce::MemoryBlock>& before)
    {
        auto args = inputArgs;
        args.addArray ({ "--out-dir", "expected", "--for", "spotify" });
        args.addArray (c.options);
        const auto reference = RenderTool::run (folder.dir.getFile(), args);
        ASSERT_EQ (reference.exitCode, 0) << c.what << ": the reference render: " << reference.err;

        for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        {
            const auto output = folder ((juce::String ("out/") + name).toRawUTF8());
            if (inputs.contains (name))
                EXPECT_TRUE (output.hasIdenticalContentTo (folder ((juce::String ("expected/") + name).toRawUTF8())))
                    << c.what << ": out/" << name << " is not what a fresh render gives";
            else
            {
                juce::MemoryBlock now;
                output.loadFileAsData (now);
                EXPECT_TRUE (now == before.at (name)) << c.what << ": out/" << name << " was not asked for, and changed";
            }
        }
    };

    for (const auto& c : cases)
    {
        c.change();
        const auto& inputs = c.inputs.isEmpty() ? all : c.inputs;
        juce::StringArray args;
        for (const auto& name : inputs)
            args.add ("in/" + name);
        const auto inputArgs = args;
        std::map<juce::String, juce::MemoryBlock> before;
        for (const auto* name : { "a.wav", "b.wav", "c.wav" })
            folder ((juce::String ("out/") + name).toRawUTF8()).loadFileAsData (before[name]);
        args.addArray (batch);
        args.addArray (c.options);
        const auto run = RenderTool::run (folder.dir.getFile(), args);
        ASSERT_EQ (run.exitCode, 0) << c.what << ": " << run.err;
        expectAfter (c, inputs, inputArgs, before);

        EXPECT_EQ (renderedBy (folder ("out/report.json")).joinIntoString (" "), c.rendered.joinIntoString (" ")) << c.what << "\n" << run.out;
        EXPECT_EQ (namesIn (folder ("out")).joinIntoString (" "), "a.wav b.wav c.wav report.json") << c.what << ": every output once, nothing half-written";
        EXPECT_EQ (juce::JSON::parse (folder ("out/report.json"))["files"].size(), inputs.size()) << c.what << ": the report lists every file";
        for (const auto* name : { "a.wav", "b.wav", "c.wav" })
            EXPECT_EQ (readAudio (folder ((juce::String ("out/") + name).toRawUTF8())).getNumSamples(), 44100 * 3) << c.what << ": " << name;
    }
}

// A render that replaced its own input would be taken for a new input, and rendered again.
TEST (RenderBatch, SkipExistingGoesWithABatchAndItsReportButNotWithOverwrite)
{
    Folder folder;
    writeAudio (folder ("a.wav"), Signals::pink (2, 44100, 0.1f, 1), 44100.0, 24);
    folder ("out").createDirectory();

    for (const auto& args : { juce::StringArray { "a.wav", "out.wav", "--skip-existing", "--json", "r.json" },
                              juce::StringArray { "a.wav", "--out-dir", "out", "--skip-existing" },
                              juce::StringArray { "a.wav", "--out-dir", ".", "--overwrite", "--skip-existing", "--json", "r.json" } })
    {
        const auto run = RenderTool::run (folder.dir.getFile(), args);
        EXPECT_EQ (run.exitCode, 2) << args.joinIntoString (" ");
        EXPECT_TRUE (run.err.contains ("--skip-existing")) << run.err;
    }
}
