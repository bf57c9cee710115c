// What the built plug-in binaries offer the host's process: exactly their formats' entry points.
// Anything more could be interposed by, or interpose, another plug-in loaded beside ours.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
    // The defined dynamic symbols, as the dynamic linker sees them.
    juce::StringArray exportedBy (const juce::File& binary)
    {
        juce::ChildProcess nm;
        if (! nm.start (juce::StringArray { "nm", "-D", "--defined-only", "--format=posix", binary.getFullPathName() }))
            return { "(nm did not start)" };

        juce::StringArray names;
        for (const auto& line : juce::StringArray::fromLines (nm.readAllProcessOutput()))
            if (line.isNotEmpty())
                names.add (line.upToFirstOccurrenceOf (" ", false, false));

        if (nm.getExitCode() != 0)
            names.add ("(nm failed)");

        names.sort (false);
        return names;
    }
}

TEST (ExportedSymbols, AreOnlyTheFormatsEntryPoints)
{
    struct Case { juce::File binary; juce::StringArray expected; };
    const Case cases[] {
        { juce::File (BRIMSTACK_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Brimstack.so"),
          { "GetPluginFactory", "ModuleEntry", "ModuleExit" } },
        { juce::File (BRIMSTACK_LV2_BUNDLE).getChildFile ("libBrimstack.so"), { "lv2_descriptor", "lv2ui_descriptor" } },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.binary.existsAsFile()) << c.binary.getFullPathName();
        EXPECT_EQ (exportedBy (c.binary).joinIntoString (" "), c.expected.joinIntoString (" ")) << c.binary.getFullPathName();
    }
}
