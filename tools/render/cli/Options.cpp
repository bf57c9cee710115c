/*
 * Turns the command line into one Options value, or throws a usage Failure at the first thing it
 * cannot accept. The arguments are walked once, and each value is checked by itself through small
 * helpers. Rules that involve several options wait until the loop is over, so they hold in
 * whatever order the options come. File names are sorted out next, then conflicts, and a delivery
 * target fills what is still unset before the last check. The usage text doubles as the list from
 * which a mistyped option gets its suggestion.
 */
#include "cli/Options.h"

#include "cli/DeliveryTargets.h"
#include "Failure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
    // Never returns, so callers go on below it as if the value were good.
    [[noreturn]] void refuse (const juce::String& message)
    {
        throw Failure { Failure::usage, message };
    }

    // Takes the whole text or refuses it: strtod stops at the first character it cannot use, so
    // 3dB leaves end on the d and fails. Words such as nan and inf do parse, and 1e999 overflows
    // to infinity; the finite test turns these away. The range is left to the callers.
    double number (const juce::String& option, const juce::String& text)
    {
        const auto* start = text.toRawUTF8();
        char* end = nullptr;
        const auto value = std::strtod (start, &end);

        if (text.isEmpty() || end == start || *end != '\0' || ! std::isfinite (value))
            refuse (option + " needs a number, not '" + text + "'");

        return value;
    }

    // A count such as a block size: digits only, from 1 to `highest`.
    int wholeNumber (const juce::String& option, const juce::String& text, int highest, const char* ofWhat)
    {
        // The length is tested before the value, so a long run of digits never reaches getIntValue
        // to overflow it. With a highest of 256, 1000 is refused for its four digits and 300 for
        // its value; 0256 is refused too, for its length.
        if (text.isEmpty() || text.length() > juce::String (highest).length() || ! text.containsOnly ("0123456789")
            || text.getIntValue() < 1 || text.getIntValue() > highest)
            refuse (option + " " + text + " is not a whole number " + ofWhat + "from 1 to " + juce::String (highest));

        return text.getIntValue();
    }

    // The name among `known` nearest to a mistyped one, as " (did you mean NAME?)", where one is
    // within a few edits of it.
    juce::String didYouMean (const juce::String& given, const juce::StringArray& known)
    {
        const auto edits = [] (const juce::String& a, const juce::String& b)
        {
            // One row of the edit-distance table: row[j] is the fewest insertions, deletions and
            // substitutions that turn the part of a read so far into the first j characters of b.
            // It starts as 0, 1, 2 and so on, since an empty text needs j insertions.
            std::vector<int> row ((size_t) b.length() + 1);
            std::iota (row.begin(), row.end(), 0);
            for (int i = 1; i <= a.length(); ++i)
            {
                // The cell up and to the left, from the row before. std::exchange returns the old
                // row[j] as it stores the new one, and that old value is the diagonal for j + 1;
                // without it the single row would have lost the figure.
                auto diagonal = row[0];
                row[0] = i;
                for (int j = 1; j <= b.length(); ++j)
                    diagonal = std::exchange (row[(size_t) j], std::min ({ row[(size_t) j] + 1, row[(size_t) j - 1] + 1,
                                                                          diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) }));
            }
            return row.back();
        };

        juce::String nearest;
        // One more than the edits allowed, as the test below is strict: 6 characters allow 2
        // edits, 12 allow 4. Each hit lowers it, so the nearest name wins and the first of equals
        // stays. --blok is one edit from --block and gets that suggestion.
        auto fewest = juce::jmax (2, given.length() / 3) + 1;
        for (const auto& name : known)
            if (const auto n = edits (given, name); n < fewest)
                std::tie (fewest, nearest) = std::pair { n, name };

        return nearest.isEmpty() ? juce::String() : " (did you mean " + nearest + "?)";
    }

    // Every option, as the usage's synopsis names them.
    juce::StringArray knownOptions()
    {
        juce::StringArray options;
        // Splitting at spaces, brackets and bars takes --rate out of [--rate HZ]. An option added
        // to the usage is thus suggested as well, while the short -h and -q are not.
        for (const auto& token : juce::StringArray::fromTokens (Options::usage(), " []|\n", ""))
            if (token.startsWith ("--"))
                options.addIfNotAlreadyThere (token);
        return options;
    }

    // The result stays in decibels, and both ends of the range are accepted.
    float gain (const juce::String& option, const juce::String& text, float lowest, float highest, const char* name)
    {
        const auto db = (float) number (option, text);

        if (db < lowest || db > highest)
            refuse (option + " " + text + " dB is out of range: " + name + " goes from "
                    + juce::String (lowest, 0) + " to " + juce::String (highest, 0) + " dB");

        return db;
    }

    // A level that a search aims at or holds, in `unit`, from lowest to highest; `what` names it.
    double level (const juce::String& option, const juce::String& text, double lowest, double highest, const char* what, const char* unit)
    {
        const auto value = number (option, text);

        if (value < lowest || value > highest)
            refuse (option + " " + text + " is out of range: " + what + " goes from " + juce::String (lowest, 0) + " to "
                    + juce::String (highest, 0) + " " + unit);

        return value;
    }
}

