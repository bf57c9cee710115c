// brimstack-render's loudness: the figures of known signals, the search for a loudness target
// and a true-peak limit, and many files at once. Outputs are measured again here: loudness with
// libebur128 directly, true peak by the reference reconstruction at 64 times the rate.
#include "Measured.h"
#include "RenderTool.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <tuple>

using namespace RenderTool;

namespace
{
    constexpr double rate = 48000.0;

    double integratedLoudness (const juce::AudioBuffer<float>& audio) { return measure (audio).integrated; }

    // The leading number of a figure, or what it says instead.
    double leading (const juce::String& report, const char* name)
    {
        // Figures are text such as "-23.0 LUFS integrated", from which the conversion takes the
        // leading number and ignores the rest. Minus infinity is handled first, so silence
        // compares as lower than any level.
        const auto text = figure (report, name);
        return text.startsWith ("-inf") ? -HUGE_VAL : text.getDoubleValue();
    }

    // The count that ends the report's "samples above <ceiling> dB   N" line; -1 where the line
    // ends in anything but a count.
    juce::int64 samplesAbove (const juce::String& report)
    {
        // Takes what follows the last space: "-0.50 dB   12" gives "12". The digits check then
        // tells a real count from a word, and -1 keeps a word from passing as a count of zero.
        const auto count = figure (report, "samples above").trim().fromLastOccurrenceOf (" ", false, false);
        // The test for an empty string is needed because containsOnly is true of one.
        return count.isNotEmpty() && count.containsOnly ("0123456789") ? count.getLargeIntValue() : -1;
    }

    // The output's own samples whose size exceeds the ceiling (the output gain) by more than
    // the half step that rounding to 24 bits may add.
    int samplesOver (const juce::AudioBuffer<float>& audio, double ceilingDb)
    {
        // A 24-bit step is 2^-23 of full scale, so half of one is 2^-24. At a ceiling of 0 dB the
        // bound is 1 + 2^-24, which a float cannot represent; the comparison is therefore made in
        // double.
        const auto ceiling = std::pow (10.0, ceilingDb / 20.0) + std::ldexp (1.0, -24);
        int over = 0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                over += std::abs ((double) audio.getSample (ch, i)) > ceiling ? 1 : 0;
        // A total over all channels, so one frame can count more than once.
        return over;
    }

    juce::var jsonFiles (const juce::File& file)
    {
        // The report's entries, one per input in the order given on the command line; a run with a
        // single input has its entry at index 0.
        return juce::JSON::parse (file)["files"];
    }
}

TEST (RenderLoudness, MeasuresKnownSignals)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> signal;
        // Receives the printed report and the file's JSON entry from the same run, so the two can
        // be checked against each other.
        std::function<void (const juce::String& report, const juce::var& json)> check;
    };

    const Case cases[] {
        { "1 kHz stereo sine at -23 dBFS", Signals::sine (2, (int) rate * 20, rate, 1000.0, juce::Decibels::decibelsToGain (-23.0f)),
          [] (const juce::String& report, const juce::var& json)
          {
              // A sine's mean square lies 3 dB under its peak and two equal channels add 3 dB,
              // while at 1 kHz the loudness filter's gain cancels the formula's constant. So -23
              // dBFS per channel reads as -23 LUFS.
              EXPECT_NEAR (leading (report, "loudness in"), -23.0, 0.1) << report;
              EXPECT_NEAR ((double) json["inputLoudness"]["integratedLufs"], -23.0, 0.1);
              // Unlimited, so the output measures the same.
              EXPECT_NEAR (leading (report, "loudness out"), -23.0, 0.1) << report;
          } },
        { "full-scale sine at a quarter of the rate, 45 degrees off", Signals::sine (2, (int) rate * 5, rate, rate / 4.0, 1.0f, juce::MathConstants<double>::pi / 4.0),
          [] (const juce::String& report, const juce::var& json)
          {
              // Four samples a cycle, starting at 45 degrees, all land on plus or minus 0.7071,
              // which is -3.01 dB, although the wave itself reaches 1.
              EXPECT_NEAR (leading (report, "input peak"), -3.01, 0.01) << report;
              EXPECT_GT (leading (report, "true peak in"), -0.5) << "the peaks between the samples reach full scale:\n" << report;
              // The true difference is 3.01 dB; asking for 2.5 leaves room for a true-peak meter
              // that reads slightly low.
              EXPECT_GT ((double) json["inputLoudness"]["truePeakDbtp"], (double) json["inputLoudness"]["samplePeakDbfs"] + 2.5);
          } },
        { "silence", [] { juce::AudioBuffer<float> b (2, (int) rate * 5); b.clear(); return b; }(),
          [] (const juce::String& report, const juce::var& json)
          {
              // No block of silence passes the loudness gate, so there is nothing to average and
              // the result is minus infinity.
              EXPECT_TRUE (figure (report, "loudness in").startsWith ("-inf LUFS integrated")) << report;
              EXPECT_TRUE (figure (report, "loudness out").startsWith ("-inf LUFS integrated")) << report;
              EXPECT_EQ (figure (report, "true peak out"), "-inf dBTP") << report;
              // JSON has no way to write infinity; a null is parsed as a void value.
              EXPECT_TRUE (json["outputLoudness"]["integratedLufs"].isVoid()) << "silence is null in the JSON, not a level";
              EXPECT_TRUE (json["outputLoudness"]["truePeakDbtp"].isVoid());
          } },
    };

    for (const auto& c : cases)
    {
        Folder folder;
        writeAudio (folder ("in.wav"), c.signal, rate, 32);
        const auto run = RenderTool::run (folder.dir.getFile(), { "in.wav", "out.wav", "--json", "report.json" });
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.err;
        // The checks run inside functions that do not know which case they belong to; the trace
        // adds its name to their failures.
        SCOPED_TRACE (c.name);
        c.check (run.out, jsonFiles (folder ("report.json"))[0]);
    }
}

