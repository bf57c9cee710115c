// brimstack-render's lossy deliveries: MP3, Ogg Vorbis and Opus files that ffmpeg, sox and
// libsndfile read without a word, at the bitrate and rate asked for, with the input's text
// fields; and a true-peak limit that holds after the decoder, judged by ffmpeg's decode read at
// 64 times the rate.
#include "Measured.h"
#include "RenderTool.h"
#include "Signals.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

using namespace RenderTool;

namespace
{
    // What a program said on stderr and stdout while reading a file, and whether it read it.
    juce::String saidWhileReading (const juce::StringArray& command)
    {
        juce::ChildProcess child;
        if (! child.start (command))
            return "cannot run " + command[0];

        const auto said = child.readAllProcessOutput().trim();
        return child.getExitCode() == 0 ? said : "failed: " + said;
    }

    // One figure of the file's audio stream or its tags, as ffprobe gives it.
    juce::String probe (const juce::File& file, const char* entry)
    {
        juce::ChildProcess child;
        child.start ({ "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entry, "-of", "default=nw=1:nk=0", file.getFullPathName() });
        // One figure alone comes without its key.
        const auto said = child.readAllProcessOutput().trim();
        return juce::String (entry).contains ("_tags") ? said : said.fromFirstOccurrenceOf ("=", false, false);
    }

    juce::AudioBuffer<float> ffmpegDecodeOf (const juce::File& file, int channels, juce::String& failure)
    {
        const auto samples = ffmpegDecode (file, failure);
        juce::AudioBuffer<float> audio (channels, (int) samples.size() / channels);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < channels; ++c)
                audio.setSample (c, i, samples[(size_t) (i * channels + c)]);
        return audio;
    }
}

TEST (RenderCodecs, WritesMp3OggAndOpusAsAskedThatEveryReaderTakes)
{
    Folder folder;
    const auto source = folder ("source.wav");
    ASSERT_EQ (failureOf ({ "sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "24", folder ("plain.wav").getFullPathName(),
                            "synth", "4", "sine", "997", "pinknoise", "gain", "-10" }), "");
    ASSERT_EQ (failureOf ({ "ffmpeg", "-nostdin", "-v", "error", "-i", folder ("plain.wav").getFullPathName(), "-c:a", "pcm_s24le",
                            "-metadata", "title=Night Drive", "-metadata", "artist=The Limiters", source.getFullPathName() }), "");

    // MP3 at a constant bitrate, Vorbis at its quality's nominal one (in its header), Opus
    // around its target (in the file's length). Debian's sox reads no Opus at all; the Opus
    // file goes to 48 kHz, and its fields with it.
    struct Case { const char* output; juce::StringArray options; const char* codec; int kbps; const char* rate; const char* bitrate; double slack; bool sox; };
    const Case cases[] {
        { "default.mp3", {}, "mp3", 320, "44100", "stream=bit_rate", 0.0, true },
        { "low.mp3", { "--bitrate", "128" }, "mp3", 128, "44100", "stream=bit_rate", 0.0, true },
        { "default.ogg", {}, "vorbis", 192, "44100", "stream=bit_rate", 0.1, true },
        { "low.ogg", { "--bitrate", "96" }, "vorbis", 96, "44100", "stream=bit_rate", 0.1, true },
        { "default.opus", {}, "opus", 128, "48000", "format=bit_rate", 0.25, false },
        { "low.opus", { "--bitrate", "64" }, "opus", 64, "48000", "format=bit_rate", 0.25, false },
    };

    for (const auto& c : cases)
    {
        auto args = juce::StringArray { "source.wav", c.output, "--json", "report.json" };
        args.addArray (c.options);
        const auto run = RenderTool::run (folder.dir.getFile(), args);
        ASSERT_EQ (run.exitCode, 0) << c.output << ": " << run.err;
        const auto out = folder (c.output);

        EXPECT_EQ (probe (out, "stream=codec_name"), c.codec) << c.output;
        EXPECT_EQ (probe (out, "stream=sample_rate"), c.rate) << c.output;
        EXPECT_NEAR (probe (out, c.bitrate).getDoubleValue() / 1000.0, c.kbps, c.kbps * c.slack + 0.5) << c.output;
        const auto tags = probe (out, "format_tags:stream_tags");
        EXPECT_TRUE (tags.containsIgnoreCase ("title=Night Drive") && tags.containsIgnoreCase ("artist=The Limiters")) << c.output << ":\n" << tags;

        // Read without a warning by ffmpeg, sox and libsndfile's own sndfile-info.
        EXPECT_EQ (saidWhileReading ({ "ffmpeg", "-nostdin", "-v", "warning", "-i", out.getFullPathName(), "-f", "null", "-" }), "") << c.output;
        if (c.sox)
        {
            EXPECT_EQ (saidWhileReading ({ "sox", "-V2", out.getFullPathName(), "-n" }), "") << c.output;
        }
        const auto info = saidWhileReading ({ "sndfile-info", out.getFullPathName() });
        EXPECT_FALSE (info.startsWith ("failed") || info.containsIgnoreCase ("warning") || info.containsIgnoreCase ("error")) << c.output << "\n" << info;

        // The report names the codec, and what it decodes to.
        const auto json = juce::JSON::parse (folder ("report.json"))["files"][0];
        EXPECT_EQ ((int) json["bitrateKbps"], c.kbps) << c.output;
        EXPECT_TRUE (json["decoded"][0]["truePeakDbtp"].isDouble()) << c.output;
        EXPECT_TRUE (figure (run.out, "decoded").contains (" kbps, read back")) << c.output << "\n" << run.out;
    }
}

TEST (RenderCodecs, ALossyDeliveryHoldsItsTruePeakLimitAndLoudnessAfterTheDecoder)
{
    // A hard-clipped master and the demo delivered for Spotify (-14 LUFS, -1 dBTP) in each lossy
    // format; and a pushed master, noise up to full scale, brought to -11 LUFS under -1 dBTP,
    // whose codecs at 128 kbps overshoot the limit (Vorbis, Opus) or lose loudness (MP3) unless
    // the render takes more rounds. Each file decoded by ffmpeg, read at 64 times the rate.
    Folder folder;
    writeAudio (folder ("clipped.wav"), Signals::brickWalled (2, 44100 * 8, 31), 44100.0, 24);
    ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "--demo", "demo.wav" }).exitCode, 0);
    ASSERT_EQ (failureOf ({ "sox", "-R", "-n", "-r", "44100", "-b", "24", "-c", "2", folder ("pushed.wav").getFullPathName(),
                            "synth", "12", "pinknoise", "tremolo", "0.5", "40", "gain", "-2" }), "");

    struct Case { const char* input; const char* output; juce::StringArray options; double lufs; bool rounds; };
    const juce::StringArray spotify { "--for", "spotify" }, pushed { "--target-lufs", "-11", "--true-peak", "-1", "--bitrate", "128" };
    const Case cases[] {
        { "clipped.wav", "out.mp3", spotify, -14.0, false },
        { "clipped.wav", "out.ogg", spotify, -14.0, false },
        { "clipped.wav", "out.opus", spotify, -14.0, false },
        { "demo.wav", "out.mp3", spotify, -14.0, false },
        { "demo.wav", "out.ogg", spotify, -14.0, false },
        { "demo.wav", "out.opus", spotify, -14.0, false },
        { "pushed.wav", "out.mp3", pushed, -11.0, true },
        { "pushed.wav", "out.ogg", pushed, -11.0, true },
        { "pushed.wav", "out.opus", pushed, -11.0, true },
    };

    for (const auto& c : cases)
    {
        const auto at = juce::String (c.input) + " as " + c.output + " " + c.options.joinIntoString (" ");
        auto args = juce::StringArray { c.input, c.output, "--json", "report.json" };
        args.addArray (c.options);
        const auto run = RenderTool::run (folder.dir.getFile(), args);
        ASSERT_EQ (run.exitCode, 0) << at << ": " << run.err;

        juce::String failure;
        const auto decoded = ffmpegDecodeOf (folder (c.output), 2, failure);
        ASSERT_EQ (failure, "") << at;
        const auto measured = measure (decoded, probe (folder (c.output), "stream=sample_rate").getDoubleValue());
        EXPECT_LE (measured.truePeak, -1.0 + 0.05) << at << ": ffmpeg's decode peaks at " << measured.truePeak << " dBTP\n" << run.out;
        EXPECT_NEAR (measured.integrated, c.lufs, 0.3) << at << "\n" << run.out;

        const auto json = juce::JSON::parse (folder ("report.json"))["files"][0];
        EXPECT_LE ((double) json["decoded"][0]["truePeakDbtp"], -1.0) << at;
        EXPECT_NEAR ((double) json["decoded"][0]["truePeakDbtp"], measured.truePeak, 0.1) << at << ": the renderer's reading and ffmpeg's";
        EXPECT_EQ ((int) json["codecRounds"] > 1, c.rounds) << at << "\n" << run.out;
    }
}

