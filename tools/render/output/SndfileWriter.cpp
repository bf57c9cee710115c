#include "output/SndfileWriter.h"

#include <sndfile.h>


std::unique_ptr<juce::AudioFormatWriter> SndfileWriter::create (const juce::File& file, const juce::String& name, int format,
                                                                double rate, int channels, int bits)
{
    const auto subtype = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = channels;
    info.format = format | subtype;

    auto* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (sound == nullptr)
        return nullptr;

    // A float file's peak chunk carries the time it was written: the same render must give the
    // same bytes.
    sf_command (sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return std::unique_ptr<juce::AudioFormatWriter> (new SndfileWriter (sound, name, rate, channels, bits));
}

SndfileWriter::SndfileWriter (SNDFILE* s, const juce::String& name, double rate, int channels, int bits)
    : juce::AudioFormatWriter (nullptr, name, rate, (unsigned int) channels, (unsigned int) bits), sound (s)
{
    usesFloatingPointData = bits == 32;
}

SndfileWriter::~SndfileWriter()
{
    sf_close (sound);
}

namespace
{
    template <typename Sample>
    void interleave (const Sample* const* channels, int count, int n, std::vector<Sample>& into)
    {
        into.resize ((size_t) (n * count));
        for (int c = 0; c < count; ++c)
            for (int i = 0; i < n; ++i)
                into[(size_t) (i * count + c)] = channels[c][i];
    }
}

bool SndfileWriter::write (const int** samples, int n)
{
    const auto channels = (int) numChannels;

    // A float writer is handed floats behind JUCE's int pointers.
    if (usesFloatingPointData)
    {
        interleave (reinterpret_cast<const float* const*> (samples), channels, n, floats);
        return sf_writef_float (sound, floats.data(), n) == n;
    }

    interleave (samples, channels, n, ints);
    return sf_writef_int (sound, ints.data(), n) == n;
}