TEST (RenderLoudness, ReachesTheTargetWithinATenthOfALoudnessUnit)
{
    Folder folder;
    ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "--demo", "demo.wav" }).exitCode, 0);
    writeAudio (folder ("pink.wav"), Signals::pink (2, (int) rate * 20, 0.1f, 11), rate, 24);

    for (const auto* input : { "demo.wav", "pink.wav" })
    {
        // All four runs use the same out.wav and report.json, so everything about one run has to
        // be read before the next replaces them.
        for (const auto target : { -14.0, -9.0 })
        {
            const auto at = juce::String (input) + " to " + juce::String (target, 1) + " LUFS";
            const auto run = RenderTool::run (folder.dir.getFile(), { input, "out.wav", "--target-lufs", juce::String (target), "--json", "report.json" });
            ASSERT_EQ (run.exitCode, 0) << at << ": " << run.err;

            const auto out = readAudio (folder ("out.wav"));
            // Measured from the written file and not taken from the report, so an error in the
            // program's own meter cannot hide a missed target.
            EXPECT_NEAR (integratedLoudness (out), target, 0.1) << at << "\n" << run.out;
            const auto json = jsonFiles (folder ("report.json"))[0];
            // The text must begin with the JSON's gain rounded to two decimals, which ties both
            // reports to one value.
            EXPECT_TRUE (figure (run.out, "input gain").startsWith (juce::String ((double) json["inputGainDb"], 2) + " dB, found for "))
                << at << ": the report names the gain found\n" << run.out;
            // Counted here from the samples, with the output gain as the ceiling; the next two
            // checks compare the program's own counts with the same answer, zero.
            EXPECT_EQ (samplesOver (out, (double) json["outputGainDb"]), 0) << at << ": samples of out.wav above the ceiling";
            EXPECT_EQ (samplesAbove (run.out), 0) << at << ": the report's count\n" << run.out;
            EXPECT_EQ ((int) json["samplesAboveCeiling"], 0) << at << ": the JSON report's count";
        }
    }
}

