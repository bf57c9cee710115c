#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The loudness and true-peak pairs of common delivery standards, for --for NAME. Each figure
// is the one its source publishes; the man page names the sources.
struct DeliveryTarget
{
    const char* name;
    double lufs;        // integrated loudness
    double dbtp;        // largest true peak
    const char* source;
};

namespace DeliveryTargets
{
    inline constexpr DeliveryTarget all[] {
        { "ebu-r128",    -23.0, -1.0, "EBU R 128: broadcast programmes in Europe" },
        { "atsc-a85",    -24.0, -2.0, "ATSC A/85: broadcast television in the US" },
        { "spotify",     -14.0, -1.0, "Spotify for Artists: loudness normalisation" },
        { "apple-music", -16.0, -1.0, "Apple Digital Masters: Sound Check" },
        { "youtube",     -14.0, -1.0, "YouTube: loudness normalisation" },
        { "podcast",     -16.0, -1.0, "AES TD1004 and Apple Podcasts: spoken word on the internet" },
    };

    inline std::optional<DeliveryTarget> named (const juce::String& name)
    {
        for (const auto& target : all)
            if (name == target.name)
                return target;

        return std::nullopt;
    }

    // The table --for list prints.
    inline juce::String list()
    {
        juce::String text;
        for (const auto& t : all)
            text << juce::String (t.name).paddedRight (' ', 13) << juce::String (t.lufs, 1).paddedLeft (' ', 6) << " LUFS "
                 << juce::String (t.dbtp, 1).paddedLeft (' ', 5) << " dBTP   " << t.source << "\n";
        return text;
    }
}
