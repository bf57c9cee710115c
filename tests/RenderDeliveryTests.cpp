// brimstack-render as a mastering engineer delivers with it: output frame for frame in line
// with the input, integer files dithered. Judged on the written files, by their samples and by
// their spectrum.
#include "RenderTool.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

using namespace RenderTool;

namespace
{
    // The power of one frequency in a channel, Hann-windowed so that a strong tone's skirts stay
    // out of the bins beside it (Goertzel), in dB relative to a full-scale sine.
    double powerDb (const juce::AudioBuffer<float>& audio, int channel, double rate, double frequency)
    {
        const auto n = audio.getNumSamples();
        const auto coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * frequency / rate);
        double previous = 0.0, beforeThat = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (n - 1));
            const auto current = window * audio.getSample (channel, i) + coefficient * previous - beforeThat;
            beforeThat = previous;
            previous = current;
        }

        const auto power = previous * previous + beforeThat * beforeThat - coefficient * previous * beforeThat;
        const auto fullScale = (double) n * n / 16.0; // a unit sine's, through the window
        return 10.0 * std::log10 (power / fullScale + 1e-30);
    }
}

TEST (RenderDelivery, OutputFrameIBelongsToInputFrameIAndNoneIsLost)
{
    // At 0 dB and 0 dB a float file that stays under the ceiling passes untouched: it must come
    // back bit for bit, neither late by the look-ahead (2 to 486 frames, by rate) nor short of
    // its last frames, however short the file. (Mono, and stereo with both sides alike: other
    // stereo comes back within rounding, from the trip to mid and side and back.)
    const double rates[] { 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int lengths[] { 1, 5, 150, 3001 };

    for (const auto channels : { 1, 2 })
        for (const auto rate : rates)
            for (const auto length : lengths)
            {
                const auto at = juce::String (channels) + " ch, " + juce::String (rate) + " Hz, " + juce::String (length) + " frames";
                Folder folder;
                const auto noise = Signals::noise (1, length, 0.9f, (unsigned) length);
                juce::AudioBuffer<float> input (channels, length);
                for (int ch = 0; ch < channels; ++ch)
                    input.copyFrom (ch, 0, noise, 0, 0, length);
                writeAudio (folder ("in.wav"), input, rate, 32);

                const auto run = RenderTool::run (folder.dir.getFile(), { "in.wav", "out.wav", "--block", "64" });
                ASSERT_EQ (run.exitCode, 0) << at << ": " << run.err;

                const auto rendered = readAudio (folder ("out.wav"));
                ASSERT_EQ (rendered.getNumSamples(), length) << at;

                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < length; ++i)
                        ASSERT_EQ (rendered.getSample (ch, i), input.getSample (ch, i)) << at << ", channel " << ch << ", frame " << i;
            }
}

TEST (RenderDelivery, SixteenBitFilesAreDitheredUnlessToldNot)
{
    // A 1 kHz tone at -90 dBFS is about one 16-bit step high. Rounded without dither it becomes
    // a few levels, and its odd harmonics stand out as tones; dithered, every harmonic sinks
    // into the noise, while the tone keeps its level.
    constexpr double rate = 48000.0;
    const auto amplitude = std::pow (10.0f, -90.0f / 20.0f);
    // Three seconds: longer than the stretches the noise is made in.
    const auto tone = Signals::sine (2, 3 * 48000, rate, 1000.0, amplitude);

    struct Case { const char* dither; bool harmonicsStandOut; };
    for (const auto& c : { Case { "tpdf", false }, Case { "none", true } })
    {
        Folder folder;
        writeAudio (folder ("in.wav"), tone, rate, 32);
        const auto run = RenderTool::run (folder.dir.getFile(), { "in.wav", "out.wav", "--bits", "16", "--dither", c.dither });
        ASSERT_EQ (run.exitCode, 0) << c.dither << ": " << run.err;

        const auto out = readAudio (folder ("out.wav"));
        const auto at = juce::String ("--dither ") + c.dither;

        // The noise floor: the mean power of bins between the harmonics.
        double noise = 0.0;
        int bins = 0;
        for (double f = 1500.0; f < 12000.0; f += 1000.0, ++bins)
            noise += std::pow (10.0, powerDb (out, 0, rate, f) / 10.0);
        const auto floorDb = 10.0 * std::log10 (noise / bins);

        EXPECT_NEAR (powerDb (out, 0, rate, 1000.0), -90.0, 1.0) << at << ": the tone's level";

        if (c.harmonicsStandOut)
        {
            EXPECT_GT (powerDb (out, 0, rate, 3000.0), floorDb + 20.0) << at << ": the 3rd harmonic of plain rounding";
        }
        else
        {
            for (int harmonic = 2; harmonic <= 11; ++harmonic)
            {
                const auto level = powerDb (out, 0, rate, 1000.0 * harmonic);
                EXPECT_LT (level, floorDb + 10.0) << at << ": harmonic " << harmonic << " at " << level << " dB over a floor of " << floorDb;
            }
        }

        // Each channel its own noise: the two sides of a centred tone differ once dithered.
        bool sidesDiffer = false;
        std::set<float> levels;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            sidesDiffer = sidesDiffer || ! juce::exactlyEqual (out.getSample (0, i), out.getSample (1, i));
            levels.insert (out.getSample (0, i));
        }
        EXPECT_EQ (sidesDiffer, ! c.harmonicsStandOut) << at;
        EXPECT_EQ (levels.size() > 4, ! c.harmonicsStandOut) << at << ": " << levels.size() << " levels";

        // The same input and options, the same bytes, in blocks of any size.
        const auto again = RenderTool::run (folder.dir.getFile(), { "in.wav", "again.wav", "--bits", "16", "--dither", c.dither, "--block", "1000" });
        ASSERT_EQ (again.exitCode, 0) << at << ": " << again.err;
        EXPECT_TRUE (folder ("out.wav").hasIdenticalContentTo (folder ("again.wav"))) << at;
    }
}