// EarlierReport compares this text as a whole, so one differing value, or a reworded label, makes
// an earlier report count for nothing. A new option that changes the rendered file has to be added
// here, or outputs made without it would be kept. --jobs and --quiet are left out, so changing
// them redoes nothing.
juce::String Options::settings() const
{
    // The word none keeps an absent value apart from 0, which both options accept.
    const auto optional = [] (const std::optional<double>& value) { return value.has_value() ? juce::String (*value) : juce::String ("none"); };

    // The target's name stands beside the figures it filled in because they do not tell targets
    // apart: spotify and youtube share -14 LUFS and -1 dBTP, but the usage gives them different
    // codecs under --codec-safe.
    return "input-gain " + juce::String (inputDb) + "; output-gain " + juce::String (outputDb)
           + "; target-lufs " + optional (targetLufs) + "; true-peak " + optional (truePeakDbtp)
           + "; for " + (deliveryTarget.isEmpty() ? juce::String ("none") : deliveryTarget)
           + "; block " + juce::String (block) + "; bits " + juce::String (bits) + "; dither " + (dither ? "tpdf" : "none")
           + "; rate " + juce::String (rate) + "; bitrate " + juce::String (bitrate) + "; codec-safe " + (codecSafe ? "yes" : "no")
           + "; album " + (album ? "yes" : "no") + "; format " + (format.isEmpty() ? juce::String ("input's") : format);
}

