#include "output/SndfileWriter.h"

#include "TextFields.h"

#include <sndfile.h>

#include <cstring>

namespace
{
    // libsndfile sets a codec's bitrate by a "compression level" from 0 to 1, which each codec
    // turns into its own setting: the level that lands on `kbps`, where it can. A little more
    // than asked, as the codecs truncate what they work out.
    double compressionFor (int format, int kbps, int channels)
    {
        switch (format & SF_FORMAT_SUBMASK)
        {
            // MPEG-1 Layer III at a constant 320 - level * 288 kbps.
            case SF_FORMAT_MPEG_LAYER_III: return (320.0 - (kbps + 0.5)) / 288.0;
            // Opus at (1 - level) * 250 + 6 kbps for each channel, to the bit per second: what
            // it decodes to moves by tenths of a dB with a few hundred bits per second more, so
            // it is encoded at the nominal rate, as opusenc and ffmpeg encode it.
            case SF_FORMAT_OPUS: return 1.0 - ((kbps * 1000.0 + 0.5) / channels - 6000.0) / 250000.0;
            default: break;
        }

        // Vorbis at quality 10 * (1 - level), by the nominal bitrates of its qualities 0 to 10 for
        // stereo (a mono file at half the bitrate).
        constexpr double nominal[] { 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 500 };
        const auto stereo = kbps * 2.0 / channels;
        int q = 0;
        while (q < 9 && stereo > nominal[q + 1])
            ++q;
        const auto quality = q + (stereo - nominal[q]) / (nominal[q + 1] - nominal[q]);
        return 1.0 - quality / 10.0;
    }

    // Ogg's page checksum: CRC-32 with the polynomial 0x04c11db7, unreflected, from 0.
    juce::uint32 oggChecksum (const juce::uint8* bytes, size_t n) noexcept
    {
        juce::uint32 crc = 0;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= (juce::uint32) bytes[i] << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
        return crc;
    }

    // libsndfile gives an Ogg stream a serial number from the clock, so that the same render
    // would not give the same bytes twice. The serial becomes a checksum of the pages as they
    // are without it: the same for the same audio, different for other audio, as chained
    // streams need. Each page's own checksum is made again. A file that is not as expected
    // stays as it is.
    void serialFromContent (const juce::File& file)
    {
        juce::MemoryBlock block;
        if (! file.loadFileAsData (block))
            return;

        auto* bytes = static_cast<juce::uint8*> (block.getData());
        const auto size = block.getSize();
        constexpr size_t header = 27;
        std::vector<size_t> pages;

        for (size_t at = 0; at + header <= size;)
        {
            if (std::memcmp (bytes + at, "OggS", 4) != 0 || at + header + bytes[at + 26] > size)
                return;

            size_t length = header + bytes[at + 26];
            for (int segment = 0; segment < bytes[at + 26]; ++segment)
                length += bytes[at + header + (size_t) segment];

            if (at + length > size)
                return;

            std::memset (bytes + at + 14, 0, 4);    // the serial
            std::memset (bytes + at + 22, 0, 4);    // the checksum
            pages.push_back (at);
            at += length;
        }

        const auto serial = oggChecksum (bytes, size);

        for (size_t i = 0; i < pages.size(); ++i)
        {
            auto* page = bytes + pages[i];
            const auto length = (i + 1 < pages.size() ? pages[i + 1] : size) - pages[i];
            for (int k = 0; k < 4; ++k)
                page[14 + k] = (juce::uint8) (serial >> (8 * k));

            const auto crc = oggChecksum (page, length);
            for (int k = 0; k < 4; ++k)
                page[22 + k] = (juce::uint8) (crc >> (8 * k));
        }

        file.replaceWithData (block.getData(), size);
    }
}

std::unique_ptr<juce::AudioFormatWriter> SndfileWriter::create (const juce::File& file, const OutputFormat& target, double rate, int channels,
                                                                const juce::StringPairArray& metadata)
{
    const auto format = target.sndfileFormat, bits = target.bits, kbps = target.kbps;
    const auto subtype = kbps != 0 ? 0 : bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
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

    const auto set = [sound] (int command, auto value) { return sf_command (sound, command, &value, sizeof (value)) == SF_TRUE; };

    // MP3's bitrate mode works the level out again, so the level goes first.
    if (kbps != 0 && (! set (SFC_SET_COMPRESSION_LEVEL, juce::jlimit (0.0, 1.0, compressionFor (format, kbps, channels)))
                      || (target.bitrateMode >= 0 && ! set (SFC_SET_BITRATE_MODE, target.bitrateMode))))
    {
        sf_close (sound);
        return nullptr;
    }

    // Text fields go in before any audio: the ID3 tag leads an MP3, the comments an Ogg.
    for (const auto& [type, key] : textFields)
        if (const auto value = metadata[key]; value.isNotEmpty())
            sf_set_string (sound, type, value.toRawUTF8());

    const auto ogg = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
    return std::unique_ptr<juce::AudioFormatWriter> (new SndfileWriter (sound, target.name, rate, channels, kbps != 0 ? 32 : bits, kbps != 0,
                                                                        ogg ? file : juce::File()));
}

SndfileWriter::SndfileWriter (SNDFILE* s, const juce::String& name, double rate, int channels, int bits, bool codec, const juce::File& ogg)
    : juce::AudioFormatWriter (nullptr, name, rate, (unsigned int) channels, (unsigned int) bits), sound (s), lossy (codec), oggFile (ogg)
{
    usesFloatingPointData = bits == 32;
}

SndfileWriter::~SndfileWriter()
{
    flush();
    sf_close (sound);

    if (oggFile != juce::File())
        serialFromContent (oggFile);
}

namespace
{
    // Appends n frames of every channel, interleaved.
    template <typename Sample>
    void interleave (const Sample* const* channels, int count, int n, std::vector<Sample>& into)
    {
        const auto start = into.size();
        into.resize (start + (size_t) (n * count));
        for (int c = 0; c < count; ++c)
            for (int i = 0; i < n; ++i)
                into[start + (size_t) (i * count + c)] = channels[c][i];
    }
}

bool SndfileWriter::write (const int** samples, int n)
{
    const auto channels = (int) numChannels;

    if (! usesFloatingPointData)
    {
        ints.clear();
        interleave (samples, channels, n, ints);
        return sf_writef_int (sound, ints.data(), n) == n;
    }

    // A float writer is handed floats behind JUCE's int pointers. A codec's pages end where a
    // write ends, so it is handed whole stretches, whatever blocks the pass writes in: the same
    // samples give the same bytes.
    interleave (reinterpret_cast<const float* const*> (samples), channels, n, floats);
    const auto whole = lossy ? (int) (floats.size() / (size_t) channels) / stretch * stretch : (int) (floats.size() / (size_t) channels);

    if (whole == 0)
        return true;

    const auto written = sf_writef_float (sound, floats.data(), whole) == whole;
    floats.erase (floats.begin(), floats.begin() + (std::ptrdiff_t) whole * channels);
    return written;
}

bool SndfileWriter::flush()
{
    const auto left = (sf_count_t) (floats.size() / numChannels);
    const auto written = left == 0 || sf_writef_float (sound, floats.data(), left) == left;
    floats.clear();
    return written;
}
