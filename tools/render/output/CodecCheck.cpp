/*
 * Chooses the lossy encodings a delivery is tried in, from its target, then makes each one and
 * measures what decodes from it. A check opens the delivered file afresh, converts it to a rate
 * the codec takes if need be, and then parts ways: AAC is encoded and decoded in memory, the
 * others go through a temporary file that is read back. Checks run in pairs and share nothing but
 * the result vector, where each fills its own slot.
 */
#include "output/CodecCheck.h"

#include "Failure.h"
#include "SecondCore.h"
#include "cli/Interrupt.h"
#include "input/AudioInput.h"
#include "input/RateConversion.h"
#include "output/AacRoundTrip.h"
#include "output/OutputFormat.h"
#include "output/SndfileWriter.h"

#include <sndfile.h>

#include <optional>

std::vector<CodecCheck> codecChecksFor (const Options& options, int channels, juce::StringArray& notChecked)
{
    const auto& target = options.deliveryTarget;

    if (target == "spotify")
        return { { ".ogg", 160 }, { ".ogg", 320 } };
    if (target == "youtube")
        return { { ".opus", 128 }, { ".opus", 128, true } };
    if (target == "podcast")
        return { { ".mp3", 128 } };

    if (target == "apple-music")
    {
        if (channels <= AacRoundTrip::maxChannels)
            return { { ".aac", AacRoundTrip::kbpsPerChannel * channels } };
        notChecked.add ("AAC (more than " + juce::String (AacRoundTrip::maxChannels) + " channels)");
        return {};
    }

    return { { ".ogg", 160 }, { ".ogg", 320 }, { ".opus", 128 }, { ".opus", 128, true }, { ".mp3", 128 } };
}

namespace
{
    Decoded checkThrough (const juce::File& delivered, const CodecCheck& check, const juce::File& output)
    {
        const auto aac = juce::String (check.extension) == ".aac";
        auto input = AudioInput::open (delivered);
        // For an 88200 Hz delivery, Vorbis keeps 88200, Opus takes 48000, and MP3 and AAC take
        // 44100.
        const auto rate = aac ? AacRoundTrip::rate : codecRate (check.extension, input.rate);

        // Declared outside the branch because the temporary file is deleted with it, and the
        // converted audio is read further down.
        std::optional<juce::TemporaryFile> converted;
        if (! juce::exactlyEqual (rate, input.rate))
        {
            converted.emplace (output.withFileExtension ("wav"), juce::TemporaryFile::useHiddenFile);
            input = RateConversion::convert (input, delivered, rate, converted->getFile(), [&] (double) { Interrupt::check (output); });
        }

        if (aac)
            return AacRoundTrip::run (input, check.kbps, output);

        // Dereferenced unchecked: the extension must be in codecFormat's table, which has no
        // ".aac", so the AAC branch has to return first.
        auto format = *codecFormat (check.extension, check.kbps);
        if (check.constrainedVbr)
            format.bitrateMode = SF_BITRATE_MODE_AVERAGE;

        // The inner block ends the writer's life before readBack opens the file.
        juce::TemporaryFile encoded (output.withFileExtension (check.extension), juce::TemporaryFile::useHiddenFile);
        {
            const auto writer = SndfileWriter::create (encoded.getFile(), format, input.rate, input.channels, input.metadata);
            if (writer == nullptr)
                refuse (Failure::output, "cannot check " + output.getFullPathName() + " through " + format.name + ": libsndfile cannot write it");

            auto written = true;
            const auto read = input.readEach (65536, [&] (const juce::AudioBuffer<float>& stretch, int n)
            {
                Interrupt::check (output);
                // After one failed write the rest are skipped, though reading runs on to the end.
                written = written && writer->writeFromAudioSampleBuffer (stretch, 0, n);
            });

            if (read < input.length || ! written || ! writer->flush())
                refuse (Failure::output, "cannot check " + output.getFullPathName() + " through " + format.name
                        + (read < input.length ? " past sample " + juce::String (read) : juce::String (": the disk refused the data")));
        }

        auto decoded = readBack (encoded.getFile(), format.name, format.kbps, output);
        // MP3's constant mode and Vorbis's -1 match neither case and get no note here.
        if (format.bitrateMode == SF_BITRATE_MODE_VARIABLE)
            decoded.note = "VBR, as opusenc and ffmpeg's libopus encode by default";
        else if (format.bitrateMode == SF_BITRATE_MODE_AVERAGE)
            decoded.note = "constrained VBR";
        return decoded;
    }
}

std::vector<Decoded> checkThroughCodecs (const juce::File& delivered, const std::vector<CodecCheck>& checks, const juce::File& output)
{
    // Each encoder runs on one core: two at a time.
    std::vector<Decoded> decoded (checks.size());
    SecondCore side;

    // Five checks run as 0 and 1, 2 and 3, then 4 beside an empty task. Results keep the order of
    // `checks`, whichever of a pair ends first.
    for (size_t i = 0; i < checks.size(); i += 2)
        side.both ([&, i] { decoded[i] = checkThrough (delivered, checks[i], output); },
                   [&, i] { if (i + 1 < checks.size()) decoded[i + 1] = checkThrough (delivered, checks[i + 1], output); });

    return decoded;
}
