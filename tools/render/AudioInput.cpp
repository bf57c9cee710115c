#include "AudioInput.h"

#include "Failure.h"

#include <FLAC/stream_decoder.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
    // Rates outside these no host runs, and the limiter has no look-ahead below the lowest.
    constexpr double lowestRate = 8000.0, highestRate = 768000.0;

    // JUCE names at most this many channels (past it, it counts beyond the end of its channel
    // types), and its WAV and AIFF readers step through the data 5 760 bytes at a time, a whole
    // number of frames: a wider frame makes no progress and they loop for ever. 128 channels of
    // 32 bits fit.
    constexpr juce::int64 mostChannels = 128;

    [[noreturn]] void refuse (const juce::File& file, const juce::String& why)
    {
        throw Failure { Failure::input, "cannot read " + file.getFullPathName() + ": " + why };
    }

    bool isHostRate (double rate) { return rate >= lowestRate && rate <= highestRate; }

    juce::String rateProblem (double rate)
    {
        const auto whole = std::abs (rate) < 1.0e12 && juce::exactlyEqual (std::floor (rate), rate);
        return "its sample rate of " + (whole ? juce::String ((juce::int64) rate) : juce::String (rate)) + " Hz is not one a host runs at ("
               + juce::String (lowestRate, 0) + " to " + juce::String (highestRate, 0) + " Hz)";
    }

    // What a WAV's or AIFF's header says of its channels and rate, for the refusals that JUCE
    // makes without a reason (no channels, a rate of 0).
    struct Declared
    {
        std::optional<juce::int64> channels;    // the last format chunk's, which the reader keeps
        std::optional<double> rate;
        juce::int64 mostInAnyFormat = 0;        // any format chunk's, each of which it reads
    };

    // AIFF's rate: an 80-bit float, sign and 15-bit exponent, then a 64-bit mantissa.
    double extendedFloat (const unsigned char* bytes)
    {
        const auto exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
        const auto mantissa = (juce::uint64) juce::ByteOrder::bigEndianInt64 (bytes + 2);
        const auto value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
        return (bytes[0] & 0x80) != 0 ? -value : value;
    }

    // A file written to a pipe cannot go back to fill in its container's size (bytes 4 to 7,
    // after "RIFF" or "FORM") and leaves 0 there, or 0xFFFFFFFF, which JUCE's AIFF reader takes
    // for -1: either way it reads no chunk at all. This passes the file on with the size it has.
    class UnsetSizeRepair final : public juce::InputStream
    {
    public:
        explicit UnsetSizeRepair (std::unique_ptr<juce::InputStream> file) : source (std::move (file))
        {
            char header[8] {};
            const auto isRiff = source->read (header, 8) == 8 && std::memcmp (header, "RIFF", 4) == 0;
            const auto isForm = std::memcmp (header, "FORM", 4) == 0;
            const auto stored = juce::ByteOrder::littleEndianInt (header + 4);
            source->setPosition (0);

            if ((isRiff && stored == 0) || (isForm && (stored == 0 || stored >= 0x80000000u)))
            {
                const auto size = (juce::uint32) juce::jlimit ((juce::int64) 0, (juce::int64) 0x7fffffff, source->getTotalLength() - 8);
                repaired.emplace();

                for (int i = 0; i < 4; ++i)
                    (*repaired)[(size_t) i] = (char) (size >> (isRiff ? 8 * i : 24 - 8 * i));
            }
        }

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 position) override { return source->setPosition (position); }

        int read (void* destination, int bytes) override
        {
            const auto start = source->getPosition();
            const auto count = source->read (destination, bytes);

            if (repaired.has_value())
                for (juce::int64 i = juce::jmax (start, (juce::int64) 4); i < juce::jmin (start + count, (juce::int64) 8); ++i)
                    static_cast<char*> (destination)[i - start] = (*repaired)[(size_t) (i - 4)];

            return count;
        }

    private:
        std::unique_ptr<juce::InputStream> source;
        std::optional<std::array<char, 4>> repaired;
    };

    // JUCE's WAV and AIFF readers trust the length of every chunk they know, and the counts in
    // front of AIFF's markers and comments: they allocate and loop over what is claimed before a
    // frame is read, so a damaged header makes them take gigabytes, or minutes. Walking the
    // chunks as they do, every chunk they read but the audio data must end within the file, and
    // every count fit its chunk; chunks they do not know they skip unread, whatever their length.
    // On the way, the format chunk's channels and rate are noted.
    Declared walkChunks (juce::InputStream& in, const juce::File& file)
    {
        const auto size = in.getTotalLength();
        char header[40] {};
        const auto got = in.read (header, 40);
        in.setPosition (0);

        const auto isRf64 = got >= 12 && std::memcmp (header, "RF64", 4) == 0;
        const auto isWav = isRf64 || (got >= 12 && std::memcmp (header, "RIFF", 4) == 0);

        Declared declared;

        if (! isWav && ! (got >= 12 && std::memcmp (header, "FORM", 4) == 0))
            return declared;

        const juce::StringArray known = isWav
            ? juce::StringArray { "fmt ", "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" }
            : juce::StringArray { "FVER", "COMM", "MARK", "COMT", "INST", "basc", "cate" };
        juce::int64 position = 12, end = 0, rf64DataLength = 0;

        if (isRf64)
        {
            // Its sizes are in a "ds64" chunk that must come first; without one JUCE reads none.
            const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (header + 16);

            if (got < 36 || std::memcmp (header + 12, "ds64", 4) != 0 || length < 28)
                return declared;

            end = 8 + (juce::int64) juce::ByteOrder::littleEndianInt64 (header + 20);
            rf64DataLength = (juce::int64) juce::ByteOrder::littleEndianInt64 (header + 28);
            position = 20 + length + (length & 1);
        }
        else
        {
            end = 8 + (isWav ? (juce::int64) juce::ByteOrder::littleEndianInt (header + 4)
                             : (juce::int64) (juce::int32) juce::ByteOrder::bigEndianInt (header + 4));
        }

        auto seenVersion = false, seenCommon = false, seenSound = false;

        while (position < end && position + 8 <= size)
        {
            char chunk[8] {};
            in.setPosition (position);
            in.read (chunk, 8);
            const juce::String type (chunk, 4);
            auto length = (juce::int64) (isWav ? juce::ByteOrder::littleEndianInt (chunk + 4) : juce::ByteOrder::bigEndianInt (chunk + 4));

            if (known.contains (type) && position + 8 + length > size)
                refuse (file, "its '" + type + "' chunk claims " + juce::String (length) + " bytes, past the end of the file");

            // AIFF's markers and comments are counted in front; each takes 8 bytes at least.
            if (! isWav && (type == "MARK" || type == "COMT"))
            {
                unsigned char count[2] {};
                in.read (count, 2);
                const auto entries = (count[0] << 8) | count[1];

                if (2 + 8 * (juce::int64) entries > length)
                    refuse (file, "its '" + type + "' chunk claims " + juce::String (entries) + " entries in " + juce::String (length) + " bytes");
            }

            if (type == (isWav ? "fmt " : "COMM") && length >= (isWav ? 16 : 18))
            {
                unsigned char fields[18] {};
                in.read (fields, 18);
                declared.channels = isWav ? juce::ByteOrder::littleEndianShort (fields + 2) : juce::ByteOrder::bigEndianShort (fields);
                declared.mostInAnyFormat = juce::jmax (declared.mostInAnyFormat, *declared.channels);
                declared.rate = isWav ? (double) (juce::int32) juce::ByteOrder::littleEndianInt (fields + 4) : extendedFloat (fields + 8);
            }

            if (isRf64 && type == "data" && rf64DataLength > 0)
                length = rf64DataLength;

            seenVersion = seenVersion || type == "FVER";
            seenCommon = seenCommon || type == "COMM";
            seenSound = seenSound || type == "SSND";
            const auto isKnown = known.contains (type) || type == (isWav ? "data" : "SSND");

            // Where each reader gives up on the chunks, and where it goes next.
            if (! isKnown && (isWav ? length == 0 : (seenVersion && seenCommon && seenSound) || position + 8 >= size))
                break;

            const auto chunkEnd = position + 8 + length;
            position = isWav ? chunkEnd + (length & 1) : chunkEnd + (chunkEnd & 1);
        }

        in.setPosition (0);
        return declared;
    }

    // Passes every call on to the file and remembers where the reader last moved to: reading a
    // frame, JUCE's WAV and AIFF readers move to where their sample data starts plus that many
    // frames, so two reads tell where the data starts and how wide a frame is, as they see it.
    class SeekWatch final : public juce::InputStream
    {
    public:
        explicit SeekWatch (std::unique_ptr<juce::InputStream> file) : source (std::move (file)) {}

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        int read (void* destination, int bytes) override { return source->read (destination, bytes); }
        juce::int64 getPosition() override { return source->getPosition(); }

        bool setPosition (juce::int64 position) override
        {
            lastSeek = position;
            return source->setPosition (position);
        }

        juce::int64 lastSeek = -1;

    private:
        std::unique_ptr<juce::InputStream> source;
    };

    // Where the reader goes to read frame `index`, whatever its header says the length is.
    juce::int64 whereFrameIs (juce::AudioFormatReader& reader, SeekWatch& watch, juce::int64 index)
    {
        const auto declared = reader.lengthInSamples;
        juce::AudioBuffer<float> frame ((int) reader.numChannels, 1);
        reader.lengthInSamples = index + 1;
        watch.lastSeek = -1;
        reader.read (&frame, 0, 1, index, true, true);
        reader.lengthInSamples = declared;
        return watch.lastSeek;
    }

    bool isFlac (const juce::AudioFormatReader& reader)
    {
        return reader.getFormatName() == juce::FlacAudioFormat().getFormatName();
    }

    // FLAC's header may promise more samples than its frames hold (or, streamed, none at all);
    // libFLAC counts what is there, frame by frame, without keeping any of it.
    juce::int64 countFlacFrames (const juce::File& file)
    {
        juce::int64 frames = 0;
        auto* decoder = FLAC__stream_decoder_new();

        const auto count = [] (const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const*, void* total)
        {
            *static_cast<juce::int64*> (total) += f->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };
        const auto ignore = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

        if (decoder != nullptr
            && FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), count, nullptr, ignore, &frames)
                   == FLAC__STREAM_DECODER_INIT_STATUS_OK)
            FLAC__stream_decoder_process_until_end_of_stream (decoder);

        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);

        return frames;
    }

    juce::int64 framesIn (juce::AudioFormatReader& reader, SeekWatch& watch, const juce::File& file)
    {
        const auto declared = reader.lengthInSamples;

        if (isFlac (reader))
        {
            const auto counted = countFlacFrames (file);
            return declared > 0 ? juce::jmin (declared, counted) : counted;
        }

        const auto dataStart = whereFrameIs (reader, watch, 0);
        const auto frameBytes = whereFrameIs (reader, watch, 1) - dataStart;

        // Both readers start at 0 and seek only once they have found the data: a data start
        // inside the first 12 bytes (RIFF or FORM, size, type) means they never did.
        if (dataStart < 12 || frameBytes < 1)
            refuse (file, "it holds no sample data");

        // A streamed or cut-off file declares 0xFFFFFFFF, 0 or simply more bytes than it holds;
        // a file that declares less than it holds renders what it declares.
        const auto present = juce::jmax ((juce::int64) 0, file.getSize() - dataStart) / frameBytes;
        return declared > 0 ? juce::jmin (declared, present) : present;
    }
}

