#include "input/AudioInput.h"

#include "Failure.h"
#include "TextFields.h"

#include <sndfile.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

namespace
{
    // Rates outside these no host runs, and the limiter has no look-ahead below the lowest.
    constexpr double lowestRate = 8000.0, highestRate = 768000.0;

    // Every pass keeps a block of each channel several times over; past this many, a file is not
    // a master but damage.
    constexpr int mostChannels = 128;

    // libsndfile says why an open failed in one buffer for the whole process; a batch opens its
    // files on several threads.
    std::mutex opening;

    [[noreturn]] void refuse (const juce::File& file, const juce::String& why)
    {
        throw Failure { Failure::input, "cannot read " + file.getFullPathName() + ": " + why };
    }

    bool isHostRate (double rate) { return rate >= lowestRate && rate <= highestRate; }

    [[noreturn]] void refuseRate (const juce::File& file, juce::int64 rate)
    {
        refuse (file, "its sample rate of " + juce::String (rate) + " Hz is not one a host runs at ("
                      + juce::String (lowestRate, 0) + " to " + juce::String (highestRate, 0) + " Hz)");
    }

    [[noreturn]] void refuseChannels (const juce::File& file, juce::int64 channels)
    {
        if (channels < 1)
            refuse (file, "it has no channels");

        refuse (file, juce::String (channels) + " channels are more than can be rendered (" + juce::String (mostChannels) + " at most)");
    }

