#pragma once

#include "cli/Options.h"
#include "input/AudioInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

// How a delivery's file is written: by JUCE's writer for its format, or by libsndfile.
struct OutputFormat
{
    juce::AudioFormat* format;  // JUCE's writer, or none for libsndfile's:
    int sndfileFormat;
    juce::String name;
    int bits;               // 32 for floats, which a lossy codec is handed
    int kbps = 0;           // a lossy codec's bitrate; 0 for PCM
    int bitrateMode = -1;   // libsndfile's SF_BITRATE_MODE_* for a codec that has a choice, else -1

    bool lossy() const noexcept { return kbps != 0; }
};

// A lossy format by its extension (".mp3", ".ogg", ".opus") at `kbps`; none for another.
std::optional<OutputFormat> codecFormat (const juce::String& extension, int kbps);

// The rate a codec takes a file of `rate` at: Opus 48 kHz only, MP3 32, 44.1 or 48 kHz (another
// rate going to 44.1 kHz from its family, else to 48 kHz); every other rate as it is.
double codecRate (const juce::String& extension, double rate);

// The rate a delivery to `out` is written at: --rate, else the input's; but Opus only at 48 kHz,
// and MP3 (MPEG-1 Layer III) only at 32, 44.1 or 48 kHz, another input going to 44.1 kHz from
// its family, else to 48 kHz. Throws Failure (usage) for a --rate the format cannot hold.
double deliveryRate (const Options& options, const juce::File& out, double inputRate);

// The format OUT's extension names, at the depth asked for, else the input's where the format
// holds it, else the deepest it holds; a WAV past 4 GB becomes RF64. A lossy one (.mp3, .ogg,
// .opus) at --bitrate, else its users' usual one. Throws Failure (usage, output) for a format,
// depth or bitrate it cannot write.
OutputFormat chooseOutputFormat (juce::AudioFormatManager& formats, const Options& options, const juce::File& out, const AudioInput& input);

// A writer into `file` (a temporary beside `output`, which messages name). Throws Failure (output).
std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& file, const OutputFormat& target,
                                                       const AudioInput& input, const juce::File& output);
