#pragma once

#include "cli/Options.h"
#include "output/ReadBack.h"

#include <vector>

// A platform's codec that a PCM delivery is checked through (--codec-safe): a lossy format by
// its extension (".aac" for Apple's AAC, which AacRoundTrip stands in for), at the bitrate the
// platform streams it, encoded as the encoders people run do by default; Opus also in
// constrained VBR, as a platform's own encoder may run it.
struct CodecCheck
{
    const char* extension;
    int kbps;
    bool constrainedVbr = false;
};

// The codecs of the delivery target's platform: Spotify's Vorbis at about 160 and 320 kbps,
// YouTube's Opus at 128 (in VBR and in constrained VBR: which YouTube runs is not known, so both
// are checked), a podcast's MP3 at 128 and Apple Music's AAC at 256; the first three for a
// --true-peak alone or any other target. `notChecked` gets those the platform uses that
// cannot be checked here: AAC for more than two channels.
std::vector<CodecCheck> codecChecksFor (const Options& options, int channels, juce::StringArray& notChecked);

// Each codec's encoding of the delivered file, at a rate it takes, as the platform would make
// it, read back: on two cores. Temporary files go beside `output` and leave with it. Throws
// Failure (output).
std::vector<Decoded> checkThroughCodecs (const juce::File& delivered, const std::vector<CodecCheck>& checks, const juce::File& output);