TEST (RenderCodecs, ACodecSafeDeliveryHoldsItsLimitAfterThePlatformsCodecs)
{
    // The pushed master delivered as a WAV whose true peak holds after the platform's codecs:
    // Spotify's Vorbis, YouTube's Opus (checked in VBR and constrained VBR), Apple Music's AAC
    // (VisualOn's encoder standing in for Apple's), or for a bare limit Vorbis, Opus and MP3. Judged by encoding the WAV with ffmpeg's own encoders at
    // those settings, decoding it with ffmpeg and reading it at 64 times the rate; another
    // encoder, or another build of one, may overshoot by a little more.
    Folder folder;
    ASSERT_EQ (failureOf ({ "sox", "-R", "-n", "-r", "44100", "-b", "24", "-c", "2", folder ("pushed.wav").getFullPathName(),
                            "synth", "12", "pinknoise", "tremolo", "0.5", "40", "gain", "-2" }), "");

    struct Codec { const char* name; juce::StringArray ffmpeg; const char* extension; };
    const Codec vorbis160 { "Vorbis 160", { "-c:a", "libvorbis", "-q:a", "5" }, "ogg" }, vorbis320 { "Vorbis 320", { "-c:a", "libvorbis", "-q:a", "9" }, "ogg" };
    const Codec opus { "Opus 128", { "-c:a", "libopus", "-b:a", "128k" }, "opus" }, mp3 { "MP3 128", { "-c:a", "libmp3lame", "-b:a", "128k" }, "mp3" };
    const Codec aac { "AAC 256", { "-c:a", "aac", "-b:a", "256k" }, "m4a" };
    // The renderer's own checks: each codec once, and Opus in both of its bitrate modes.
    struct Case { juce::StringArray options; std::vector<Codec> codecs; int checks; };
    const Case cases[] {
        { { "--for", "spotify", "--input-gain", "3" }, { vorbis160, vorbis320 }, 2 },
        { { "--for", "youtube", "--input-gain", "3" }, { opus }, 2 },
        { { "--for", "apple-music", "--target-lufs", "-11" }, { aac }, 1 },
        { { "--target-lufs", "-11", "--true-peak", "-1" }, { vorbis160, vorbis320, opus, mp3 }, 5 },
    };

    for (const auto& c : cases)
    {
        auto args = juce::StringArray { "pushed.wav", "out.wav", "--codec-safe", "--json", "report.json" };
        args.addArray (c.options);
        const auto at = c.options.joinIntoString (" ");
        const auto run = RenderTool::run (folder.dir.getFile(), args);
        ASSERT_EQ (run.exitCode, 0) << at << ": " << run.err;

        const auto json = juce::JSON::parse (folder ("report.json"))["files"][0];
        ASSERT_EQ (json["decoded"].size(), c.checks) << at;
        for (int i = 0; i < json["decoded"].size(); ++i)
        {
            const auto& d = json["decoded"][i];
            EXPECT_LE ((double) d["truePeakDbtp"], -1.0) << at << ": " << d["codec"].toString();
            // The stand-in says so, in both reports.
            EXPECT_EQ (d["codec"] == "AAC", d["note"].toString().contains ("only approximates Apple's")) << at << ": " << d["codec"].toString();
        }
        EXPECT_EQ (run.out.contains ("only approximates Apple's"), juce::String (c.codecs.front().name) == "AAC 256") << at << "\n" << run.out;

        for (const auto& codec : c.codecs)
        {
            const auto encoded = folder ((juce::String ("check.") + codec.extension).toRawUTF8());
            auto command = juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", folder ("out.wav").getFullPathName() };
            command.addArray (codec.ffmpeg);
            if (juce::String (codec.extension) == "opus")
                command.addArray ({ "-ar", "48000" });
            command.add (encoded.getFullPathName());
            ASSERT_EQ (failureOf (command), "") << at << ": " << codec.name;

            juce::String failure;
            const auto decoded = ffmpegDecodeOf (encoded, 2, failure);
            ASSERT_EQ (failure, "") << at << ": " << codec.name;
            const auto truePeak = measure (decoded, probe (encoded, "stream=sample_rate").getDoubleValue()).truePeak;
            EXPECT_LE (truePeak, -1.0 + 0.1) << at << ": ffmpeg's " << codec.name << " decodes to " << truePeak << " dBTP\n" << run.out;
        }
    }
}