TEST (RenderLoudness, AnUnreachableTargetNamesTheRangeThatCanBeReachedAndWritesNothing)
{
    // Below what the file gives without push at -24 dB output gain, or above 24 dB of push.
    struct Case { const char* name; juce::AudioBuffer<float> signal; const char* target; };
    // One target lies under the reachable range and the other over it, so both ends of the search
    // are tried.
    const Case cases[] {
        { "a brick-walled master taken below -24 dB of output gain", Signals::brickWalled (2, (int) rate * 5, 12), "-70" },
        { "quiet noise pushed past 24 dB", Signals::pink (2, (int) rate * 5, 0.01f, 12), "0" },
    };

    for (const auto& c : cases)
    {
        Folder folder;
        writeAudio (folder ("in.wav"), c.signal, rate, 24);
        const auto before = namesIn (folder.dir.getFile());

        const auto run = RenderTool::run (folder.dir.getFile(), { "in.wav", "out.wav", "--target-lufs", c.target });

        EXPECT_EQ (run.exitCode, 6) << c.name << ": " << run.err;
        // Empty if the phrase is missing, in which case the wording check below fails. Otherwise
        // it begins with the lower end of the range: "-38.2 LUFS (no push, ...) to -9.1 LUFS
        // (...)" would give -38.2, and the text after its first " to " gives -9.1.
        const auto message = run.err.fromFirstOccurrenceOf (" cannot be reached: the output goes from ", false, false);
        const auto quietest = message.getDoubleValue();
        const auto loudest = message.fromFirstOccurrenceOf (" to ", false, false).getDoubleValue();
        EXPECT_TRUE (message.contains (" LUFS (no push, -24 dB output gain) to ") && message.contains (" LUFS (24 dB of push); "))
            << c.name << ":\n" << run.err;
        // The message must agree with the refusal: a target inside the range it names could have
        // been reached.
        EXPECT_TRUE (juce::String (c.target).getDoubleValue() < quietest || juce::String (c.target).getDoubleValue() > loudest)
            << c.name << ": the range named holds the target\n" << run.err;
        EXPECT_EQ (namesIn (folder.dir.getFile()), before) << c.name << ": nothing written";
    }
}

TEST (RenderBatch, RendersEveryGoodFileAndReportsTheBadOne)
{
    Folder folder;
    folder ("in").createDirectory();
    folder ("out").createDirectory();
    writeAudio (folder ("in/a.wav"), Signals::pink (2, (int) rate * 4, 0.1f, 13), rate, 24);
    // Starts with FLAC's real marker, so a look at the first four bytes is not enough to reject
    // it.
    folder ("in/b.flac").replaceWithText ("fLaC, or so it says");
    writeAudio (folder ("in/c.aiff"), Signals::pink (1, (int) rate * 4, 0.2f, 14), rate, 16);

    const auto run = RenderTool::run (folder.dir.getFile(), { "in/a.wav", "in/b.flac", "in/c.aiff", "--out-dir", "out",
                                                              "--target-lufs", "-12", "--jobs", "2", "--json", "report.json" });

    // One bad file decides the exit code even though the other two were rendered.
    EXPECT_EQ (run.exitCode, 3) << run.err;
    EXPECT_EQ (namesIn (folder ("out")), juce::StringArray ({ "a.wav", "c.aiff" }));
    // Errors take one line per file, and the good files add none.
    EXPECT_EQ (juce::StringArray::fromLines (run.err.trim()).size(), 1) << "one error:\n" << run.err;
    EXPECT_TRUE (run.err.contains ("b.flac: ")) << run.err;
    EXPECT_TRUE (run.out.contains ("2 of 3 files rendered into " + folder ("out").getFullPathName())) << run.out;

    const auto files = jsonFiles (folder ("report.json"));
    ASSERT_EQ (files.size(), 3);
    // The order is that of the command line, whichever of the two jobs finishes first, and the
    // failed file keeps its place.
    const char* expected[][2] { { "a.wav", "rendered" }, { "b.flac", "failed" }, { "c.aiff", "rendered" } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (files[i]["input"].toString().endsWith (expected[i][0])) << i;
        EXPECT_EQ (files[i]["status"].toString(), expected[i][1]) << expected[i][0];
    }

    // Each job had a plug-in of its own: the batch gives what one file at a time gives.
    for (const int index : { 0, 2 })
    {
        const auto name = files[index]["input"].toString().fromLastOccurrenceOf ("/", false, false);
        // The gain found in the batch is passed back as a fixed setting, so no search runs here.
        // The JSON must give it with enough digits to reproduce the file byte for byte.
        const auto single = RenderTool::run (folder.dir.getFile(), { "in/" + name, "single-" + name,
                                                                     "--input-gain", files[index]["inputGainDb"].toString() });
        ASSERT_EQ (single.exitCode, 0) << single.err;
        juce::MemoryBlock batch, alone;
        folder ("out").getChildFile (name).loadFileAsData (batch);
        folder.dir.getFile().getChildFile ("single-" + name).loadFileAsData (alone);
        // Any processing state left over from another file, or shared between two jobs, would show
        // up as a difference here.
        EXPECT_TRUE (batch == alone) << name << " differs from the same file rendered alone";
    }
}

