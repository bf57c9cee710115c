// The two programs' command lines as a newcomer meets them: --version, and a usage error that
// says what was wrong (with the nearest name where one was misspelt) and where the help is, in
// a few lines that stay in sight.
#include "RenderTool.h"

#include <gtest/gtest.h>

using namespace RenderTool;

TEST (CommandLine, VersionIsOneLineOfTheProgramAndThePackagesVersion)
{
    // The expected text includes the line's own newline, and the whole of standard output is
    // compared, so a banner or a second line would fail as surely as a wrong version.
    struct Case { const char* binary; const char* says; };
    for (const auto& c : { Case { BRIMSTACK_RENDER_TOOL, "brimstack-render 2.0.0\n" }, Case { BRIMSTACK_STANDALONE_APP, "brimstack 2.0.0\n" } })
    {
        Folder folder;
        Copy copy;
        copy.binary = juce::File (c.binary);
        const auto run = RenderTool::run (folder.dir.getFile(), { "--version" }, 60.0, copy);
        EXPECT_EQ (run.exitCode, 0) << c.binary << ": " << run.err;
        EXPECT_EQ (run.out, c.says) << c.binary;
    }
}

TEST (CommandLine, AUsageErrorIsAtMostThreeLinesEndingInWhereTheHelpIs)
{
    // firstLine need only occur somewhere in the first line, while help must be the whole last
    // line.
    struct Case { const char* binary; juce::StringArray args; const char* firstLine; const char* help; };
    const Case cases[] {
        { BRIMSTACK_RENDER_TOOL, { "in.wav", "out.wav", "--for", "spotfy" }, "--for spotfy is not a delivery target (did you mean spotify?)", "try 'brimstack-render --help'" },
        { BRIMSTACK_RENDER_TOOL, { "in.wav", "out.wav", "--ouput-gain", "-3" }, "unknown option --ouput-gain (did you mean --output-gain?)", "try 'brimstack-render --help'" },
        { BRIMSTACK_RENDER_TOOL, { "in.wav", "out.wav", "--xyzzy" }, "unknown option --xyzzy\n", "try 'brimstack-render --help'" },
        { BRIMSTACK_RENDER_TOOL, { "in.wav", "out.wav", "--input-gain", "30" }, "--input-gain 30 dB is out of range", "try 'brimstack-render --help'" },
        { BRIMSTACK_RENDER_TOOL, { "in.wav", "out.ogg", "--bitrate", "9999" }, "--bitrate 9999 is not a whole number", "try 'brimstack-render --help'" },
        { BRIMSTACK_STANDALONE_APP, { "--bogus" }, "brimstack: unknown argument: --bogus", "try 'brimstack --help'" },
    };

    for (const auto& c : cases)
    {
        const auto at = c.args.joinIntoString (" ");
        Folder folder;
        Copy copy;
        copy.binary = juce::File (c.binary);
        const auto run = RenderTool::run (folder.dir.getFile(), c.args, 60.0, copy);
        // Trimming the end first keeps the last entry the help line, not a blank one. If the
        // program printed nothing, lines is empty and JUCE's indexing gives empty strings, so the
        // checks below fail without reading out of bounds.
        const auto lines = juce::StringArray::fromLines (run.err.trimEnd());

        // A usage error exits with 2 and leaves standard output empty, so a script reading the
        // output gets none of the message.
        EXPECT_EQ (run.exitCode, 2) << at;
        EXPECT_EQ (run.out, "") << at;
        EXPECT_LE (lines.size(), 3) << at << ":\n" << run.err;
        // Splitting into lines drops the line break, so it is put back here. That lets "unknown
        // option --xyzzy\n" match only when nothing follows the name: no suggestion where no
        // option is near.
        EXPECT_TRUE ((lines[0] + "\n").contains (c.firstLine)) << at << ": " << lines[0];
        EXPECT_EQ (lines[lines.size() - 1], c.help) << at;
    }
}
