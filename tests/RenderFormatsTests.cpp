// brimstack-render given masters and references as other programs write them: one signal in every
// common container and encoding, written by ffmpeg and sox, rendered at 0 dB / 0 dB (which leaves
// a signal below full scale as it is) and compared with ffmpeg's own decode of the same file.
#include "RenderTool.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace RenderTool;

namespace
{
    // How far a decode may stray from ffmpeg's: nowhere for samples stored as they are; for lossy
    // codecs, what two float decoders of one stream differ by (each rounds its transforms in its
    // own order), far below the codec's own error. IMA ADPCM decoders each round a step's
    // difference their own way (the standard's shifts or a multiply), which carries on to the
    // end of the block: ffmpeg and sox differ by 0.001 too.
    constexpr float exact = 0.0f, decoderRounding = 1.0e-4f, adpcmRounding = 0.004f;

    struct Case
    {
        const char* name;
        const char* file;
        std::vector<const char*> writer;    // makes `file` from source.wav: SOURCE and OUT stand for them
        float tolerance;
        const char* refusal = nullptr;      // when the file is refused, the reason given
    };

    std::vector<const char*> ffmpeg (std::initializer_list<const char*> options)
    {
        std::vector<const char*> command { "ffmpeg", "-nostdin", "-v", "error", "-i", "SOURCE" };
        command.insert (command.end(), options);
        command.push_back ("OUT");
        return command;
    }
}

TEST (RenderFormats, EveryMasterAndReferenceFormatRendersWhatFfmpegDecodes)
{
    Folder folder;
    const auto source = folder ("source.wav");
    // Tones and noise (the same noise every run), well below full scale, so that the limiter
    // leaves every sample as it is.
    ASSERT_EQ (failureOf ({ "sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "24", source.getFullPathName(),
                            "synth", "3", "sine", "997", "pinknoise", "gain", "-8" }), "");

    const Case cases[] {
        { "16-bit WAV by sox", "pcm16-sox.wav", { "sox", "SOURCE", "-b", "16", "OUT" }, exact },
        { "64-bit float WAV by ffmpeg", "f64-ffmpeg.wav", ffmpeg ({ "-c:a", "pcm_f64le" }), exact },
        { "64-bit float WAV by sox", "f64-sox.wav", { "sox", "SOURCE", "-e", "floating-point", "-b", "64", "OUT" }, exact },
        { "RF64 by ffmpeg", "rf64.wav", ffmpeg ({ "-c:a", "pcm_s24le", "-rf64", "always" }), exact },
        { "AIFF by sox", "pcm24-sox.aiff", { "sox", "SOURCE", "OUT" }, exact },
        { "AIFF-C sowt", "sowt.aifc", ffmpeg ({ "-c:a", "pcm_s16le", "-f", "aiff" }), exact },
        { "AIFF-C fl32", "fl32.aifc", ffmpeg ({ "-c:a", "pcm_f32be", "-f", "aiff" }), exact },
        { "AIFF-C A-law", "alaw.aifc", ffmpeg ({ "-c:a", "pcm_alaw", "-f", "aiff" }), exact },
        { "W64", "pcm24.w64", ffmpeg ({ "-c:a", "pcm_s24le" }), exact },
        { "CAF", "pcm24.caf", ffmpeg ({ "-c:a", "pcm_s24be" }), exact },
        { "A-law WAV", "alaw.wav", ffmpeg ({ "-c:a", "pcm_alaw" }), exact },
        { "mu-law WAV", "mulaw.wav", ffmpeg ({ "-c:a", "pcm_mulaw" }), exact },
        { "IMA ADPCM WAV", "ima.wav", ffmpeg ({ "-c:a", "adpcm_ima_wav" }), adpcmRounding },
        { "FLAC by ffmpeg", "ffmpeg.flac", ffmpeg ({ "-c:a", "flac" }), exact },
        { "MP3", "lame.mp3", ffmpeg ({ "-c:a", "libmp3lame", "-b:a", "192k" }), decoderRounding },
        { "Ogg Vorbis", "vorbis.ogg", ffmpeg ({ "-c:a", "libvorbis", "-q:a", "5" }), decoderRounding },
        { "Ogg Vorbis as .oga", "vorbis.oga", ffmpeg ({ "-c:a", "libvorbis", "-f", "ogg" }), decoderRounding },
        { "Opus", "libopus.opus", ffmpeg ({ "-c:a", "libopus", "-b:a", "128k" }), decoderRounding },
        { "WavPack", "pack.wv", ffmpeg ({ "-c:a", "wavpack" }), exact, "not a format it reads" },
        { "6-channel WAV", "six.wav", ffmpeg ({ "-ac", "6" }), exact, "refuses 6 channels: give it a mono or stereo file" },
    };

    for (const auto& c : cases)
    {
        juce::StringArray writer;
        for (const juce::String word : c.writer)
            writer.add (word == "SOURCE" ? source.getFullPathName() : word == "OUT" ? folder (c.file).getFullPathName() : word);
        ASSERT_EQ (failureOf (writer), "") << c.name;

        const auto out = juce::String (c.file) + ".render.wav";
        const auto result = RenderTool::run (folder.dir.getFile(), { c.file, out, "--bits", "32f", "--quiet" });

        if (c.refusal != nullptr)
        {
            EXPECT_NE (result.exitCode, 0) << c.name;
            EXPECT_TRUE (result.err.contains (c.refusal)) << c.name << ": expected '" << c.refusal << "' in\n" << result.err;
            continue;
        }

        ASSERT_EQ (result.exitCode, 0) << c.name << ": " << result.err;
        juce::String failure;
        const auto expected = ffmpegDecode (folder (c.file), failure);
        ASSERT_EQ (failure, "") << c.name;
        const auto rendered = ffmpegDecode (folder (out.toRawUTF8()), failure);
        ASSERT_EQ (failure, "") << c.name;
        ASSERT_EQ (rendered.size(), expected.size()) << c.name << ": frames differ from ffmpeg's decode";

        auto worst = 0.0f;
        size_t at = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            if (const auto difference = std::abs (rendered[i] - expected[i]); difference > worst)
                worst = difference, at = i;

        EXPECT_LE (worst, c.tolerance) << c.name << ": frame " << at / 2 << ", channel " << at % 2 << " is " << rendered[at]
                                       << " where ffmpeg decodes " << expected[at];
    }
}