TEST (RenderCodecs, TheAacCheckHearsMonoAndStereoAsTheyAre)
{
    // FAAD2 gives a mono stream as two channels: read as one, the decoded loudness fell 0.9 LU.
    // Judged against another AAC round trip at the same rate: ffmpeg's own encoder and decoder,
    // measured here. The two encoders' low-passes differ, which moves loudness by a tenth or two.
    Folder folder;
    for (const auto channels : { 1, 2 })
    {
        const auto at = juce::String (channels) + " channel(s)";
        writeAudio (folder ("in.wav"), Signals::pink (channels, 44100 * 6, 0.1f, 7), 44100.0, 24);
        const auto run = RenderTool::run (folder.dir.getFile(), { "in.wav", "out.wav", "--for", "apple-music", "--codec-safe", "--json", "report.json" });
        ASSERT_EQ (run.exitCode, 0) << at << ": " << run.err;

        const auto json = juce::JSON::parse (folder ("report.json"))["files"][0];
        const auto& aac = json["decoded"][0];
        EXPECT_EQ (aac["codec"].toString(), "AAC") << at;
        EXPECT_EQ ((int) aac["bitrateKbps"], 128 * channels) << at;

        const auto encoded = folder ("check.m4a");
        ASSERT_EQ (failureOf ({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", folder ("out.wav").getFullPathName(), "-c:a", "aac",
                                "-b:a", juce::String (128 * channels) + "k", encoded.getFullPathName() }), "") << at;
        juce::String failure;
        const auto decoded = ffmpegDecodeOf (encoded, channels, failure);
        ASSERT_EQ (failure, "") << at;
        const auto independent = measure (decoded, 44100.0);
        EXPECT_NEAR ((double) aac["integratedLufs"], independent.integrated, 0.3) << at << ": ffmpeg's AAC reads " << independent.integrated << " LUFS\n" << run.out;
        EXPECT_NEAR ((double) aac["truePeakDbtp"], independent.truePeak, 0.5) << at << ": ffmpeg's AAC reads " << independent.truePeak << " dBTP\n" << run.out;
        folder ("in.wav").deleteFile();
    }
}

