/*
 * Decides whether an output from an earlier run can be kept. The constructor loads that run's
 * report and keeps its entries only if version and settings both match. A job is then looked up by
 * its output path, its input's hash and the output's size and time. The settings text and the hash
 * are built by static functions here, and both runs have to build them alike to match.
 */
#include "cli/EarlierReport.h"

#include "hosts/Hosting.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>

namespace
{
    // JUCE's JSON reader recurses once for each level of nesting: a report nested 16 levels
    // deep (the renderer's own take four) is not read, nor one far larger than any it writes.
    bool readable (const juce::String& text)
    {
        if (text.length() > (1 << 26))
            return false;

        // Brackets open at this point, not brackets seen so far: [[], [], []] gets no deeper than
        // 2.
        int depth = 0;
        bool inString = false, escaped = false;
        for (auto c : text)
        {
            if (inString)
            {
                escaped = ! escaped && c == '\\';
                inString = escaped || c != '"';
            }
            else if (c == '"')
                inString = true;
            else if ((c == '[' || c == '{') && ++depth > 16)
                return false;
            else if (c == ']' || c == '}')
                --depth;
        }
        return true;
    }

    // A level from the report, for the table: silence's are null, and no figure is past a
    // float's reach.
    double level (const juce::var& v)
    {
        // A missing field, a null or a string becomes minus infinity.
        const auto value = v.isDouble() || v.isInt() || v.isInt64() ? (double) v : -HUGE_VAL;
        // Limiting the value keeps a later cast to float in range: 1.0e300 becomes 1.0e6.
        return std::isfinite (value) ? juce::jlimit (-1.0e6, 1.0e6, value) : -HUGE_VAL;
    }
}

EarlierReport::EarlierReport (const juce::File& json, const juce::String& settings)
{
    // A report is outside input: one that does not parse, or lacks a field, stands for nothing.
    const auto text = json.existsAsFile() && json.getSize() <= (1 << 26) ? json.loadFileAsString() : juce::String();
    const auto earlier = readable (text) ? juce::JSON::parse (text) : juce::var();

    // Text that did not parse has no version, so it ends here too, with no entries and no album.
    if (earlier["version"].toString() != JucePlugin_VersionString || earlier["settings"].toString() != settings)
        return;

    if (const auto* files = earlier["files"].getArray())
        entries = *files;

    albumEntry = earlier["album"];
}

bool EarlierReport::stands (const Job& job, const juce::String& inputSha256, FileReport& report) const
{
    for (const auto& entry : entries)
    {
        // An empty hash, which sha256Of gives for an input it cannot open, would equal an entry's
        // missing hash, so it is ruled out first. The type checks matter because a missing number
        // converts to 0, which would match an empty file.
        if (inputSha256.isEmpty() || entry["output"].toString() != job.output.getFullPathName() || entry["status"].toString() != "rendered"
            || entry["inputSha256"].toString() != inputSha256 || ! job.output.existsAsFile()
            || ! (entry["outputBytes"].isInt64() || entry["outputBytes"].isInt())
            || (juce::int64) entry["outputBytes"] != job.output.getSize()
            || ! (entry["outputWritten"].isInt64() || entry["outputWritten"].isInt())
            || (juce::int64) entry["outputWritten"] != Report::writtenAt (job.output))
            continue;

        // The report is changed only once every test has passed; on false it is as the caller gave
        // it.
        report.inputDb = (float) level (entry["inputGainDb"]);
        report.outputDb = (float) level (entry["outputGainDb"]);
        report.out.integrated = level (entry["outputLoudness"]["integratedLufs"]);
        report.out.truePeak = level (entry["outputLoudness"]["truePeakDbtp"]);
        report.earlier = entry;
        return true;
    }

    return false;
}

juce::String EarlierReport::sha256Of (const juce::File& input)
{
    juce::FileInputStream stream (input);
    if (! stream.openedOk())
        return {};

    return juce::SHA256 (stream).toHexString();
}

juce::String EarlierReport::settingsOf (const Options& options)
{
    juce::StringArray plugins;
    // With no plug-in named, one empty name still goes to Hosting::identity.
    for (const auto& plugin : options.plugins.isEmpty() ? juce::StringArray { "" } : options.plugins)
        plugins.add (Hosting::identity (plugin));

    return options.settings() + "; plug-in " + plugins.joinIntoString (", ");
}

void EarlierReport::removeLeftovers (const juce::File& output)
{
    const auto prefix = "." + output.getFileNameWithoutExtension() + "_temp";

    for (const auto& file : output.getParentDirectory().findChildFiles (juce::File::findFiles, false))
    {
        const auto number = file.getFileName().substring (prefix.length()).upToFirstOccurrenceOf (".", false, false);
        // For song.wav, .song_temp1a2b.wav gives 1a2b and is deleted; .song_temp_old.wav gives
        // _old and stays.
        if (file.getFileName().startsWith (prefix) && number.isNotEmpty() && number.containsOnly ("0123456789abcdef"))
            file.deleteFile();
    }
}
