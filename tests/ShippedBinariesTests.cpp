// What the shipped binaries offer the process that loads them, and what they ask of the system.
// A plug-in exports exactly its format's entry points: anything more could be interposed by, or
// interpose, another plug-in loaded beside ours. No binary needs a glibc newer than 2.34, so
// that RHEL 9, Ubuntu 22.04 and everything newer load them.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
    const juce::File vst3Binary = juce::File (BRIMSTACK_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Brimstack.so");
    const juce::File lv2Binary = juce::File (BRIMSTACK_LV2_BUNDLE).getChildFile ("libBrimstack.so");

    // The lines a binutils tool prints about `binary`, or a line that says why there are none.
    juce::StringArray linesOf (juce::StringArray command, const juce::File& binary)
    {
        command.add (binary.getFullPathName());
        juce::ChildProcess tool;
        if (! tool.start (command))
            return { "(" + command[0] + " did not start)" };

        auto lines = juce::StringArray::fromLines (tool.readAllProcessOutput());
        lines.removeEmptyStrings();

        if (tool.getExitCode() != 0)
            lines.add ("(" + command[0] + " failed)");

        return lines;
    }

    // The defined dynamic symbols, as the dynamic linker sees them.
    juce::StringArray exportedBy (const juce::File& binary)
    {
        juce::StringArray names;
        for (const auto& line : linesOf ({ "nm", "-D", "--defined-only", "--format=posix" }, binary))
            names.add (line.upToFirstOccurrenceOf (" ", false, false));

        names.sort (false);
        return names;
    }

    // The newest glibc version among the symbols the binary takes from the system, as "2.34".
    juce::String glibcFloorOf (const juce::File& binary)
    {
        juce::String newest = "0";
        for (const auto& line : linesOf ({ "objdump", "-T" }, binary))
        {
            if (line.startsWithChar ('('))
                return line;

            const auto version = line.fromFirstOccurrenceOf ("(GLIBC_", false, false).upToFirstOccurrenceOf (")", false, false);
            if (version.isNotEmpty() && version.compareNatural (newest) > 0)
                newest = version;
        }
        return newest;
    }
}

TEST (ShippedBinaries, PlugInsExportOnlyTheirFormatsEntryPoints)
{
    struct Case { juce::File binary; juce::StringArray expected; };
    const Case cases[] {
        { vst3Binary, { "GetPluginFactory", "ModuleEntry", "ModuleExit" } },
        { lv2Binary, { "lv2_descriptor", "lv2ui_descriptor" } },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.binary.existsAsFile()) << c.binary.getFullPathName();
        EXPECT_EQ (exportedBy (c.binary).joinIntoString (" "), c.expected.joinIntoString (" ")) << c.binary.getFullPathName();
    }
}

TEST (ShippedBinaries, NeedNoGlibcNewerThan2_34)
{
    for (const auto& binary : { vst3Binary, lv2Binary, juce::File (BRIMSTACK_STANDALONE_APP), juce::File (BRIMSTACK_RENDER_TOOL) })
    {
        ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();
        const auto floor = glibcFloorOf (binary);
        EXPECT_TRUE (floor.containsOnly ("0123456789.") && floor.compareNatural ("2.34") <= 0)
            << binary.getFullPathName() << " needs glibc " << floor;
    }
}