TEST (RenderDelivery, RateConversionKeepsTheBandAndLeavesNothingAboveIt)
{
    // A 1 kHz tone keeps its level within 0.01 dB; a 30 kHz tone, above the new band's edge,
    // leaves nothing above -100 dBFS where it would fold to; converting up makes no image of the
    // tone above the old band's edge. The same rate changes nothing.
    struct Case { double from, to; double ultrasonic; double foldsTo; };
    const Case cases[] {
        { 96000.0, 44100.0, 30000.0, 44100.0 - 30000.0 },
        { 192000.0, 48000.0, 40000.0, 48000.0 - 40000.0 },
        { 44100.0, 96000.0, 0.0, 44100.0 - 1000.0 },
    };

    for (const auto& c : cases)
    {
        const auto at = juce::String (c.from, 0) + " Hz to " + juce::String (c.to, 0) + " Hz";
        const auto frames = (int) c.from * 2;
        auto input = Signals::sine (2, frames, c.from, 1000.0, 0.5f);
        if (c.ultrasonic > 0.0)
            input.addFrom (0, 0, Signals::sine (1, frames, c.from, c.ultrasonic, 0.3f), 0, 0, frames);
        input.copyFrom (1, 0, input, 0, 0, frames);

        Folder folder;
        writeAudio (folder ("in.wav"), input, c.from, 32);
        const auto run = RenderTool::run (folder.dir.getFile(), { "in.wav", "out.wav", "--rate", juce::String (c.to, 0) });
        ASSERT_EQ (run.exitCode, 0) << at << ": " << run.err;

        const auto out = readAudio (folder ("out.wav"));
        EXPECT_EQ (out.getNumSamples(), (int) std::llround (frames * c.to / c.from)) << at;
        EXPECT_TRUE (figure (run.out, "duration").contains (juce::String (c.to, 0) + " Hz from " + juce::String (c.from, 0) + " Hz")) << at << "\n" << run.out;

        const auto toneIn = powerDb (input, 0, c.from, 1000.0), toneOut = powerDb (out, 0, c.to, 1000.0);
        EXPECT_NEAR (toneOut, toneIn, 0.01) << at << ": the 1 kHz tone";
        EXPECT_LT (powerDb (out, 0, c.to, c.foldsTo), -100.0) << at << ": at " << c.foldsTo << " Hz";
    }

    // The same rate: the file as it came, bit for bit.
    Folder folder;
    const auto mono = Signals::sine (1, 48000, 48000.0, 1000.0, 0.5f);
    writeAudio (folder ("in.wav"), mono, 48000.0, 32);
    ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "in.wav", "out.wav", "--rate", "48000" }).exitCode, 0);
    const auto same = readAudio (folder ("out.wav"));
    ASSERT_EQ (same.getNumSamples(), 48000);
    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ (same.getSample (0, i), mono.getSample (0, i)) << "frame " << i;
}

