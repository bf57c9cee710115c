/*
 * Formats the finished figures of a run, as text on standard output and as one JSON document, for
 * single files and for an album rendered with shared gains. The measurements come filled in by the
 * caller; only the output's size and modification time are read from disk, so the delivery must be
 * in place before the JSON is written. Measured levels pass through decibels() on their way to
 * text and through number() on their way to JSON, and these two settle how a value that is not
 * finite appears. Printing leaves the reports untouched, and only writeJson() creates a file.
 */
#include "output/Report.h"

#include <sys/stat.h>

#include <cmath>
#include <iostream>

namespace
{
    juce::String linearToText (float linear, const char* unit)
    {
        // With minus infinity as the floor, a gain of 0 prints as "-inf", where JUCE's default
        // floor would turn it into -100 dB.
        return Report::decibels (juce::Decibels::gainToDecibels ((double) linear, -HUGE_VAL), unit);
    }

    bool truePeakAboveCeiling (const FileReport& r)
    {
        // The output gain is also the ceiling. The margin is half a step of the two decimals it is
        // printed with: under a ceiling of -1.00 dB, a true peak of -0.996 passes and one of -0.99
        // counts as above.
        return r.out.truePeak > (double) r.outputDb + 0.005;
    }

    juce::String trials (const FileReport& r)
    {
        // The count includes the final render, so 4 renders are 3 trials.
        const auto n = r.renders - 1;
        return juce::String (n) + (n == 1 ? " trial render" : " trial renders");
    }

    // What the codec makes of the delivery: the decoded true peak and loudness, and where a
    // true-peak limit took more than one round, the limit the samples were held to.
    juce::String decodedText (const FileReport& r)
    {
        // Each line ends with its own newline and the text is empty when there is nothing to tell,
        // so print() can insert it between two lines without a condition.
        juce::String text;
        for (const auto& d : r.decoded)
            text << "  decoded                 " << Report::decibels (d.truePeak, "dBTP") << " true peak, "
                 << Report::decibels (d.integrated, "LUFS integrated") << " (" << d.codec << " " << d.kbps << " kbps, read back"
                 << (d.note.isNotEmpty() ? "; " + d.note : juce::String()) << ")\n";

        for (const auto& codec : r.notChecked)
            text << "  decoded                 " << codec << ": not checked\n";

        // A single round leaves nothing to explain. After more, the sentence names the peak limit,
        // the loudness aimed at, or both, and "and" appears only between two.
        if (r.rounds > 1)
            text << "  codec rounds            " << r.rounds << ", the samples "
                 << (r.samplesHeldTo.has_value() ? "held to " + Report::decibels (*r.samplesHeldTo, "dBTP") : juce::String())
                 << (r.samplesHeldTo.has_value() && r.samplesAimedAt.has_value() ? " and " : "")
                 << (r.samplesAimedAt.has_value() ? "brought to " + Report::decibels (*r.samplesAimedAt, "LUFS") : juce::String()) << "\n";
        return text;
    }

    juce::String loudnessText (const Loudness& l)
    {
        return Report::decibels (l.integrated, "LUFS integrated") + ", " + juce::String (l.range, 1) + " LU range, "
               + Report::decibels (l.maxShortTerm, "LUFS short-term max");
    }

    juce::var number (double value)
    {
        // Three decimals are kept: -14.23456 becomes -14.235. JSON has no infinity or NaN, so the
        // minus infinity of silence becomes an empty var, which is written as null.
        return std::isfinite (value) ? juce::var (std::round (value * 1000.0) / 1000.0) : juce::var();
    }

    juce::var loudnessJson (const Loudness& l)
    {
        // The object is reference-counted and owned by the var it is returned as, so nothing here
        // deletes it.
        auto* o = new juce::DynamicObject();
        o->setProperty ("integratedLufs", number (l.integrated));
        o->setProperty ("loudnessRangeLu", number (l.range));
        o->setProperty ("maxShortTermLufs", number (l.maxShortTerm));
        o->setProperty ("samplePeakDbfs", number (l.samplePeak));
        o->setProperty ("truePeakDbtp", number (l.truePeak));
        return o;
    }