// knownOptions splits this text into words, so an option can be suggested only if it stands here
// with its dashes, set off by spaces, brackets or bars.
const char* Options::usage()
{
    return "usage: brimstack-render IN OUT [--plugin PLUGIN] [--input-gain dB | --target-lufs LUFS]\n"
           "                        [--output-gain dB] [--true-peak dBTP] [--for TARGET|list]\n"
           "                        [--rate HZ] [--block N] [--bits 16|24|32f] [--dither tpdf|none] [--bitrate KBPS]\n"
           "                        [--codec-safe] [--plot PNG [--plot-size WxH]] [--json FILE] [--quiet]\n"
           "       brimstack-render IN... --out-dir DIR [--album] [--jobs N] [--overwrite] [--format EXT]\n"
           "                        [--skip-existing --json FILE] [same options but --plot]\n"
           "       brimstack-render --demo OUT\n"
           "       brimstack-render --bench [--plugin PLUGIN]... [--block N]...\n"
           "       brimstack-render --help | --version\n"
           "\n"
           "Renders IN (WAV, RF64, W64, AIFF, CAF, FLAC, Ogg, Opus, MP3) through a plug-in into OUT (.wav,\n"
           ".aiff, .flac, .w64, .caf, .aifc, or lossy .mp3, .ogg or .opus, by its extension), by default through the Brimstack\n"
           "VST3 in ~/.vst3, /usr/local/lib/vst3 or /usr/lib/vst3, the first found (run from a build\n"
           "tree: the one that build produced); PLUGIN is a .vst3 or .lv2 bundle, a .clap file or an LV2 URI.\n"
           "Input gain (PUSH!) goes from 0 to 24 dB, output gain (CEILING) from -24 to 0 dB. --target-lufs\n"
           "finds the gains whose output has that integrated loudness: pushing the input gain for a target\n"
           "louder than the file, lowering the output gain for one quieter (from --output-gain, if given).\n"
           "--true-peak lowers the output gain until the output's true peak (read between the samples\n"
           "too, at 8 times the rate, within 0.05 dB of any finer reading) stays at or below it; --for\n"
           "sets both to a delivery standard's (--for list shows them), the options given overriding it.\n"
           "The report names both knob values, which give the same file in a DAW. --rate converts the rate\n"
           "(libsoxr, very high quality) before the limiter. Integer files (16 or 24 bits) get TPDF\n"
           "dither unless --dither none. A lossy OUT is MP3 (MPEG-1 Layer III, constant 320 kbps), Ogg Vorbis\n"
           "(the quality nearest 192 kbps) or Opus (128 kbps, VBR as opusenc encodes, always 48000 Hz), at\n"
           "--bitrate KBPS if given, with the input's title, artist and the like; it is read back, and the\n"
           "report gives its decoded true peak and loudness. Under a true-peak limit it decodes to at most\n"
           "the limit: a round that decodes over it lowers the limit the samples are held to by the\n"
           "overshoot and renders again (at most 6 rounds).\n"
           "--codec-safe does the same for a PCM OUT through the platform's codecs (spotify: Vorbis at 160\n"
           "and 320 kbps; youtube: Opus 128, in VBR and in constrained VBR; podcast: MP3 128; apple-music:\n"
           "AAC 256 (128 a channel) by VisualOn's encoder, which only approximates Apple's; otherwise\n"
           "Vorbis, Opus both ways and MP3), so that its true-peak limit holds on what\n"
           "listeners hear; the report gives each codec's decoded true peak and loudness.\n"
           "--out-dir renders many files at once into DIR (made if missing), --jobs of them at a time\n"
           "(default: one per core); an IN that is a folder stands for the audio files in it, in name order;\n"
           "each file on its own, or with --album all with one pair of gains, found so that the album as\n"
           "one programme meets the loudness target and every file the true-peak limit, keeping the\n"
           "differences between them. --format EXT (wav, flac, mp3, ogg, opus and the like) writes every output in\n"
           "that format, under its input's name. --overwrite lets it replace inputs in DIR. --json writes the\n"
           "report for scripts. --skip-existing leaves an output alone where FILE, from an earlier run, says it\n"
           "was made from the same input bytes with the same settings, plug-in and version, and it is there as\n"
           "that run left it; FILE is kept up to date as each file finishes, so that a stopped batch runs again\n"
           "without redoing what it finished.\n"
           "--quiet prints nothing but errors; --json still gets the report.\n"
           "--demo writes a few seconds of drums and a loud chord; --bench times Brimstack and the\n"
           "plug-ins given at 48000 and 96000 Hz in blocks of 512 (or of each --block), and how it compares\n"
           "with the fastest.\n";
}