TEST (RenderDelivery, EveryKindOfFileItWritesIsReadWithoutAWarning)
{
    // sox and libsndfile's sndfile-info say nothing of any kind of file the renderer writes;
    // ffmpeg says nothing but that it guessed the channel layout, which it says of every file
    // whose format has no field for one (plain PCM and float WAV, AIFF), sox's own included,
    // and that it estimates a W64's or CAF's duration, which it says of its own.
    const auto output = [] (const juce::StringArray& command, juce::String& said)
    {
        juce::ChildProcess child;
        if (! child.start (command))
            return false;
        said = child.readAllProcessOutput();
        return true;
    };
    const auto flagged = [] (const juce::String& said, const std::function<bool (const juce::String&)>& fine)
    {
        juce::StringArray kept;
        for (const auto& line : juce::StringArray::fromLines (said))
            if (! fine (line))
                kept.add (line);
        return kept.joinIntoString ("\n");
    };
    const auto says = [&] (const juce::StringArray& command)
    {
        juce::String said;
        if (! output (command, said))
            return "cannot run " + command[0] + ": is it installed?";
        return flagged (said, [&] (const juce::String& line) {
            return command[0] == "ffmpeg" ? line.isEmpty() || line.startsWith ("Guessed Channel Layout")
                                                || line.endsWith ("Estimating duration from bitrate, this may be inaccurate")
                                          : ! (line.contains ("WARN") || line.contains ("FAIL"));
        });
    };
    // sndfile-info exits 0 whatever it finds, and prints the header as it parses it: a size it
    // disagrees with as "(should be N)", a chunk it cannot place after "***", and "Error" or
    // "Warning" where it gives up or guesses. The file opened only if its summary follows, with
    // the frames and channels the file was written with.
    const auto sndfileInfoSays = [&] (const juce::File& file, int channels)
    {
        juce::String said;
        if (! output ({ "sndfile-info", file.getFullPathName() }, said))
            return juce::String ("cannot run sndfile-info: is it installed?");
        auto kept = flagged (said, [] (const juce::String& line) {
            const auto lower = line.toLowerCase();
            return ! (lower.contains ("warn") || lower.contains ("error") || lower.contains ("should") || lower.contains ("fail") || line.contains ("***"));
        });
        const auto summary = said.fromLastOccurrenceOf ("--------", false, false);
        for (const auto& expected : juce::StringArray { "Frames      : 48000", "Channels    : " + juce::String (channels) })
            if (! summary.contains (expected))
                kept << "\nno '" << expected << "' in its summary:\n" << said;
        return kept.trim();
    };

    Folder folder;
    writeAudio (folder ("mono.wav"), Signals::pink (1, 48000, 0.1f, 3), 48000.0, 32);
    writeAudio (folder ("stereo.wav"), Signals::pink (2, 48000, 0.1f, 4), 48000.0, 32);

    // The readers' judgement first, on a WAV whose RIFF size is wrong, which sox and ffmpeg
    // accept without a word.
    {
        juce::MemoryBlock bytes;
        folder ("mono.wav").loadFileAsData (bytes);
        static_cast<juce::uint8*> (bytes.getData())[6] ^= 0x10;
        folder ("wrong-riff.wav").replaceWithData (bytes.getData(), bytes.getSize());
        EXPECT_TRUE (sndfileInfoSays (folder ("wrong-riff.wav"), 1).contains ("should be")) << "a WAV whose RIFF size is wrong";
        EXPECT_TRUE (sndfileInfoSays (folder ("missing.wav"), 1).isNotEmpty()) << "a file that is not there";
        folder ("wrong-riff.wav").deleteFile();
    }

    // Formats that cannot hold a depth, and say so: AIFF holds no floats (AIFF-C does), AIFF-C
    // no 24-bit integers that every reader takes, FLAC no floats at all.
    const std::set<juce::String> refusals { "aiff 32f", "aifc 24", "flac 32f" };
    std::set<juce::String> refused;

    for (const auto* input : { "mono.wav", "stereo.wav" })
        for (const auto* extension : { "wav", "aiff", "flac", "w64", "caf", "aifc" })
            for (const auto* bits : { "16", "24", "32f" })
            {
                const auto name = juce::String (input).upToFirstOccurrenceOf (".", false, false) + "-" + bits + "." + extension;
                const auto run = RenderTool::run (folder.dir.getFile(), { input, name, "--bits", bits });
                if (run.exitCode == 2 && run.err.contains ("is not possible in"))
                {
                    const auto what = juce::String (extension) + " " + bits;
                    EXPECT_EQ (refusals.count (what), 1u) << name << ": refused\n" << run.err;
                    refused.insert (what);
                    continue;
                }

                ASSERT_EQ (run.exitCode, 0) << name << ": " << run.err;
                const auto file = folder (name.toRawUTF8());
                const auto path = file.getFullPathName();
                EXPECT_EQ (says ({ "sox", "-V2", path, "-n" }), "") << name << ": sox";
                EXPECT_EQ (says ({ "ffmpeg", "-nostdin", "-v", "warning", "-i", path, "-f", "null", "-" }), "") << name << ": ffmpeg";
                EXPECT_EQ (sndfileInfoSays (file, juce::String (input) == "mono.wav" ? 1 : 2), "") << name << ": sndfile-info";
            }

    EXPECT_EQ (refused, refusals) << "every expected refusal happened";
}