    juce::var toJson (const FileReport& r)
    {
        // A file with an entry from an earlier report is described by that entry and not by the
        // fields of this one. The mark goes on a clone, because the var in the report refers to a
        // shared object that would otherwise change with it.
        if (auto* earlier = r.earlier.getDynamicObject())
        {
            auto entry = earlier->clone();
            entry->setProperty ("skipped", true);
            return entry.release();
        }

        auto* o = new juce::DynamicObject();
        o->setProperty ("input", r.input.getFullPathName());
        o->setProperty ("output", r.output.getFullPathName());
        o->setProperty ("status", r.failure.has_value() ? "failed" : "rendered");

        // A failed file ends here, with its paths, status, message and exit code, so a reader must
        // look at the status before expecting any figures.
        if (r.failure.has_value())
        {
            o->setProperty ("error", r.failure->message);
            o->setProperty ("exitCode", (int) r.failure->code);
            return o;
        }

        // From here to the stage-one figures a missing value is written as null and its key kept,
        // so that all rendered entries share these keys.
        o->setProperty ("inputSha256", r.inputSha256.isNotEmpty() ? juce::var (r.inputSha256) : juce::var());
        o->setProperty ("outputBytes", r.output.getSize());
        o->setProperty ("outputWritten", Report::writtenAt (r.output));
        o->setProperty ("plugin", r.label);
        o->setProperty ("sampleRate", r.rate);
        o->setProperty ("inputSampleRate", r.fileRate);
        o->setProperty ("channels", r.channels);
        // Sample size and codec exclude each other: a lossy file has null for its bits, and any
        // other file has null for its codec and bit rate.
        o->setProperty ("bits", r.codec.isEmpty() ? juce::var (r.bits) : juce::var());
        o->setProperty ("codec", r.codec.isNotEmpty() ? juce::var (r.codec) : juce::var());
        o->setProperty ("bitrateKbps", r.codec.isNotEmpty() ? juce::var (r.kbps) : juce::var());
        o->setProperty ("dither", r.dither.isNotEmpty() ? juce::var (r.dither) : juce::var());
        o->setProperty ("frames", r.length);
        o->setProperty ("inputGainDb", number (r.inputDb));
        o->setProperty ("outputGainDb", number (r.outputDb));
        o->setProperty ("targetLufs", r.targetLufs.has_value() ? number (*r.targetLufs) : juce::var());
        o->setProperty ("deliveryTarget", r.deliveryTarget.isNotEmpty() ? juce::var (r.deliveryTarget) : juce::var());
        o->setProperty ("truePeakLimitDbtp", r.truePeakLimit.has_value() ? number (*r.truePeakLimit) : juce::var());
        o->setProperty ("renders", r.renders);
        o->setProperty ("inputLoudness", loudnessJson (r.in));
        o->setProperty ("outputLoudness", loudnessJson (r.out));
        o->setProperty ("truePeakAboveCeiling", truePeakAboveCeiling (r));
        o->setProperty ("samplesAboveCeiling", r.figures.samplesAboveCeiling);
        // Null keeps "does not apply to this plug-in" apart from a measured reduction of 0 dB.
        o->setProperty ("stageOneLargestReductionDb", r.isBrimstack ? number (r.figures.largestReduction) : juce::var());
        o->setProperty ("stageOneMeanReductionDb", r.isBrimstack ? number (r.figures.meanReduction) : juce::var());

        // Unlike the keys above, these are left out when no codec came into play. The list of
        // unchecked codecs also appears, empty, beside decoded results, which tells a reader that
        // all of them were checked.
        if (! r.decoded.empty() || ! r.notChecked.isEmpty())
            o->setProperty ("codecsNotChecked", r.notChecked);

        if (! r.decoded.empty())
        {
            juce::Array<juce::var> decoded;
            for (const auto& d : r.decoded)
            {
                auto* codec = new juce::DynamicObject();
                codec->setProperty ("codec", d.codec);
                codec->setProperty ("bitrateKbps", d.kbps);
                codec->setProperty ("truePeakDbtp", number (d.truePeak));
                codec->setProperty ("integratedLufs", number (d.integrated));
                codec->setProperty ("note", d.note.isNotEmpty() ? juce::var (d.note) : juce::var());
                decoded.add (codec);
            }
            o->setProperty ("decoded", decoded);
            o->setProperty ("codecRounds", r.rounds);
            o->setProperty ("samplesHeldToDbtp", r.samplesHeldTo.has_value() ? number (*r.samplesHeldTo) : juce::var());
            o->setProperty ("samplesAimedAtLufs", r.samplesAimedAt.has_value() ? number (*r.samplesAimedAt) : juce::var());
        }
        return o;
    }
}