TEST (RenderBatch, ReplacesInputsInTheirOwnFolderOnlyWhenTold)
{
    Folder folder;
    writeAudio (folder ("a.wav"), Signals::pink (2, (int) rate * 2, 0.1f, 15), rate, 24);
    juce::MemoryBlock original;
    // The bytes as first written, to prove that the refused run did not touch them.
    folder ("a.wav").loadFileAsData (original);

    const auto refused = RenderTool::run (folder.dir.getFile(), { "a.wav", "--out-dir", "." });
    // A code of its own: refusing to overwrite is told apart from an unreadable file (3) and from
    // an unreachable target (6).
    EXPECT_EQ (refused.exitCode, 5);
    EXPECT_TRUE (refused.err.contains ("refusing to render into " + folder.dir.getFile().getFullPathName() + ", the input's own folder"))
        << refused.err;
    juce::MemoryBlock after;
    folder ("a.wav").loadFileAsData (after);
    EXPECT_TRUE (after == original) << "the input must be untouched";

    // Must come before the run that overwrites: it renders the original input, which the next run
    // replaces. The other way round, the gain would be applied twice to this copy.
    ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "a.wav", "alone.wav", "--input-gain", "6" }).exitCode, 0);
    const auto replaced = RenderTool::run (folder.dir.getFile(), { "a.wav", "--out-dir", ".", "--overwrite", "--input-gain", "6" });
    EXPECT_EQ (replaced.exitCode, 0) << replaced.err;
    juce::MemoryBlock rendered, alone;
    folder ("a.wav").loadFileAsData (rendered);
    folder ("alone.wav").loadFileAsData (alone);
    // The input is replaced while it is also the source, so equality shows that it was read in
    // full before its content changed.
    EXPECT_TRUE (rendered == alone) << "--overwrite replaces the input with its render";
    EXPECT_EQ (namesIn (folder.dir.getFile()), juce::StringArray ({ "a.wav", "alone.wav" })) << "no temporary file left";
}

TEST (RenderLoudness, HoldsATruePeakLimitUnderAFineMeterLoweringTheOutputGainNoFurtherThanNeeded)
{
    // Material whose peaks between the samples pass its sample peaks: a sine at a quarter of the
    // rate, sampled at 45 degrees, peaks 3 dB above its samples; a full-scale square wave and
    // noise clipped at full scale ring above it; drums start at full scale in one sample; the
    // demo's limited drums and chord. The written file's true peak, read at 64 times the rate,
    // holds the limit within 0.05 dB, and is no more than 0.15 dB under it.
    Folder folder;
    ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "--demo", "demo.wav" }).exitCode, 0);
    // The samples reach only 0.70, about -3.1 dB, well below the limit of -1, while the wave
    // between them reaches 0.99, about -0.1 dB. A limit applied to sample peaks alone would leave
    // this file as it is.
    writeAudio (folder ("quarter.wav"), Signals::sine (2, (int) rate * 5, rate, rate / 4.0, 0.99f, juce::MathConstants<double>::pi / 4.0), rate, 32);
    writeAudio (folder ("square.wav"), Signals::square (2, (int) rate * 5, 1.0f, 109), rate, 32);
    writeAudio (folder ("pink.wav"), Signals::pink (2, (int) rate * 10, 0.1f, 13), rate, 32);
    writeAudio (folder ("clipped.wav"), Signals::brickWalled (2, (int) rate * 5, 14), rate, 24);
    writeAudio (folder ("drums.wav"), Signals::drums (rate, (int) rate * 5), rate, 24);

    // Without a target there is only the true-peak limit to meet; with one, loudness and peak have
    // to be met together.
    struct Case { const char* input; double limit; std::optional<double> target; };
    const Case cases[] {
        { "quarter.wav", -1.0, std::nullopt },
        { "square.wav", -1.0, std::nullopt },
        { "clipped.wav", -2.0, std::nullopt },
        { "drums.wav", -1.0, -10.0 },
        { "demo.wav", -1.0, -14.0 },
        { "pink.wav", -1.5, -11.0 },
    };

    for (const auto& c : cases)
    {
        const auto at = juce::String (c.input) + " at " + juce::String (c.limit, 1) + " dBTP"
                        + (c.target ? ", " + juce::String (*c.target, 1) + " LUFS" : juce::String());
        juce::StringArray args { c.input, "out.wav", "--true-peak", juce::String (c.limit), "--json", "report.json" };
        if (c.target)
            args.addArray ({ "--target-lufs", juce::String (*c.target) });

        const auto run = RenderTool::run (folder.dir.getFile(), args);
        ASSERT_EQ (run.exitCode, 0) << at << ": " << run.err;

        const auto measured = measure (readAudio (folder ("out.wav")));
        // Together with the next check this leaves a narrow window: for a limit of -1 dBTP the
        // result must lie between -1.15 and -0.95.
        EXPECT_LE (measured.truePeak, c.limit + 0.05) << at << "\n" << run.out;
        EXPECT_GE (measured.truePeak, c.limit - 0.15) << at << ": lowered further than needed\n" << run.out;

        if (c.target)
        {
            EXPECT_NEAR (measured.integrated, *c.target, 0.1) << at << "\n" << run.out;
        }

        // The report and the JSON give the gains chosen and the true peak reached.
        const auto json = jsonFiles (folder ("report.json"))[0];
        // Each of these inputs needs lowering to meet its limit, so an output gain of 0 dB would
        // mean the limit had no effect.
        EXPECT_LT ((double) json["outputGainDb"], 0.0) << at;
        EXPECT_NEAR ((double) json["truePeakLimitDbtp"], c.limit, 1.0e-9) << at;
        // The program's own meter has to agree with the finer one used here, or its search would
        // settle on the wrong gain.
        EXPECT_NEAR ((double) json["outputLoudness"]["truePeakDbtp"], measured.truePeak, 0.05) << at;
        EXPECT_TRUE (figure (run.out, "output gain").startsWith (juce::String ((double) json["outputGainDb"], 2) + " dB, for a true peak of at most "))
            << at << "\n" << run.out;
    }
}

