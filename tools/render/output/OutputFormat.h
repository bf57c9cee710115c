#pragma once

#include "cli/Options.h"
#include "input/AudioInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// How a delivery's file is written: by JUCE's writer for its format, or by libsndfile.
struct OutputFormat
{
    juce::AudioFormat* format;  // JUCE's writer, or none for libsndfile's:
    int sndfileFormat;
    juce::String name;
    int bits;
};

// The format OUT's extension names, at the depth asked for, else the input's where the format
// holds it, else the deepest it holds; a WAV past 4 GB becomes RF64. Throws Failure (usage,
// output) for a format or depth it cannot write.
OutputFormat chooseOutputFormat (juce::AudioFormatManager& formats, const Options& options, const juce::File& out, const AudioInput& input);

// A writer into `file` (a temporary beside `output`, which messages name). Throws Failure (output).
std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& file, const OutputFormat& target,
                                                       const AudioInput& input, const juce::File& output);