TEST (RenderFormats, W64CafAndAiffCOutputsHoldExactlyWhatTheWavHolds)
{
    Folder folder;
    writeAudio (folder ("in.wav"), Signals::noise (2, 48000, 0.9f, 21), 48000.0, 24);
    const auto header = [&] (const juce::String& name, int bytes)
    {
        juce::MemoryBlock data;
        folder (name.toRawUTF8()).loadFileAsData (data);
        return std::string (static_cast<const char*> (data.getData()), (size_t) juce::jmin (bytes, (int) data.getSize()));
    };

    // What each container starts with: W64's RIFF GUID, CAF's magic, and an AIFF-C form.
    const std::pair<const char*, std::string> containers[] { { "w64", "riff" }, { "caf", "caff" }, { "aifc", "FORM" } };

    for (const auto* bits : { "16", "24", "32f" })
    {
        // Pushed into the limiter, so that the output is the plug-in's, dithered to integers.
        const auto render = [&] (const juce::String& out)
        {
            const auto result = RenderTool::run (folder.dir.getFile(), { "in.wav", out, "--input-gain", "6", "--bits", bits, "--quiet" });
            EXPECT_EQ (result.exitCode, 0) << out << ": " << result.err;
        };
        const auto wav = juce::String ("out-") + bits + ".wav";
        render (wav);
        juce::String failure;
        const auto expected = ffmpegDecode (folder (wav.toRawUTF8()), failure);
        ASSERT_EQ (failure, "") << wav;

        for (const auto& [extension, magic] : containers)
        {
            const auto name = juce::String ("out-") + bits + "." + extension;

            // AIFF-C holds 16-bit integers ('sowt') and floats ('fl32'), which every reader takes.
            if (extension == std::string ("aifc") && bits == std::string ("24"))
            {
                const auto refused = RenderTool::run (folder.dir.getFile(), { "in.wav", name, "--bits", "24" });
                EXPECT_EQ (refused.exitCode, 2);
                EXPECT_TRUE (refused.err.contains ("--bits 24 is not possible in AIFF-C")) << refused.err;
                continue;
            }

            render (name);
            EXPECT_EQ (header (name, 4), magic) << name;
            if (extension == std::string ("aifc"))
            {
                EXPECT_EQ (header (name, 12).substr (8), "AIFC") << name;
            }
            const auto decoded = ffmpegDecode (folder (name.toRawUTF8()), failure);
            ASSERT_EQ (failure, "") << name;
            ASSERT_EQ (decoded.size(), expected.size()) << name;
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ (decoded[i], expected[i]) << name << ": frame " << i / 2 << ", channel " << i % 2;
        }
    }

    // The same render twice is the same bytes (no time stamps).
    for (const auto* name : { "again.caf", "again.aifc", "again.w64" })
    {
        RenderTool::run (folder.dir.getFile(), { "in.wav", name, "--input-gain", "6", "--bits", "32f", "--quiet" });
        const auto extension = juce::File (name).getFileExtension();
        EXPECT_TRUE (folder (name).hasIdenticalContentTo (folder (("out-32f" + extension).toRawUTF8()))) << name;
    }
}

