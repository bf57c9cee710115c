#include "output/OutputFormat.h"

#include "Failure.h"
#include "Limits.h"
#include "output/SndfileWriter.h"

#include <sndfile.h>

#include <map>

OutputFormat chooseOutputFormat (juce::AudioFormatManager& formats, const Options& options, const juce::File& out, const AudioInput& input)
{
    const auto extension = out.getFileExtension().toLowerCase();
    // What JUCE does not write, libsndfile does.
    const std::map<juce::String, std::pair<const char*, int>> sndfileFormats {
        { ".w64", { "W64", SF_FORMAT_W64 } }, { ".caf", { "CAF", SF_FORMAT_CAF } }, { ".aifc", { "AIFF-C", SF_FORMAT_AIFF } } };
    const auto sndfile = sndfileFormats.find (extension);
    auto* format = formats.findFormatForFileExtension (extension);

    if (format == nullptr && sndfile == sndfileFormats.end())
        refuse (Failure::output, "cannot write " + out.getFullPathName() + ": unsupported format '"
                + out.getFileExtension() + "' (use .wav, .aiff, .flac, .w64, .caf or .aifc)");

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
        writer = SndfileWriter::create (file, target.name, target.sndfileFormat, input.rate, input.channels, target.bits);
    else if (auto stream = std::make_unique<juce::FileOutputStream> (file); stream->openedOk())
        writer.reset (target.format->createWriterFor (stream.release(), input.rate, (unsigned int) input.channels, target.bits,
                                                     input.metadata, 0));

    if (writer == nullptr)
        refuse (Failure::output, "cannot write " + output.getFullPathName() + " as " + target.name
                + ", " + juce::String (target.bits) + " bit, " + juce::String (input.channels) + " channel(s)");

    return writer;
}