TEST (RenderCodecs, AnAlbumOfLossyFilesSharesItsGainsAndEachHoldsTheLimitAfterItsCodec)
{
    // The pushed master and a copy 3 dB quieter, delivered as one album of Opus files at
    // 128 kbps under -1 dBTP: one pair of gains, and each file's decode (by ffmpeg, read at 64
    // times the rate) under the limit.
    Folder folder;
    folder ("masters").createDirectory();
    folder ("out").createDirectory();
    ASSERT_EQ (failureOf ({ "sox", "-R", "-n", "-r", "44100", "-b", "24", "-c", "2", folder ("masters/loud.wav").getFullPathName(),
                            "synth", "12", "pinknoise", "tremolo", "0.5", "40", "gain", "-2" }), "");
    ASSERT_EQ (failureOf ({ "sox", folder ("masters/loud.wav").getFullPathName(), folder ("masters/quiet.wav").getFullPathName(), "gain", "-3" }), "");

    const auto run = RenderTool::run (folder.dir.getFile(), { "masters/loud.wav", "masters/quiet.wav", "--out-dir", "out", "--album", "--format", "opus",
                                                              "--target-lufs", "-11", "--true-peak", "-1", "--bitrate", "128", "--json", "report.json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (namesIn (folder ("out")), juce::StringArray ({ "loud.opus", "quiet.opus" }));

    const auto files = juce::JSON::parse (folder ("report.json"))["files"];
    ASSERT_EQ (files.size(), 2);
    EXPECT_EQ (files[0]["outputGainDb"], files[1]["outputGainDb"]);
    EXPECT_EQ (files[0]["inputGainDb"], files[1]["inputGainDb"]);

    for (const auto* name : { "out/loud.opus", "out/quiet.opus" })
    {
        juce::String failure;
        const auto truePeak = measure (ffmpegDecodeOf (folder (name), 2, failure), 48000.0).truePeak;
        ASSERT_EQ (failure, "") << name;
        EXPECT_LE (truePeak, -1.0 + 0.05) << name << ": ffmpeg's decode peaks at " << truePeak << " dBTP\n" << run.out;
    }
}

TEST (RenderCodecs, ThePlotMarksTheDecodedTruePeakBesideTheWrittenOne)
{
    // The pushed master as Vorbis at 128 kbps, whose decode peaks above the samples written: the
    // output's lane carries both levels either way of its middle, the decoded one further out.
    Folder folder;
    ASSERT_EQ (failureOf ({ "sox", "-R", "-n", "-r", "44100", "-b", "24", "-c", "2", folder ("pushed.wav").getFullPathName(),
                            "synth", "6", "pinknoise", "tremolo", "0.5", "40", "gain", "-2" }), "");
    const auto run = RenderTool::run (folder.dir.getFile(), { "pushed.wav", "out.ogg", "--true-peak", "-1", "--input-gain", "6", "--bitrate", "128",
                                                              "--plot", "plot.png", "--json", "report.json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto json = juce::JSON::parse (folder ("report.json"))["files"][0];
    ASSERT_GT ((double) json["decoded"][0]["truePeakDbtp"], (double) json["outputLoudness"]["truePeakDbtp"]) << run.out;

    juce::FileInputStream stream (folder ("plot.png"));
    const auto image = juce::PNGImageFormat().decodeImage (stream);
    const auto linesOf = [&image] (juce::uint32 argb)
    {
        std::vector<int> rows;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            int n = 0;
            for (int x = 0; x < image.getWidth(); ++x)
                n += image.getPixelAt (x, y).getARGB() == argb ? 1 : 0;
            if (n > image.getWidth() / 2)
                rows.push_back (y);
        }
        return rows;
    };

    const auto written = linesOf (0xff40c8c8), decoded = linesOf (0xffd060d0);
    ASSERT_EQ (written.size(), 2u) << "the written true peak, either way of the output's middle";
    ASSERT_EQ (decoded.size(), 2u) << "the decoded true peak, either way of the output's middle";
    EXPECT_LT (decoded[0], written[0]) << "the decoded peak lies above the written one";
    EXPECT_GT (decoded[1], written[1]) << "and below it, on the lane's other side";
}

TEST (RenderCodecs, RefusesWhatALossyFileCannotHoldBeforeWritingIt)
{
    Folder folder;
    writeAudio (folder ("in.wav"), Signals::pink (2, 44100, 0.1f, 3), 44100.0, 24);

    struct Case { juce::StringArray args; const char* says; };
    const Case cases[] {
        { { "in.wav", "out.mp3", "--bits", "16" }, "--bits is for PCM files: out.mp3 is MP3, set by --bitrate" },
        { { "in.wav", "out.wav", "--bitrate", "128" }, "--bitrate is for lossy files (.mp3, .ogg, .opus), not out.wav" },
        { { "in.wav", "out.mp3", "--bitrate", "400" }, "--bitrate 400 is out of range: MP3 goes from 32 to 320 kbps" },
        { { "in.wav", "out.opus", "--bitrate", "8" }, "--bitrate 8 is out of range: Opus goes from 12 to 512 kbps for 2 channels" },
        { { "in.wav", "out.opus", "--rate", "44100" }, "--rate 44100 is not possible in Opus: it takes 48000 Hz only" },
        { { "in.wav", "out.mp3", "--rate", "96000" }, "--rate 96000 is not possible in MP3: it takes 32000, 44100 or 48000 Hz" },
        { { "in.wav", "out.wav", "--codec-safe" }, "--codec-safe holds a true-peak limit after the platform's codecs: give one with --true-peak or --for" },
        { { "in.wav", "out.ogg", "--codec-safe", "--for", "spotify" }, "--codec-safe is for PCM deliveries: out.ogg holds its limit after its own codec" },
        { { "in.wav", "out.wav", "--format", "mp3" }, "--format goes with --out-dir" },
        { { "in.wav", "--out-dir", ".", "--format", "m4a" }, "--format m4a is not one of wav, aiff, flac, w64, caf, aifc, mp3, ogg, opus" },
    };

    for (const auto& c : cases)
    {
        const auto run = RenderTool::run (folder.dir.getFile(), c.args);
        EXPECT_EQ (run.exitCode, 2) << c.args.joinIntoString (" ") << ": " << run.err;
        EXPECT_TRUE (run.err.contains (c.says)) << c.args.joinIntoString (" ") << ": expected '" << c.says << "' in\n" << run.err;
        EXPECT_EQ (namesIn (folder.dir.getFile()), juce::StringArray ({ "in.wav" })) << c.args.joinIntoString (" ") << ": nothing written";
    }
}
