#pragma once

#include "Render.h"
#include "cli/Options.h"
#include "output/Report.h"

// --skip-existing: what an earlier run's --json says of the outputs it made. A batch that was
// stopped (its node lost, its job pre-empted) runs again without redoing what stands.
class EarlierReport
{
public:
    // Nothing stands where the file is missing or unreadable, or was written by another version
    // or under other settings.
    EarlierReport (const juce::File& json, const juce::String& settings);

    // Whether the job's output is there, as the earlier run left it (its size and the time it
    // was written), made from these input bytes; if so, the report takes the earlier entry and
    // its figures.
    bool stands (const Job& job, const juce::String& inputSha256, FileReport& report) const;

    const juce::var& album() const noexcept { return albumEntry; }

    // Everything that shapes an output's bytes but its input: the options, and the files of the
    // plug-in as they are now.
    static juce::String settingsOf (const Options& options);

    // How many files the earlier report lists.
    int numEntries() const noexcept { return entries.size(); }

    // The input's bytes as the report names them.
    static juce::String sha256Of (const juce::File& input);

    // The hidden temporary files a run that was killed left beside the output, as it writes
    // each file under a temporary name beside it (.NAME_temp, a hex number, an extension), then
    // renames it.
    static void removeLeftovers (const juce::File& output);

private:
    juce::Array<juce::var> entries;
    juce::var albumEntry;
};
