#include "cli/EarlierReport.h"

#include <juce_cryptography/juce_cryptography.h>

EarlierReport::EarlierReport (const juce::File& json, const juce::String& settings)
{
    // A report is outside input: one that does not parse, or lacks a field, stands for nothing.
    const auto earlier = json.existsAsFile() ? juce::JSON::parse (json) : juce::var();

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
        if (inputSha256.isEmpty() || entry["output"].toString() != job.output.getFullPathName() || entry["status"].toString() != "rendered"
            || entry["inputSha256"].toString() != inputSha256 || ! job.output.existsAsFile()
            || ! (entry["outputBytes"].isInt64() || entry["outputBytes"].isInt())
            || (juce::int64) entry["outputBytes"] != job.output.getSize())
            continue;

        // Silence's levels are null.
        const auto level = [] (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64() ? (double) v : -HUGE_VAL; };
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

void EarlierReport::removeLeftovers (const juce::File& output)
{
    const auto prefix = "." + output.getFileNameWithoutExtension() + "_temp";

    for (const auto& file : output.getParentDirectory().findChildFiles (juce::File::findFiles, false, prefix + "*"))
        if (file.getFileName().substring (prefix.length()).upToFirstOccurrenceOf (".", false, false).containsOnly ("0123456789abcdef"))
            file.deleteFile();
}
