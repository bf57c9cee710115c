#include "output/OutputFormat.h"

#include "Failure.h"
#include "Limits.h"
#include "output/SndfileWriter.h"

#include <sndfile.h>

#include <map>

namespace
{
    // The lossy formats, by extension: libsndfile's container and codec, and the bitrates (kbps,
    // of all channels) it is written at by default and may be set to. Opus's range is that of
    // its encoder for each channel, MP3's that of MPEG-1 Layer III; Vorbis is written at the
    // quality whose nominal bitrate is nearest.
    struct Codec
    {
        const char* name;
        int sndfileFormat, defaultKbps, lowestKbps, highestKbps;
        bool perChannel;
        int bitrateMode;
    };

    // MP3 at a constant bitrate; Opus as opusenc and ffmpeg's libopus encode it by default, in
    // VBR without constraint (libopus's own default constrains it); Vorbis has no choice.
    const std::map<juce::String, Codec> codecs {
        { ".mp3", { "MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 320, 32, 320, false, SF_BITRATE_MODE_CONSTANT } },
        { ".ogg", { "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 192, 45, 500, false, -1 } },
        { ".opus", { "Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 128, 6, 256, true, SF_BITRATE_MODE_VARIABLE } },
    };

    OutputFormat formatOf (const Codec& codec, int kbps)
    {
        return { nullptr, codec.sndfileFormat, codec.name, 32, kbps, codec.bitrateMode };
    }

    OutputFormat lossyFormat (const Options& options, const juce::File& out, const Codec& codec, int channels)
    {
        if (options.bits != 0)
            refuse (Failure::usage, "--bits is for PCM files: " + out.getFileName() + " is " + codec.name + ", set by --bitrate");

        const auto scale = codec.perChannel ? channels : 1;
        const auto lowest = codec.lowestKbps * scale, highest = codec.highestKbps * scale;
        const auto kbps = options.bitrate != 0 ? options.bitrate : juce::jlimit (lowest, highest, codec.defaultKbps);

        if (kbps < lowest || kbps > highest)
            refuse (Failure::usage, "--bitrate " + juce::String (kbps) + " is out of range: " + codec.name + " goes from "
                    + juce::String (lowest) + " to " + juce::String (highest) + " kbps"
                    + (codec.perChannel ? " for " + juce::String (channels) + (channels == 1 ? " channel" : " channels") : juce::String()));

        return formatOf (codec, kbps);
    }
}

std::optional<OutputFormat> codecFormat (const juce::String& extension, int kbps)
{
    const auto codec = codecs.find (extension.toLowerCase());

    if (codec == codecs.end())
        return std::nullopt;

    return formatOf (codec->second, kbps);
}

double codecRate (const juce::String& extension, double rate)
{
    const auto mpeg1 = juce::exactlyEqual (rate, 32000.0) || juce::exactlyEqual (rate, 44100.0) || juce::exactlyEqual (rate, 48000.0);

    if (extension == ".opus")
        return 48000.0;

    if (extension == ".mp3" && ! mpeg1)
        return juce::exactlyEqual (std::fmod (rate, 11025.0), 0.0) ? 44100.0 : 48000.0;

    return rate;
}

double deliveryRate (const Options& options, const juce::File& out, double inputRate)
{
    const auto extension = out.getFileExtension().toLowerCase();
    const auto rate = options.rate != 0 ? (double) options.rate : inputRate;
    const auto taken = codecRate (extension, rate);

    if (options.rate != 0 && ! juce::exactlyEqual (taken, rate))
        refuse (Failure::usage, "--rate " + juce::String (options.rate) + " is not possible in " + codecs.at (extension).name
                + (extension == ".opus" ? ": it takes 48000 Hz only" : ": it takes 32000, 44100 or 48000 Hz"));

    return taken;
}

OutputFormat chooseOutputFormat (juce::AudioFormatManager& formats, const Options& options, const juce::File& out, const AudioInput& input)
{
    const auto extension = out.getFileExtension().toLowerCase();

    if (const auto codec = codecs.find (extension); codec != codecs.end())
    {
        if (options.codecSafe)
            refuse (Failure::usage, "--codec-safe is for PCM deliveries: " + out.getFileName() + " holds its limit after its own codec");

        return lossyFormat (options, out, codec->second, input.channels);
    }

    if (options.bitrate != 0)
        refuse (Failure::usage, "--bitrate is for lossy files (.mp3, .ogg, .opus), not " + out.getFileName());

    // What JUCE does not write, libsndfile does.
    const std::map<juce::String, std::pair<const char*, int>> sndfileFormats {
        { ".w64", { "W64", SF_FORMAT_W64 } }, { ".caf", { "CAF", SF_FORMAT_CAF } }, { ".aifc", { "AIFF-C", SF_FORMAT_AIFF } } };
    const auto sndfile = sndfileFormats.find (extension);
    auto* format = formats.findFormatForFileExtension (extension);

    if (format == nullptr && sndfile == sndfileFormats.end())
        refuse (Failure::output, "cannot write " + out.getFullPathName() + ": unsupported format '"
                + out.getFileExtension() + "' (use .wav, .aiff, .flac, .w64, .caf, .aifc, .mp3, .ogg or .opus)");

    OutputFormat target { format, format == nullptr ? sndfile->second.second : 0,
                          format == nullptr ? sndfile->second.first : format->getFormatName(), 0 };
    // AIFF-C keeps integers only as 16-bit 'sowt' where libsndfile writes it so that every
    // reader takes it; its floats are 'fl32'.
    const auto possible = format != nullptr ? format->getPossibleBitDepths()
                        : extension == ".aifc" ? juce::Array<int> { 16, 32 } : juce::Array<int> { 16, 24, 32 };

    if (options.bits != 0 && ! possible.contains (options.bits))
        refuse (Failure::usage, "--bits " + juce::String (options.bits) + (options.bits == 32 ? "f" : "")
                + " is not possible in " + target.name);

    // As asked, else the input's depth where the format holds it, else the deepest it holds.
    target.bits = options.bits != 0 ? options.bits : possible.contains (input.bits) ? input.bits : possible.getLast();

    if (extension == ".aifc" && target.bits == 16)
        target.sndfileFormat |= SF_ENDIAN_LITTLE;

    // A RIFF or AIFF header counts at most 4 GB: a WAV past that is written as RF64, which
    // counts in 64 bits, and an AIFF is refused before any audio is read. What the file
    // holds beside its samples is far less than the margin.
    constexpr juce::int64 headersAndMetadata = 1 << 20;
    const auto bytes = input.length * input.channels * (target.bits / 8) + headersAndMetadata;
    const auto isWav = format != nullptr && format->getFormatName() == juce::WavAudioFormat().getFormatName();
    const auto isAiff = extension == ".aifc" || (format != nullptr && format->getFormatName() == juce::AiffAudioFormat().getFormatName());

    const auto pastRiff = bytes > Limits::riffLimit();

    if (pastRiff && isWav)
        return { nullptr, SF_FORMAT_RF64, "RF64", target.bits };

    if (pastRiff && isAiff)
        refuse (Failure::output, "cannot write " + out.getFullPathName() + ": it would take " + juce::String (bytes >> 20)
                + " MB, more than an AIFF file can hold (4 GB); use .wav, .w64, .caf or .flac");

    return target;
}

std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& file, const OutputFormat& target,
                                                       const AudioInput& input, const juce::File& output)
{
    std::unique_ptr<juce::AudioFormatWriter> writer;

    if (target.format == nullptr)
        writer = SndfileWriter::create (file, target, input.rate, input.channels, input.metadata);
    else if (auto stream = std::make_unique<juce::FileOutputStream> (file); stream->openedOk())
        writer.reset (target.format->createWriterFor (stream.release(), input.rate, (unsigned int) input.channels, target.bits,
                                                     input.metadata, 0));

    if (writer == nullptr)
        refuse (Failure::output, "cannot write " + output.getFullPathName() + " as " + target.name + ", "
                + (target.lossy() ? juce::String (target.kbps) + " kbps, " : juce::String (target.bits) + " bit, ")
                + juce::String (input.rate, 0) + " Hz, " + juce::String (input.channels) + " channel(s)");

    return writer;
}