AudioInput AudioInput::open (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (! file.existsAsFile())
        refuse (file, file.isDirectory() ? "it is a folder" : "no such file");

    if (formats.findFormatForFileExtension (file.getFileExtension()) == nullptr)
        refuse (file, "unsupported format '" + file.getFileExtension() + "' (use .wav, .aiff or .flac)");

    auto stream = file.createInputStream();

    if (stream == nullptr)
        refuse (file, "it cannot be opened");

    auto repaired = std::make_unique<UnsetSizeRepair> (std::move (stream));
    const auto declared = walkChunks (*repaired, file);
    const auto tooManyChannels = [&file] (juce::int64 count)
    {
        refuse (file, juce::String (count) + " channels are more than can be rendered (" + juce::String (mostChannels) + " at most)");
    };

    // JUCE's WAV reader names the channels of every format chunk as it opens the file.
    if (declared.mostInAnyFormat > mostChannels)
        tooManyChannels (declared.mostInAnyFormat);

    auto* watch = new SeekWatch (std::move (repaired));
    AudioInput input;
    input.reader.reset (formats.createReaderFor (std::unique_ptr<juce::InputStream> (watch)));

    if (input.reader == nullptr)
    {
        if (declared.channels == 0)
            refuse (file, "it has no channels");

        if (declared.rate.has_value() && ! isHostRate (*declared.rate))
            refuse (file, rateProblem (*declared.rate));

        refuse (file, "not a readable WAV, AIFF or FLAC file");
    }

    auto& reader = *input.reader;
    const auto flac = isFlac (reader);
    // WAV and AIFF keep both in 16-bit fields, which JUCE widens with their sign: 65535 becomes
    // 4294967295. The checks take JUCE's figure; the messages say what the file says.
    const auto sampleBits = (juce::int64) reader.bitsPerSample, channelCount = (juce::int64) reader.numChannels;
    const auto asWritten = [] (juce::int64 field) { return field > 0xffff ? field & 0xffff : field; };

    if (channelCount < 1)
        refuse (file, "it has no channels");

    if (channelCount > mostChannels)
        tooManyChannels (asWritten (channelCount));

    if (flac ? (sampleBits < 4 || sampleBits > 32) : (sampleBits != 8 && sampleBits != 16 && sampleBits != 24 && sampleBits != 32))
        refuse (file, juce::String (asWritten (sampleBits)) + "-bit samples cannot be read (" + (flac ? "4 to 32" : "8, 16, 24 or 32") + " bits)");

    if (! isHostRate (reader.sampleRate))
        refuse (file, rateProblem (reader.sampleRate));

    input.length = reader.lengthInSamples = framesIn (reader, *watch, file);
    input.rate = reader.sampleRate;
    input.channels = (int) channelCount;
    input.bits = (int) sampleBits;
    return input;
}

void AudioInput::decode (juce::int64 limitBytes, const juce::File& file)
{
    if (length * channels * (juce::int64) sizeof (float) > limitBytes)
        return;

    auto& audio = decoded.emplace (channels, (int) length);
    if (! reader->read (&audio, 0, (int) length, 0, true, true))
    {
        decoded.reset();
        throw Failure { Failure::input, "cannot read " + file.getFullPathName() };
    }
}

bool AudioInput::read (juce::AudioBuffer<float>& into, int n, juce::int64 position) const
{
    if (! decoded.has_value())
        return reader->read (&into, 0, n, position, true, true);

    for (int c = 0; c < channels; ++c)
        into.copyFrom (c, 0, *decoded, c, (int) position, n);

    return true;
}