TEST (RenderFormats, AWavPastWhatARiffHeaderCountsIsRf64AndAnAiffIsRefusedBeforeTheRender)
{
    // A second of 24-bit stereo takes 288 000 bytes: the limit, lowered, lies below it.
    Folder folder;
    writeAudio (folder ("in.wav"), Signals::noise (2, 48000, 0.9f, 22), 48000.0, 24);
    ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "in.wav", "riff.wav", "--input-gain", "6", "--quiet" }).exitCode, 0);

    setenv ("BRIMSTACK_RENDER_RIFF_LIMIT", "200000", 1);
    const auto rf64 = RenderTool::run (folder.dir.getFile(), { "in.wav", "rf64.wav", "--input-gain", "6", "--quiet" });
    const auto aiff = RenderTool::run (folder.dir.getFile(), { "in.wav", "big.aiff", "--input-gain", "6", "--quiet" });
    const auto aifc = RenderTool::run (folder.dir.getFile(), { "in.wav", "big.aifc", "--input-gain", "6", "--quiet" });
    unsetenv ("BRIMSTACK_RENDER_RIFF_LIMIT");

    ASSERT_EQ (rf64.exitCode, 0) << rf64.err;
    juce::MemoryBlock bytes;
    folder ("rf64.wav").loadFileAsData (bytes);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), 4), "RF64");
    juce::String rf64Failure, riffFailure;
    const auto rf64Samples = ffmpegDecode (folder ("rf64.wav"), rf64Failure), riffSamples = ffmpegDecode (folder ("riff.wav"), riffFailure);
    ASSERT_EQ (rf64Failure, "") << "ffmpeg on the RF64 file";
    ASSERT_EQ (riffFailure, "") << "ffmpeg on the RIFF file";
    ASSERT_EQ (riffSamples.size(), (size_t) 2 * 48000) << "ffmpeg's decode of the RIFF file";
    EXPECT_EQ (rf64Samples, riffSamples);

    for (const auto* refused : { &aiff, &aifc })
    {
        EXPECT_EQ (refused->exitCode, 5) << refused->err;
        EXPECT_TRUE (refused->err.contains ("more than an AIFF file can hold (4 GB)")) << refused->err;
    }
    EXPECT_FALSE (folder ("big.aiff").exists());
    EXPECT_FALSE (folder ("big.aifc").exists());
}