    // Why libsndfile would not open a file, in the file's own terms where its account of the
    // header shows them (its errors name a bad rate or channel count only vaguely), else in its
    // words. Called under `opening`, as the account is kept for the whole process.
    [[noreturn]] void refuseUnopened (const juce::File& file)
    {
        if (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
            refuse (file, "not a format it reads (WAV, RF64, W64, AIFF, AIFF-C, CAF, FLAC, Ogg Vorbis, Opus, MP3 and others libsndfile reads)");

        // The account quotes the file's own bytes, which need not be text: it is read as bytes.
        std::string log (65536, '\0');
        sf_command (nullptr, SFC_GET_LOG_INFO, log.data(), (int) log.size());
        std::istringstream lines (log.c_str());

        for (std::string line; std::getline (lines, line);)
        {
            const auto colon = line.find (':');
            if (colon == std::string::npos)
                continue;

            auto field = line.substr (0, colon);
            field.erase (0, field.find_first_not_of (' '));
            field.erase (field.find_last_not_of (' ') + 1);
            const auto value = (juce::int64) std::strtoll (line.c_str() + colon + 1, nullptr, 10);

            if (field == "Sample Rate" && ! isHostRate ((double) value))
                refuseRate (file, value);

            // AIFF's count is 16 bits, which the account gives signed: -1 is 65535.
            if (field == "Channels" && (value < 1 || value > mostChannels))
                refuseChannels (file, value < 0 ? value & 0xffff : value);
        }

        refuse (file, juce::String (sf_strerror (nullptr)).trimEnd().trimCharactersAtEnd ("."));
    }

    // The sample size a file keeps, which the output keeps too where its format can. Lossy
    // decodes have none (0): their outputs take the deepest the format holds.
    int sampleBits (int subtype)
    {
        switch (subtype)
        {
            case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_DPCM_8: return 8;
            case SF_FORMAT_DWVW_12: return 12;
            case SF_FORMAT_PCM_16: case SF_FORMAT_DWVW_16: case SF_FORMAT_DPCM_16: case SF_FORMAT_ALAC_16:
            case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: case SF_FORMAT_IMA_ADPCM: case SF_FORMAT_MS_ADPCM:
            case SF_FORMAT_GSM610: case SF_FORMAT_VOX_ADPCM: case SF_FORMAT_G721_32: case SF_FORMAT_G723_24:
            case SF_FORMAT_G723_40: return 16;
            case SF_FORMAT_ALAC_20: return 20;
            case SF_FORMAT_PCM_24: case SF_FORMAT_DWVW_24: case SF_FORMAT_ALAC_24: return 24;
            case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_ALAC_32: return 32;
            case SF_FORMAT_DOUBLE: return 64;
            default: return 0;
        }
    }

    // Containers whose frames all take the same bytes, so libsndfile counts them from the bytes
    // the file holds. Every other file is counted by decoding it: its header's figure may be
    // missing (streamed), an estimate (MP3) or simply wrong.
    bool framesAreCountedFromBytes (int format)
    {
        const auto major = format & SF_FORMAT_TYPEMASK, subtype = format & SF_FORMAT_SUBMASK;
        const auto plainSamples = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_16
                               || subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_FLOAT
                               || subtype == SF_FORMAT_DOUBLE || subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW;
        return plainSamples && major != SF_FORMAT_FLAC && major != SF_FORMAT_OGG && major != SF_FORMAT_MPEG;
    }

    // A text of the file's header: UTF-8 where it is, else one character a byte (Latin-1, as older
    // writers meant it); a fixed-size field need not end in a zero.
    juce::String text (const char* bytes, size_t size)
    {
        const auto length = (int) strnlen (bytes, size);

        if (juce::CharPointer_UTF8::isValidString (bytes, length))
            return juce::String::fromUTF8 (bytes, length);

        juce::String latin1;
        for (int i = 0; i < length; ++i)
            latin1 += (juce::juce_wchar) (unsigned char) bytes[i];
        return latin1;
    }

    // What the file says of itself that the WAV writer carries on: the broadcast header and the
    // usual text fields.
    juce::StringPairArray metadataOf (SNDFILE* sound)
    {
        juce::StringPairArray metadata;
        SF_BROADCAST_INFO bext {};

        if (sf_command (sound, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE)
        {
            metadata.set (juce::WavAudioFormat::bwavDescription, text (bext.description, sizeof (bext.description)));
            metadata.set (juce::WavAudioFormat::bwavOriginator, text (bext.originator, sizeof (bext.originator)));
            metadata.set (juce::WavAudioFormat::bwavOriginatorRef, text (bext.originator_reference, sizeof (bext.originator_reference)));
            metadata.set (juce::WavAudioFormat::bwavOriginationDate, text (bext.origination_date, sizeof (bext.origination_date)));
            metadata.set (juce::WavAudioFormat::bwavOriginationTime, text (bext.origination_time, sizeof (bext.origination_time)));
            metadata.set (juce::WavAudioFormat::bwavTimeReference,
                          juce::String ((juce::int64) (((juce::uint64) bext.time_reference_high << 32) | bext.time_reference_low)));
            metadata.set (juce::WavAudioFormat::bwavCodingHistory,
                          text (bext.coding_history, juce::jmin ((size_t) bext.coding_history_size, sizeof (bext.coding_history))));
        }

        for (const auto& [type, key] : textFields)
            if (const auto* value = sf_get_string (sound, type); value != nullptr && *value != 0)
                metadata.set (key, text (value, std::strlen (value)));

        return metadata;
    }
}

// The file's bytes, handed to libsndfile as they are but for one thing: a WAV written to a pipe
// cannot go back to fill in its sizes and leaves 0 there, which libsndfile takes for a data chunk
// without audio. Such a data chunk says 0xFFFFFFFF here, as other streamed WAVs do, and
// libsndfile takes what the file holds.
struct AudioInput::Source
{
    explicit Source (const juce::File& file) : in (file) { unsetSizeAt = zeroDataSize(); }

    static SF_VIRTUAL_IO calls()
    {
        SF_VIRTUAL_IO io {};
        io.get_filelen = [] (void* s) -> sf_count_t { return static_cast<Source*> (s)->in.getTotalLength(); };
        io.seek = [] (sf_count_t offset, int whence, void* s) -> sf_count_t
        {
            auto& stream = static_cast<Source*> (s)->in;
            const auto from = whence == SEEK_CUR ? stream.getPosition() : whence == SEEK_END ? stream.getTotalLength() : 0;
            stream.setPosition (from + offset);
            return stream.getPosition();
        };
        io.read = [] (void* destination, sf_count_t count, void* s) -> sf_count_t { return static_cast<Source*> (s)->read (destination, count); };
        io.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.tell = [] (void* s) -> sf_count_t { return static_cast<Source*> (s)->in.getPosition(); };
        return io;
    }

    sf_count_t read (void* destination, sf_count_t count)
    {
        const auto start = in.getPosition();
        const auto got = (juce::int64) in.read (destination, (int) juce::jmin (count, (sf_count_t) INT_MAX));

        if (unsetSizeAt >= 0)
            for (auto i = juce::jmax (start, unsetSizeAt); i < juce::jmin (start + got, unsetSizeAt + 4); ++i)
                static_cast<unsigned char*> (destination)[i - start] = 0xff;

        return got;
    }

    // Where a WAV's data chunk says it holds 0 bytes, or -1. The walk is bounded: past a
    // thousand chunks a file is not one a recorder wrote.
    juce::int64 zeroDataSize()
    {
        char header[12] {};
        if (in.read (header, 12) != 12 || std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
            return in.setPosition (0), -1;

        juce::int64 found = -1;
        for (juce::int64 at = 12, chunks = 0; chunks < 1000 && at + 8 <= in.getTotalLength(); ++chunks)
        {
            char chunk[8] {};
            in.setPosition (at);
            in.read (chunk, 8);
            const auto size = (juce::int64) juce::ByteOrder::littleEndianInt (chunk + 4);

            if (std::memcmp (chunk, "data", 4) == 0)
            {
                found = size == 0 ? at + 4 : -1;
                break;
            }

            at += 8 + size + (size & 1);
        }

        in.setPosition (0);
        return found;
    }

    juce::FileInputStream in;
    juce::int64 unsetSizeAt = -1;
};

AudioInput::AudioInput() = default;
AudioInput::AudioInput (AudioInput&&) noexcept = default;
AudioInput& AudioInput::operator= (AudioInput&&) noexcept = default;
AudioInput::~AudioInput() = default;

void AudioInput::Close::operator() (SNDFILE* file) const noexcept
{
    sf_close (file);
}

AudioInput AudioInput::open (const juce::File& file)
{
    if (! file.existsAsFile())
        refuse (file, file.isDirectory() ? "it is a folder (render the audio files in it with --out-dir DIR)" : "no such file");

    AudioInput input;
    SF_INFO info {};
    {
        input.source = std::make_unique<Source> (file);
        if (! input.source->in.openedOk())
            refuse (file, "it cannot be opened");

        auto io = Source::calls();
        const std::lock_guard lock (opening);
        input.sound.reset (sf_open_virtual (&io, SFM_READ, &info, input.source.get()));

        if (input.sound == nullptr)
            refuseUnopened (file);
    }

    if (info.channels < 1 || info.channels > mostChannels)
        refuseChannels (file, info.channels);

    if (! isHostRate (info.samplerate))
        refuseRate (file, info.samplerate);

    input.rate = info.samplerate;
    input.channels = info.channels;
    input.bits = sampleBits (info.format & SF_FORMAT_SUBMASK);
    input.metadata = metadataOf (input.sound.get());

    if (framesAreCountedFromBytes (info.format))
    {
        input.length = info.frames;
        return input;
    }

    constexpr int block = 16384;
    input.interleaved.resize ((size_t) (block * info.channels));

    for (sf_count_t got; (got = sf_readf_float (input.sound.get(), input.interleaved.data(), block)) > 0;)
        input.length += got;

    if (! input.restart())
        refuse (file, "it cannot be read from its start again");

    return input;
}

// Back to the first frame with a decoder as fresh as the first one: libsndfile's MP3 decoder,
// sought back to the start, decodes the stream a step of the last bit differently from how it
// decoded it from the opening, and every pass must hear the same samples, from memory or not.
bool AudioInput::restart()
{
    SF_INFO info {};
    auto io = Source::calls();
    source->in.setPosition (0);
    const std::lock_guard lock (opening);
    sound.reset (sf_open_virtual (&io, SFM_READ, &info, source.get()));
    next = 0;
    return sound != nullptr;
}

void AudioInput::decode (juce::int64 limitBytes, const juce::File& file)
{
    if (length > INT_MAX || length * channels * (juce::int64) sizeof (float) > limitBytes)
        return;

    auto& audio = decoded.emplace (channels, (int) length);
    constexpr int block = 65536;

    for (juce::int64 position = 0; position < length; position += block)
    {
        const auto n = (int) juce::jmin ((juce::int64) block, length - position);
        juce::AudioBuffer<float> window (audio.getArrayOfWritePointers(), channels, (int) position, n);

        if (! readFile (window, n, position))
        {
            decoded.reset();
            throw Failure { Failure::input, "cannot read " + file.getFullPathName() + " past sample " + juce::String (position) };
        }
    }
}

juce::int64 AudioInput::readEach (int frames, const std::function<void (const juce::AudioBuffer<float>&, int)>& take)
{
    juce::AudioBuffer<float> stretch (channels, frames);

    for (juce::int64 position = 0; position < length; position += frames)
    {
        const auto n = (int) juce::jmin ((juce::int64) frames, length - position);

        if (! read (stretch, n, position))
            return position;

        take (stretch, n);
    }

    return length;
}

bool AudioInput::read (juce::AudioBuffer<float>& into, int n, juce::int64 position)
{
    if (! decoded.has_value())
        return readFile (into, n, position);

    for (int c = 0; c < channels; ++c)
        into.copyFrom (c, 0, *decoded, c, (int) position, n);

    return true;
}

bool AudioInput::readFile (juce::AudioBuffer<float>& into, int n, juce::int64 position)
{
    if (position != next && ! (position == 0 ? restart() : sf_seek (sound.get(), position, SEEK_SET) == position))
        return false;

    interleaved.resize ((size_t) (n * channels));
    const auto got = sf_readf_float (sound.get(), interleaved.data(), n);
    next = position + got;

    if (got != n)
        return false;

    using Float = juce::AudioData::Format<juce::AudioData::Float32, juce::AudioData::NativeEndian>;
    juce::AudioData::deinterleaveSamples (juce::AudioData::InterleavedSource<Float> { interleaved.data(), channels },
                                          juce::AudioData::NonInterleavedDest<Float> { into.getArrayOfWritePointers(), channels }, n);
    return true;
}
