#pragma once

#include "output/OutputFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

struct sf_private_tag;

// Writes through libsndfile what JUCE's writers do not: W64, CAF and AIFF-C, RF64 for a WAV past
// what a RIFF header can count, and the lossy formats (MP3, Ogg Vorbis, Opus), each with the
// input's text fields. Integers arrive as the quantiser puts them, on the top bits of 32, which
// libsndfile shifts down as they are; floats are written as they are.
class SndfileWriter final : public juce::AudioFormatWriter
{
public:
    // `format`'s sndfileFormat: libsndfile's container and endianness, or container and codec;
    // 16 or 24 bits for integers, 32 for floats, which a codec is handed. Returns nullptr when
    // libsndfile cannot write that file.
    static std::unique_ptr<juce::AudioFormatWriter> create (const juce::File& file, const OutputFormat& format, double rate, int channels,
                                                           const juce::StringPairArray& metadata);
    ~SndfileWriter() override;

    bool write (const int** samples, int n) override;

    // Writes what waits for a whole stretch; the destructor does too, but cannot say it failed.
    bool flush() override;

private:
    SndfileWriter (sf_private_tag* sound, const juce::String& name, double rate, int channels, int bits, bool lossy, const juce::File& ogg);

    static constexpr int stretch = 4096;    // frames a codec is handed at a time
    sf_private_tag* sound;
    bool lossy;
    juce::File oggFile;     // an Ogg file, whose stream serial is set from its content once closed
    std::vector<int> ints;
    std::vector<float> floats;  // frames not yet written: a codec's short of a stretch
};