TEST (RenderLoudness, ALoudnessTooLoudForTheTruePeakLimitSaysWhatCanBeReachedAndWritesNothing)
{
    Folder folder;
    ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "--demo", "demo.wav" }).exitCode, 0);
    const auto before = namesIn (folder.dir.getFile());

    // Asks for a loudness 4 dB above the highest peak allowed.
    const auto run = RenderTool::run (folder.dir.getFile(), { "demo.wav", "out.wav", "--target-lufs", "-5", "--true-peak", "-9" });

    // The same exit code as a loudness out of range, but with another message: here it names the
    // lowest true peak possible at that loudness.
    EXPECT_EQ (run.exitCode, 6) << run.err;
    EXPECT_TRUE (run.err.contains ("-5.0 LUFS with a true peak of at most -9.0 dBTP cannot be reached: at -5.0 LUFS the true peak is at least "))
        << run.err;
    EXPECT_EQ (namesIn (folder.dir.getFile()), before) << "nothing written";
}

TEST (RenderLoudness, EveryDeliveryTargetMeetsAnyMasterPushingOrLowering)
{
    // Every preset on the demo, a brick-walled master, a quiet file at -30 LUFS and mono speech:
    // on target within 0.1 LU and the true peak within 0.05 dB of the limit. Each is within the
    // knobs' reach, so a refusal is a fault. The two knob values the report gives make the same
    // file.
    Folder folder;
    ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "--demo", "demo.wav" }).exitCode, 0);
    // Brings a signal to a given loudness with a single gain, on its own copy of the audio. A
    // signal measured at -20 LUFS and wanted at -30 is lowered by 10 dB.
    const auto at = [] (juce::AudioBuffer<float> audio, double lufs)
    {
        audio.applyGain (juce::Decibels::decibelsToGain ((float) (lufs - measure (audio).integrated)));
        return audio;
    };
    writeAudio (folder ("loud.wav"), Signals::brickWalled (2, (int) rate * 6, 15), rate, 24);
    writeAudio (folder ("quiet.wav"), at (Signals::pink (2, (int) rate * 6, 0.1f, 16), -30.0), rate, 24);
    writeAudio (folder ("speech.wav"), at (Signals::speech (rate, (int) rate * 6), -20.0), rate, 16);

    // The figures each platform publishes, and the program's own list of them.
    struct Target { const char* name; double lufs, dbtp; };
    // The order matters: the lines of the program's list are compared with these by index.
    const Target targets[] {
        { "ebu-r128", -23.0, -1.0 }, { "atsc-a85", -24.0, -2.0 }, { "spotify", -14.0, -1.0 },
        { "apple-music", -16.0, -1.0 }, { "youtube", -14.0, -1.0 }, { "podcast", -16.0, -1.0 },
    };
    const auto list = RenderTool::run (folder.dir.getFile(), { "--for", "list" });
    ASSERT_EQ (list.exitCode, 0) << list.err;
    const auto lines = juce::StringArray::fromLines (list.out.trim());
    // Has to stop the test on a mismatch, because the loop below uses the line number as an index
    // into the table.
    ASSERT_EQ (lines.size(), (int) std::size (targets)) << list.out;
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_TRUE (lines[i].startsWith (juce::String (targets[i].name).paddedRight (' ', 13) + juce::String (targets[i].lufs, 1).paddedLeft (' ', 6)
                                          + " LUFS " + juce::String (targets[i].dbtp, 1).paddedLeft (' ', 5) + " dBTP"))
            << "--for list, line " << i + 1 << ": " << lines[i];

    // Four inputs by six targets, each rendered twice: 48 runs of the program.
    for (const auto* input : { "demo.wav", "loud.wav", "quiet.wav", "speech.wav" })
    {
        for (const auto& [preset, lufs, dbtp] : targets)
        {
            const auto name = juce::String (input) + " --for " + preset;
            const auto run = RenderTool::run (folder.dir.getFile(), { input, "out.wav", "--for", preset, "--json", "report.json" });

            ASSERT_EQ (run.exitCode, 0) << name << ": " << run.err;
            const auto measured = measure (readAudio (folder ("out.wav")));
            EXPECT_NEAR (measured.integrated, lufs, 0.1) << name << "\n" << run.out;
            // Only an upper bound here: once a file has been brought to a low loudness, its peaks
            // may lie far under the limit with nothing left to correct.
            EXPECT_LE (measured.truePeak, dbtp + 0.05) << name << "\n" << run.out;

            const auto json = jsonFiles (folder ("report.json"))[0];
            EXPECT_EQ (json["deliveryTarget"].toString(), preset) << name;
            // No target is given this time, only the two gains from the JSON, so the result
            // depends on nothing but them.
            const auto again = RenderTool::run (folder.dir.getFile(), { input, "again.wav", "--input-gain", json["inputGainDb"].toString(),
                                                                        "--output-gain", json["outputGainDb"].toString() });
            ASSERT_EQ (again.exitCode, 0) << name << ": " << again.err;
            // Holds only if the JSON keeps the gains' full precision and the search changes
            // nothing in the sound besides these two values.
            EXPECT_TRUE (folder ("out.wav").hasIdenticalContentTo (folder ("again.wav")))
                << name << ": not what the knobs " << json["inputGainDb"].toString() << " dB and " << json["outputGainDb"].toString() << " dB give";
        }
    }
}

