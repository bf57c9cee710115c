// What the shipped binaries offer the process that loads them, and what they ask of the system.
// A plug-in exports exactly its format's entry points: anything more could be interposed by, or
// interpose, another plug-in loaded beside ours. No binary needs a glibc newer than 2.34, so
// that RHEL 9, Ubuntu 22.04 and everything newer load them, nor a library that a bare system
// lacks, nor a search path of its own.
// The build tree's binaries by default; with BRIMSTACK_SHIPPED set to an unpacked tarball or
// package (its bin/ and lib/ folders), the ones it ships.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    const juce::String shipped (std::getenv ("BRIMSTACK_SHIPPED") != nullptr ? std::getenv ("BRIMSTACK_SHIPPED") : "");

    juce::File binary (const char* builtPath, const char* shippedPath)
    {
        return shipped.isEmpty() ? juce::File (builtPath) : juce::File (shipped).getChildFile (shippedPath);
    }

    const juce::File vst3Binary = binary (BRIMSTACK_VST3_BUNDLE "/" BRIMSTACK_VST3_BINARY, "lib/vst3/Brimstack.vst3/" BRIMSTACK_VST3_BINARY);
    const juce::File lv2Binary = binary (BRIMSTACK_LV2_BUNDLE "/libBrimstack.so", "lib/lv2/Brimstack.lv2/libBrimstack.so");
    const juce::File clapBinary = binary (BRIMSTACK_CLAP_BINARY, "lib/clap/Brimstack.clap");
    const juce::File appBinary = binary (BRIMSTACK_STANDALONE_APP, "bin/brimstack");
    const juce::File renderBinary = binary (BRIMSTACK_RENDER_TOOL, "bin/brimstack-render");

    // What every Linux with glibc has: the C library with its maths library and the
    // architecture's loader, and GCC's unwinder, which every C++ program there loads too. X11 and
    // JACK are opened at run time, when there is a display or a JACK server.
   #if defined (__aarch64__)
    const juce::StringArray everywhere { "libc.so.6", "libm.so.6", "ld-linux-aarch64.so.1", "libgcc_s.so.1" };
   #else
    const juce::StringArray everywhere { "libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libgcc_s.so.1" };
   #endif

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

    // The libraries the binary names, and the search paths it carries, from its dynamic section.
    juce::StringArray dynamicEntries (const juce::File& binary, const juce::String& tag)
    {
        juce::StringArray values;
        for (const auto& line : linesOf ({ "readelf", "-d", "-W" }, binary))
            if (line.startsWithChar ('('))  // the tool failed
                values.add (line);
            else if (line.contains ("(" + tag + ")"))
                values.add (line.fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false));
        return values;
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
        { clapBinary, { "clap_entry" } },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.binary.existsAsFile()) << c.binary.getFullPathName();
        EXPECT_EQ (exportedBy (c.binary).joinIntoString (" "), c.expected.joinIntoString (" ")) << c.binary.getFullPathName();
    }
}

TEST (ShippedBinaries, NeedNoGlibcNewerThan2_34)
{
    for (const auto& binary : { vst3Binary, lv2Binary, clapBinary, appBinary, renderBinary })
    {
        ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();
        const auto floor = glibcFloorOf (binary);
        EXPECT_TRUE (floor.containsOnly ("0123456789.") && floor.compareNatural ("2.34") <= 0)
            << binary.getFullPathName() << " needs glibc " << floor;
    }
}

TEST (ShippedBinaries, NeedOnlyWhatEveryLinuxHasAndNoSearchPath)
{
    struct Case { juce::File binary; juce::StringArray allowed; };
    auto withAlsa = everywhere;
    withAlsa.add ("libasound.so.2");  // the app's sound when there is no JACK
    const Case cases[] { { vst3Binary, everywhere }, { lv2Binary, everywhere }, { clapBinary, everywhere }, { appBinary, withAlsa }, { renderBinary, everywhere } };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.binary.existsAsFile()) << c.binary.getFullPathName();
        for (const auto& library : dynamicEntries (c.binary, "NEEDED"))
            EXPECT_TRUE (c.allowed.contains (library)) << c.binary.getFullPathName() << " needs " << library;

        EXPECT_EQ (dynamicEntries (c.binary, "RPATH").joinIntoString (" ") + dynamicEntries (c.binary, "RUNPATH").joinIntoString (" "), "")
            << c.binary.getFullPathName() << " carries a search path";
    }
}