juce::int64 Report::writtenAt (const juce::File& file)
{
    // stat() is used for its nanoseconds; juce::File gives modification times in milliseconds.
    struct stat info {};
    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    // One count of nanoseconds since 1970, so 2 s and 5 ns give 2000000005. The cast comes before
    // the product to keep it in 64 bits.
    return (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
}

juce::String Report::decibels (double db, const char* unit, int decimals)
{
    // NaN is not greater than zero, so it prints as "-inf" too.
    if (! std::isfinite (db))
        return juce::String (db > 0.0 ? "+inf " : "-inf ") + unit;

    // A value that would round to zero is made exactly zero, so that no "-0.00" is printed: at two
    // decimals the limit is 0.005, and -0.004 becomes "0.00".
    const auto rounded = std::abs (db) < 0.5 * std::pow (10.0, -decimals) ? 0.0 : db;
    return juce::String (rounded, decimals) + " " + unit;
}

void Report::print (const FileReport& r)
{
    const auto seconds = (double) r.length / r.rate;
    // Without a codec, 32 bits always reads as float and says nothing of dither. For the other
    // sizes "tpdf" is the one value that reads as dithered.
    const auto bitsText = r.codec.isNotEmpty() ? r.codec + " " + juce::String (r.kbps) + " kbps"
                        : juce::String (r.bits) + (r.bits == 32 ? "-bit float" : r.dither == "tpdf" ? "-bit, TPDF dither" : "-bit, no dither");
    const auto reductionText = r.isBrimstack
        ? "largest " + juce::String (r.figures.largestReduction, 2) + " dB, mean " + juce::String (r.figures.meanReduction, 2) + " dB"
        : juce::String ("n/a (not Brimstack)");
    const auto ceilingText = juce::String (r.outputDb, 2) + " dB";

    std::cout << r.label << ": " << r.input.getFileName() << " -> " << r.output.getFullPathName() << "\n"
              << "  duration                " << juce::String (seconds, 3) << " s (" << r.length << " samples, "
              << r.rate << " Hz" << (juce::exactlyEqual (r.rate, r.fileRate) ? juce::String() : " from " + juce::String (r.fileRate, 0) + " Hz")
              << ", " << r.channels << " ch, " << bitsText << ")\n";

    // Both knobs, always: the same two in a DAW give the same file.
    const auto searched = r.targetLufs.has_value() || r.truePeakLimit.has_value();
    // The loudness target is credited to the gain that met it: the output gain if "lowered" is
    // set, otherwise the input gain. "lowered" must come with a target, as the output line reads
    // it on that flag alone. With a limit as well, the line ends like "lowered for -14.0 LUFS,
    // which holds a true peak of at most -1.0 dBTP, in 3 trial renders".
    std::cout << "  input gain              " << juce::String (r.inputDb, 2) << " dB"
              << (r.targetLufs.has_value() && ! r.lowered ? ", found for " + juce::String (*r.targetLufs, 1) + " LUFS" : juce::String()) << "\n"
              << "  output gain             " << juce::String (r.outputDb, 2) << " dB"
              << (r.lowered ? ", lowered for " + juce::String (*r.targetLufs, 1) + " LUFS" : juce::String())
              << (r.truePeakLimit.has_value() ? (r.lowered ? ", which holds" : ", for") + juce::String (" a true peak of at most ")
                                                    + juce::String (*r.truePeakLimit, 1) + " dBTP" : juce::String())
              << (searched ? ", in " + trials (r) : juce::String()) << "\n";

    if (r.deliveryTarget.isNotEmpty())
        std::cout << "  delivered for           " << r.deliveryTarget << "\n";

    // Figures start after 26 characters: the ceiling is padded to 10 to follow the 16 of its
    // label. The real-time factor is the audio's duration over the time spent in the plug-in, so
    // 180 s in 2 s gives "90.0x", and no measured time gives "n/a" instead of a division by zero.
    std::cout << "  input peak              " << linearToText (r.figures.inputPeak, "dBFS") << "\n"
              << "  output peak             " << linearToText (r.figures.outputPeak, "dBFS") << "\n"
              << "  stage-one reduction     " << reductionText << "\n"
              << "  samples above " << ceilingText.paddedRight (' ', 10) << r.figures.samplesAboveCeiling << "\n"
              << "  loudness in             " << loudnessText (r.in) << "\n"
              << "  loudness out            " << loudnessText (r.out) << "\n"
              << "  true peak in            " << decibels (r.in.truePeak, "dBTP") << "\n"
              << "  true peak out           " << decibels (r.out.truePeak, "dBTP")
              << (truePeakAboveCeiling (r) ? ", above the " + ceilingText + " ceiling: the limiter holds sample peaks, not the peaks between them" : juce::String())
              << "\n"
              << decodedText (r)
              << "  real-time factor        "
              << (r.figures.pluginSeconds > 0.0 ? juce::String (seconds / r.figures.pluginSeconds, 1) + "x" : juce::String ("n/a"))
              << " (time inside the plug-in)\n";

    // A default-constructed File stands for no plot.
    if (r.plot != juce::File())
        std::cout << "  plot                    " << r.plot.getFullPathName() << "\n";
}

void Report::printSummary (const std::vector<FileReport>& reports)
{
    // The length of the heading "file", so the column is never narrower than its title.
    int nameWidth = 4;
    for (const auto& r : reports)
        nameWidth = juce::jmax (nameWidth, r.input.getFileName().length());

    // Headings are right-aligned over their columns: three spaces and "gain in" take 10
    // characters, as do the two spaces and the field of 8 in each row. A width changed below has
    // to change here as well.
    std::cout << juce::String ("file").paddedRight (' ', nameWidth) << "   gain in   gain out   loudness out   true peak out   status\n";

    for (const auto& r : reports)
    {
        std::cout << r.input.getFileName().paddedRight (' ', nameWidth) << "  ";

        // Dashes take the widths of the figures they replace, which keeps the status column
        // straight. A file that was already rendered goes through the other branch, so its gains
        // and output loudness must be filled in although it was skipped.
        if (r.failure.has_value())
            std::cout << juce::String ("-").paddedLeft (' ', 8) << "  " << juce::String ("-").paddedLeft (' ', 9) << "  "
                      << juce::String ("-").paddedLeft (' ', 13) << "  "
                      << juce::String ("-").paddedLeft (' ', 14) << "   failed: " << r.failure->message << "\n";
        else
            std::cout << (juce::String (r.inputDb, 2) + " dB").paddedLeft (' ', 8) << "  "
                      << (juce::String (r.outputDb, 2) + " dB").paddedLeft (' ', 9) << "  "
                      << decibels (r.out.integrated, "LUFS").paddedLeft (' ', 13) << "  "
                      << decibels (r.out.truePeak, "dBTP").paddedLeft (' ', 14) << "   "
                      << (r.earlier.isObject() ? "already rendered" : truePeakAboveCeiling (r) ? "rendered (true peak above the ceiling)" : "rendered")
                      << "\n";
    }
}

void Report::printAlbum (const AlbumReport& a)
{
    // The final render is counted here too: 4 renders read as 3 trials, and a single one leaves
    // the bracket out.
    std::cout << "album: input gain " << juce::String (a.inputDb, 2) << " dB, output gain " << juce::String (a.outputDb, 2) << " dB"
              << (a.renders > 1 ? " (found in " + juce::String (a.renders - 1) + " trial renders of every file)" : juce::String()) << "; loudness "
              << decibels (a.inputLufs, "LUFS") << " in, " << decibels (a.outputLufs, "LUFS") << " out; true peak out "
              << decibels (a.outputTruePeak, "dBTP") << "\n";
}

void Report::writeJson (const juce::File& file, const std::vector<FileReport>& reports, const juce::String& settings,
                        const std::optional<AlbumReport>& album, const juce::var& earlierAlbum)
{
    juce::Array<juce::var> files;
    for (const auto& r : reports)
        files.add (toJson (r));

    auto* root = new juce::DynamicObject();
    root->setProperty ("version", JucePlugin_VersionString);
    root->setProperty ("settings", settings);
    root->setProperty ("files", files);

    // An album entry from an earlier report goes in unchanged and takes precedence over a new one;
    // with neither, the key is absent.
    if (earlierAlbum.isObject())
        root->setProperty ("album", earlierAlbum);
    else if (album.has_value())
    {
        auto* a = new juce::DynamicObject();
        a->setProperty ("inputGainDb", number (album->inputDb));
        a->setProperty ("outputGainDb", number (album->outputDb));
        a->setProperty ("targetLufs", album->targetLufs.has_value() ? number (*album->targetLufs) : juce::var());
        a->setProperty ("truePeakLimitDbtp", album->truePeakLimit.has_value() ? number (*album->truePeakLimit) : juce::var());
        a->setProperty ("renders", album->renders);
        a->setProperty ("inputIntegratedLufs", number (album->inputLufs));
        a->setProperty ("outputIntegratedLufs", number (album->outputLufs));
        a->setProperty ("outputTruePeakDbtp", number (album->outputTruePeak));
        root->setProperty ("album", a);
    }

    // The text goes to a hidden file beside the target, which replaces it only once it is
    // complete, so a write that fails leaves an earlier report as it was.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    // The replacement is tried only if the text was written, as || stops at the first failure. Six
    // decimals are more than the three number() keeps, so its values are not rounded again.
    if (! temporary.getFile().replaceWithText (juce::JSON::toString (juce::var (root), false, 6) + "\n")
        || ! temporary.overwriteTargetFileWithTemporary())
        throw Failure { Failure::output, "cannot write the report " + file.getFullPathName() };
}