TEST (RenderLoudness, OptionsGivenOverrideADeliveryTarget)
{
    Folder folder;
    ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "--demo", "demo.wav" }).exitCode, 0);

    struct Case { juce::StringArray options; double lufs, dbtp; };
    // The preset comes first in one case and last in the other: a value given explicitly wins in
    // either order, and the preset still supplies the value not given.
    const Case cases[] {
        { { "--for", "spotify", "--true-peak", "-2" }, -14.0, -2.0 },
        { { "--target-lufs", "-12", "--for", "youtube" }, -12.0, -1.0 },
    };

    for (const auto& c : cases)
    {
        const auto at = c.options.joinIntoString (" ");
        juce::StringArray args { "demo.wav", "out.wav", "--json", "report.json" };
        args.addArray (c.options);
        const auto run = RenderTool::run (folder.dir.getFile(), args);
        ASSERT_EQ (run.exitCode, 0) << at << ": " << run.err;

        const auto json = jsonFiles (folder ("report.json"))[0];
        // A setting handed through and not a measurement, hence the tiny tolerance; the loudness
        // of the written file is checked separately below.
        EXPECT_NEAR ((double) json["targetLufs"], c.lufs, 1.0e-9) << at;
        EXPECT_NEAR ((double) json["truePeakLimitDbtp"], c.dbtp, 1.0e-9) << at;
        EXPECT_NEAR (measure (readAudio (folder ("out.wav"))).integrated, c.lufs, 0.1) << at << "\n" << run.out;
    }

    const auto list = RenderTool::run (folder.dir.getFile(), { "--for", "list" });
    EXPECT_EQ (list.exitCode, 0) << list.err;
    for (const auto& [name, lufs, dbtp] : { std::tuple { "spotify", "-14.0 LUFS", "-1.0 dBTP" }, std::tuple { "ebu-r128", "-23.0 LUFS", "-1.0 dBTP" },
                                            std::tuple { "atsc-a85", "-24.0 LUFS", "-2.0 dBTP" } })
    {
        const auto line = figure (list.out, name);
        EXPECT_TRUE (line.startsWith (lufs) && line.contains (dbtp)) << name << " in\n" << list.out;
    }

    // An unknown name is an error in the command line, with exit code 2, and the message points to
    // the list.
    const auto unknown = RenderTool::run (folder.dir.getFile(), { "demo.wav", "out.wav", "--for", "radio" });
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.err.contains ("--for radio is not a delivery target; --for list shows them")) << unknown.err;
}