// Relative file names are resolved against `here`; an absolute one is taken as it is.
Options Options::parse (const juce::StringArray& args, const juce::File& here)
{
    Options options;
    juce::StringArray positional;
    // Records that the option was present, so an explicit gain of 0 counts as a choice too.
    bool inputGainGiven = false;
    std::vector<int> blocksGiven;
    // Held until the loop is over, so that --true-peak overrides the target's figure whether it
    // comes before or after --for. A second known name replaces the first.
    std::optional<DeliveryTarget> delivery;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // Moves i on, so the loop does not meet the value again as an argument. The next argument
        // is taken even if it begins with a dash, which --output-gain -3 and --target-lufs -14
        // need.
        const auto value = [&]
        {
            if (i + 1 >= args.size())
                refuse (arg + " needs a value");

            return args[++i];
        };

        // Of several mode options the last one decides. Parsing goes on after each, so an unknown
        // option after --help is still refused.
        if (arg == "--help" || arg == "-h")
            options.mode = Mode::help;
        else if (arg == "--version")
            options.mode = Mode::version;
        else if (arg == "--demo")
            options.mode = Mode::demo;
        else if (arg == "--bench")
            options.mode = Mode::bench;
        else if (arg == "--quiet" || arg == "-q")
            options.quiet = true;
        else if (arg == "--plugin")
            options.plugins.add (value());
        else if (arg == "--input-gain")
        {
            options.inputDb = gain (arg, value(), 0.0f, 24.0f, "input gain");
            // Either gain sets gainsGiven, but only this one sets inputGainGiven, as only the
            // input gain conflicts with a loudness target.
            options.gainsGiven = inputGainGiven = true;
        }
        else if (arg == "--output-gain")
        {
            options.outputDb = gain (arg, value(), -24.0f, 0.0f, "output gain");
            options.gainsGiven = true;
        }
        else if (arg == "--target-lufs")
            options.targetLufs = level (arg, value(), -70.0, 0.0, "a loudness target", "LUFS");
        else if (arg == "--true-peak")
            options.truePeakDbtp = level (arg, value(), -24.0, 0.0, "a true-peak limit", "dBTP");
        else if (arg == "--for")
        {
            const auto name = value();

            // Names are compared exactly: Spotify is refused, and as it is one edit away, spotify
            // is suggested.
            if (name == "list")
                options.mode = Mode::listTargets;
            else if (! (delivery = DeliveryTargets::named (name)))
            {
                juce::StringArray targets;
                for (const auto& target : DeliveryTargets::all)
                    targets.add (target.name);
                refuse ("--for " + name + " is not a delivery target" + didYouMean (name, targets) + "; --for list shows them");
            }
        }
        else if (arg == "--out-dir")
            options.outDir = here.getChildFile (value());
        else if (arg == "--overwrite")
            options.overwrite = true;
        else if (arg == "--album")
            options.album = true;
        else if (arg == "--skip-existing")
            options.skipExisting = true;
        else if (arg == "--jobs")
            options.jobs = wholeNumber (arg, value(), 256, "");
        else if (arg == "--json")
            options.json = here.getChildFile (value());
        else if (arg == "--block")
        {
            options.block = wholeNumber (arg, value(), 65536, "of samples ");
            blocksGiven.push_back (options.block);
        }
        else if (arg == "--bits")
        {
            const auto text = value();

            // The f is required for 32: a plain 32 is refused.
            if (text == "16" || text == "24")
                options.bits = text.getIntValue();
            else if (text == "32f")
                options.bits = 32;
            else
                refuse ("--bits " + text + " is not one of 16, 24, 32f");
        }
        else if (arg == "--rate")
        {
            const auto text = value();

            // Six digits at most, so the conversion cannot overflow: 768000 just fits, and 1000000
            // is refused by its length.
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 6
                || text.getIntValue() < 8000 || text.getIntValue() > 768000)
                refuse ("--rate " + text + " is not a sample rate from 8000 to 768000 Hz");

            options.rate = text.getIntValue();
        }
        else if (arg == "--format")
        {
            // Both .WAV and wav give wav.
            const auto text = value().toLowerCase().trimCharactersAtStart (".");

            if (! juce::StringArray { "wav", "aiff", "aif", "flac", "w64", "caf", "aifc", "mp3", "ogg", "opus" }.contains (text))
                refuse ("--format " + text + " is not one of wav, aiff, flac, w64, caf, aifc, mp3, ogg, opus");

            options.format = text;
        }
        else if (arg == "--codec-safe")
            options.codecSafe = true;
        else if (arg == "--bitrate")
            options.bitrate = wholeNumber (arg, value(), 512, "of kbps ");
        else if (arg == "--dither")
        {
            const auto text = value();

            if (text != "tpdf" && text != "none")
                refuse ("--dither " + text + " is not one of tpdf, none");

            options.dither = text == "tpdf";
        }
        else if (arg == "--plot")
            options.plot = here.getChildFile (value());
        else if (arg == "--plot-size")
        {
            const auto text = value();
            const auto w = text.upToFirstOccurrenceOf ("x", false, false);
            const auto h = text.fromFirstOccurrenceOf ("x", false, false);

            // 1200x800 gives 1200 and 800. Without an x the height is empty, and in 800x600x2 it
            // is 600x2; both are refused.
            if (! w.containsOnly ("0123456789") || ! h.containsOnly ("0123456789") || w.isEmpty() || h.isEmpty()
                || w.getIntValue() < 200 || h.getIntValue() < 150 || w.getIntValue() > 8000 || h.getIntValue() > 8000)
                refuse ("--plot-size " + text + " is not WIDTHxHEIGHT between 200x150 and 8000x8000");

            options.plotWidth = w.getIntValue();
            options.plotHeight = h.getIntValue();
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
            refuse ("unknown option " + arg + didYouMean (arg, knownOptions()));
        else
            positional.add (arg);
    }

    // A batch takes every file name as an input, whereas a single render reads the second of its
    // two as the output.
    if (options.mode == Mode::render && options.isBatch())
    {
        if (positional.isEmpty())
            refuse ("--out-dir needs at least one input file");

        if (options.plot != juce::File())
            refuse ("--plot draws one file: it does not go with --out-dir");

        if (options.skipExisting && options.json == juce::File())
            refuse ("--skip-existing goes with --json FILE: the report there is what shows how an output was made");

        if (options.skipExisting && options.overwrite)
            refuse ("--skip-existing does not go with --overwrite: a render that replaced its input cannot be told from a new input");

        for (const auto& name : positional)
            options.inputs.add (here.getChildFile (name));
    }
    else
    {
        // Two names for a render, one for the demo, none for the bench. Help, version and the
        // target list let any number of names pass.
        const auto expected = options.mode == Mode::render ? 2 : options.mode == Mode::demo ? 1 : 0;

        if (options.mode != Mode::help && options.mode != Mode::version && options.mode != Mode::listTargets && positional.size() != expected)
            refuse (juce::String ("expected ") + (expected == 2 ? "IN and OUT (or IN... --out-dir DIR)" : expected == 1 ? "OUT" : "no file names")
                    + ", got " + juce::String (positional.size()) + " file name(s)");

        if (expected >= 1)
            options.output = here.getChildFile (positional[expected - 1]);

        if (expected == 2)
            options.inputs.add (here.getChildFile (positional[0]));

        // A jobs count of 0 is read as not given, which works because wholeNumber refuses 0. Where
        // several of these options were given, the message names just one.
        if (options.overwrite || options.jobs != 0 || options.album || options.format.isNotEmpty() || options.skipExisting)
            refuse (juce::String (options.overwrite ? "--overwrite" : options.album ? "--album" : options.jobs != 0 ? "--jobs"
                                  : options.skipExisting ? "--skip-existing" : "--format")
                    + " goes with --out-dir");
    }

    if (! blocksGiven.empty())
        options.blocks = blocksGiven;

    // Tested after the loop because --bench may come after the sizes.
    if (blocksGiven.size() > 1 && options.mode != Mode::bench)
        refuse ("--block takes one size to render with; several are for --bench");

    // Only a loudness typed with --target-lufs can be set at this point, as the delivery target is
    // applied below. --for with --input-gain therefore passes.
    if (options.targetLufs.has_value() && inputGainGiven)
        refuse ("--target-lufs finds the input gain itself: give it or --input-gain, not both");

    // A delivery target fills in what was not given: its loudness unless the input gain was
    // (that is a choice of loudness too), and its true peak.
    if (delivery.has_value())
    {
        // --for spotify --input-gain 6 leaves the loudness target unset and holds -1 dBTP; --for
        // atsc-a85 --true-peak -3 aims at -24 LUFS and holds -3 dBTP.
        options.deliveryTarget = delivery->name;

        if (! options.targetLufs.has_value() && ! inputGainGiven)
            options.targetLufs = delivery->lufs;

        if (! options.truePeakDbtp.has_value())
            options.truePeakDbtp = delivery->dbtp;
    }

    // Has to follow the step above, so that the limit a delivery target brings is enough.
    if (options.codecSafe && ! options.truePeakDbtp.has_value())
        refuse ("--codec-safe holds a true-peak limit after the platform's codecs: give one with --true-peak or --for");

    return options;
}