TEST (RenderBatch, DeliversEveryFileAsAskedAndRecordsHowInTheJson)
{
    // Two files at other rates, delivered for Spotify as 16-bit files at 44.1 kHz, both at once
    // (their conversions share libsoxr's tables).
    Folder folder;
    ASSERT_EQ (RenderTool::run (folder.dir.getFile(), { "--demo", "demo.wav" }).exitCode, 0);
    // Fifteen seconds at 96 kHz. The demo is at 48 kHz, so the two jobs convert by different
    // ratios at the same time.
    writeAudio (folder ("pink96.wav"), Signals::pink (2, 96000 * 15, 0.1f, 15), 96000.0, 24);
    folder ("out").createDirectory();

    const auto run = RenderTool::run (folder.dir.getFile(), { "demo.wav", "pink96.wav", "--out-dir", "out", "--for", "spotify",
                                                              "--rate", "44100", "--bits", "16", "--jobs", "2", "--json", "report.json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto files = jsonFiles (folder ("report.json"));
    ASSERT_EQ (files.size(), 2);

    for (int i = 0; i < 2; ++i)
    {
        const auto& entry = files[i];
        const auto name = juce::File (entry["input"].toString()).getFileName();
        // Opens the path that the report gives, so a wrong output path in the JSON fails as well.
        const auto out = readAudio (juce::File (entry["output"].toString()));
        // The rate has to be passed: the loudness filter and the length of its blocks depend on
        // it, and these files are no longer at 48 kHz.
        const auto measured = measure (out, 44100.0);

        EXPECT_EQ (entry["deliveryTarget"].toString(), "spotify") << name;
        EXPECT_EQ ((double) entry["sampleRate"], 44100.0) << name;
        EXPECT_EQ ((double) entry["inputSampleRate"], name == "demo.wav" ? rate : 96000.0) << name;
        EXPECT_EQ (entry["dither"].toString(), "tpdf") << name;
        EXPECT_EQ ((int) entry["bits"], 16) << name;
        EXPECT_NEAR (measured.integrated, -14.0, 0.1) << name;
        // Measured after the rate conversion and the rounding to 16 bits, both of which can raise
        // peaks, so the limit must hold for the delivered file and not just for the processed
        // signal.
        EXPECT_LE (measured.truePeak, -1.0 + 0.05) << name;
    }
}

TEST (RenderBatch, AnAlbumSharesOnePairOfGainsAndKeepsTheDifferencesBetweenItsFiles)
{
    // Three files of different loudness, one of them mono at another rate: the album as one
    // programme on target, every file's true peak under the limit, and each file as much louder
    // or quieter than the others as it was.
    Folder folder;
    folder ("in").createDirectory();
    folder ("out").createDirectory();
    const char* names[] { "quiet.wav", "middle.wav", "loud.wav" };
    writeAudio (folder ("in/quiet.wav"), Signals::pink (2, (int) rate * 8, 0.05f, 21), rate, 24);
    // The odd one out: 44.1 kHz and a single channel, so the album's measurement has to combine
    // files of different formats.
    writeAudio (folder ("in/middle.wav"), Signals::speech (44100.0, 44100 * 8), 44100.0, 24);
    writeAudio (folder ("in/loud.wav"), Signals::pink (2, (int) rate * 8, 0.15f, 23), rate, 24);

    const auto run = RenderTool::run (folder.dir.getFile(), { "in/quiet.wav", "in/middle.wav", "in/loud.wav", "--out-dir", "out", "--album",
                                                              "--target-lufs", "-20", "--true-peak", "-1", "--json", "report.json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // Parsed whole, because the album's own entry stands beside the list of files and not inside
    // it.
    const auto json = juce::JSON::parse (folder ("report.json"));
    const auto files = json["files"];
    ASSERT_EQ (files.size(), 3);

    // All three states are kept until the album has been measured, since the combined figure needs
    // every file's blocks at once.
    std::vector<ebur128_state*> states;
    double before[3], after[3];
    for (int i = 0; i < 3; ++i)
    {
        const auto in = readAudio (folder.dir.getFile().getChildFile ("in").getChildFile (names[i]));
        const auto out = readAudio (folder.dir.getFile().getChildFile ("out").getChildFile (names[i]));
        const auto fileRate = i == 1 ? 44100.0 : rate;
        before[i] = measure (in, fileRate).integrated;
        const auto measured = measure (out, fileRate);
        after[i] = measured.integrated;
        EXPECT_LE (measured.truePeak, -1.0 + 0.05) << names[i];
        // Every file must carry exactly the album's gains; a gain adjusted for one file would
        // change its level against the others.
        EXPECT_EQ (files[i]["inputGainDb"], json["album"]["inputGainDb"]) << names[i] << ": the album's pair";
        EXPECT_EQ (files[i]["outputGainDb"], json["album"]["outputGainDb"]) << names[i] << ": the album's pair";

        auto* state = ebur128_init ((unsigned int) out.getNumChannels(), (unsigned long) fileRate, EBUR128_MODE_I);
        for (int f = 0; f < out.getNumSamples(); ++f)
        {
            // Room for the two channels these files have at most. The buffer keeps its channels
            // apart while the library expects them interleaved, so frames are put together and
            // added one at a time.
            float frame[2];
            for (int c = 0; c < out.getNumChannels(); ++c)
                frame[c] = out.getSample (c, f);
            ebur128_add_frames_float (state, frame, 1);
        }
        states.push_back (state);
    }

    double album = 0.0;
    // Gates the blocks of all files together, as if they were one long programme. This is not the
    // mean of the three loudness values: quiet passages can fall below the gate set by the louder
    // files.
    ebur128_loudness_global_multiple (states.data(), states.size(), &album);
    for (auto* state : states)
        ebur128_destroy (&state);

    EXPECT_NEAR (album, -20.0, 0.1) << run.out;
    // A tighter bound than the one on the target: this compares two measurements of the same files
    // and not the precision of the search.
    EXPECT_NEAR ((double) json["album"]["outputIntegratedLufs"], album, 0.01);
    // Differences are taken against the first file. If it was 6 LU quieter than another before, it
    // has to be so afterwards, within 0.1, which means the limiter may hardly change any file's
    // loudness.
    for (int i = 1; i < 3; ++i)
        EXPECT_NEAR (after[i] - after[0], before[i] - before[0], 0.1) << names[i] << " against " << names[0] << "\n" << run.out;
    EXPECT_TRUE (run.out.contains ("3 of 3 files rendered into " + folder ("out").getFullPathName() + " as one album")) << run.out;

    // An album is measured whole: a file that cannot be read leaves every file unwritten.
    folder ("in/bad.wav").replaceWithText ("RIFF, or so it says");
    folder ("again").createDirectory();
    // The first input is perfectly readable, yet it must not be written either; its error line
    // names the file that stopped the album.
    const auto bad = RenderTool::run (folder.dir.getFile(), { "in/quiet.wav", "in/bad.wav", "--out-dir", "again", "--album", "--target-lufs", "-20" });
    EXPECT_EQ (bad.exitCode, 3) << bad.err;
    EXPECT_TRUE (bad.err.contains ("quiet.wav: not rendered, as the album's bad.wav cannot be")) << bad.err;
    EXPECT_EQ (namesIn (folder ("again")), juce::StringArray()) << "nothing written";
}
