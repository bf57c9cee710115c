#include "Render.h"

#include "Failure.h"
#include "Limits.h"
#include "PluginProcessor.h"
#include "Lanes.h"
#include "SecondCore.h"
#include "cli/EarlierReport.h"
#include "cli/Interrupt.h"
#include "cli/ProgressBar.h"
#include "hosts/Hosting.h"
#include "input/AudioInput.h"
#include "input/RateConversion.h"
#include "meters/Loudness.h"
#include "meters/StageOneWatch.h"
#include "output/OutputFormat.h"
#include "output/Plot.h"
#include "output/Quantiser.h"
#include "output/CodecCheck.h"
#include "output/ReadBack.h"
#include "output/SndfileWriter.h"
#include "search/CodecRounds.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace
{
    // Everything that can be said about the outputs before any audio is read.
    void checkOutputs (const Options& options, const Job& job)
    {
        const auto& in = job.input;
        const auto& out = job.output;

        // A batch may replace its inputs when told to (--overwrite), once each is rendered.
        if (sameFile (in, out) && ! (options.isBatch() && options.overwrite))
            refuse (Failure::output, "refusing to write " + out.getFullPathName() + ": it is the input file");

        if (job.plot != juce::File() && (sameFile (in, job.plot) || sameFile (out, job.plot)))
            refuse (Failure::output, "refusing to write the plot to " + job.plot.getFullPathName() + ": it is the input or output file");

        if (job.plot != juce::File() && ! job.plot.hasFileExtension ("png"))
            refuse (Failure::output, "cannot write the plot " + job.plot.getFullPathName() + ": it must be a .png file");

        for (const auto& file : { out, job.plot })
            if (file != juce::File() && ! file.getParentDirectory().isDirectory())
                refuse (Failure::output, "cannot write " + file.getFullPathName() + ": no such folder");
    }

    // The plug-in, loaded for the file's rate and channels.
    Hosting::Plugin host (Hosting& hosting, const Options& options, const AudioInput& input)
    {
        auto plugin = hosting.load (options.plugins.isEmpty() ? juce::String() : options.plugins[0], input.rate, options.block);
        const auto channels = input.channels;

        if (! Hosting::setChannels (*plugin.instance, channels))
            refuse (Failure::plugin, plugin.label + " refuses " + juce::String (channels) + (channels == 1 ? " channel" : " channels")
                    + (channels > 2 ? ": give it a mono or stereo file"
                                    : ": it takes " + juce::String (plugin.instance->getMainBusNumInputChannels())));

        if (! plugin.isBrimstack && (options.gainsGiven || options.targetLufs.has_value() || options.truePeakDbtp.has_value()))
            refuse (Failure::usage, "--input-gain, --output-gain, --target-lufs and --true-peak set Brimstack's gains; " + plugin.label + " is not Brimstack");

        return plugin;
    }

    // The output's meter reads it in long stretches on a core of its own while the pass renders
    // the next: the same frames in the same order as block by block. Where the pass keeps its
    // output, the meter reads each stretch from there, once it is all kept.
    class MeterAlongside
    {
    public:
        MeterAlongside (LoudnessMeter& m, int channels, const juce::AudioBuffer<float>* keptOutput)
            : meter (m), kept (keptOutput)
        {
            if (kept == nullptr)
            {
                filling.setSize (channels, TruePeakMeter::longStretch);
                reading.setSize (channels, TruePeakMeter::longStretch);
            }
        }

        void add (const juce::AudioBuffer<float>& audio, int n)
        {
            for (int done = 0; done < n;)
            {
                const auto take = juce::jmin (n - done, TruePeakMeter::longStretch - frames);
                for (int c = 0; kept == nullptr && c < filling.getNumChannels(); ++c)
                    filling.copyFrom (c, frames, audio, c, done, take);
                done += take;

                if ((frames += take) == TruePeakMeter::longStretch)
                    handOver();
            }
        }

        // Returns once every frame added has been read.
        void finish()
        {
            handOver();
            core.finish();
        }

    private:
        void handOver()
        {
            core.finish();
            const auto n = std::exchange (frames, 0);

            if (n == 0)
                return;

            if (kept != nullptr)
            {
                reading = juce::AudioBuffer<float> (const_cast<float* const*> (kept->getArrayOfReadPointers()), kept->getNumChannels(), (int) start, n);
                start += n;
            }
            else
                std::swap (filling, reading);

            core.start ([this, n] { meter.add (reading, n); });
        }

        LoudnessMeter& meter;
        const juce::AudioBuffer<float>* kept;
        juce::int64 start = 0;      // of the next stretch in the kept output
        juce::AudioBuffer<float> filling, reading;
        int frames = 0;
        SecondCore core;    // last: it goes first, once its stretch is read
    };

    // Where one pass through the plug-in sends what it makes; a trial of the loudness search
    // measures the output's loudness and keeps the output where memory allows.
    struct Sinks
    {
        LoudnessMeter* outputLoudness;  // none where it is known already
        juce::AudioBuffer<float>* keep = nullptr;   // every output frame, as the file would hold it
        bool figures = false;           // the peaks and the samples above the ceiling
        LoudnessMeter* inputLoudness = nullptr;
        juce::AudioFormatWriter* writer = nullptr;
        Plot* plot = nullptr;
        bool watchStageOne = false;     // Brimstack's own engine beside the plug-in: stage one's reduction
    };

    // How many frames late the plug-in's output is. Brimstack reports no latency to hosts, so
    // its own engine, prepared for this rate, says; any other plug-in's reported latency counts.
    int delayOf (const Hosting::Plugin& plugin, double rate, int block)
    {
        if (! plugin.isBrimstack)
            return juce::jmax (0, plugin.instance->getLatencySamples());

        BrimstackAudioProcessor engine;
        engine.prepareToPlay (rate, block);
        return engine.delaySamples();
    }

    // A block's peaks and samples over the ceiling, a vector of samples at a time. A NaN counts
    // for nothing, as in jmax.
    void addFigures (PassFigures& figures, float ceiling, const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out)
    {
        using V = Lanes<4>;
        const auto n = in.getNumSamples();
        const auto peakOf = [n] (const float* x)
        {
            auto largest = V::splat (0.0f);
            int i = 0;
            for (; i + V::width <= n; i += V::width)
                largest = V::larger (V::magnitude (V::load (x + i)), largest);

            auto result = 0.0f;
            for (int k = 0; k < V::width; ++k)
                result = juce::jmax (result, largest[k]);
            for (; i < n; ++i)
                result = juce::jmax (result, std::abs (x[i]));
            return result;
        };

        for (int c = 0; c < in.getNumChannels(); ++c)
        {
            figures.inputPeak = juce::jmax (figures.inputPeak, peakOf (in.getReadPointer (c)));
            figures.outputPeak = juce::jmax (figures.outputPeak, peakOf (out.getReadPointer (c)));

            const auto* y = out.getReadPointer (c);
            auto over = (V::Bits) V::splat (0.0f);
            int i = 0;
            for (; i + V::width <= n; i += V::width)
                over -= (V::Bits) (V::magnitude (V::load (y + i)) > V::splat (ceiling));
            for (int k = 0; k < V::width; ++k)
                figures.samplesAboveCeiling += over[k];
            for (; i < n; ++i)
                figures.samplesAboveCeiling += std::abs (y[i]) > ceiling ? 1 : 0;
        }
    }

    // One block's frames, aligned, to everything but the file: its output frames, as output
    // frames `first` onwards, next to the input frames they came from.
    void sink (Sinks& sinks, std::optional<MeterAlongside>& outputLoudness, PassFigures& figures, float ceiling,
               const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, juce::int64 first)
    {
        const auto n = out.getNumSamples(), channels = out.getNumChannels();

        if (sinks.keep != nullptr)
            for (int c = 0; c < channels; ++c)
                sinks.keep->copyFrom (c, (int) first, out, c, 0, n);
        if (outputLoudness.has_value())
            outputLoudness->add (out, n);
        if (sinks.inputLoudness != nullptr)
            sinks.inputLoudness->add (in, n);

        if (sinks.figures)
            addFigures (figures, ceiling, in, out);

        for (int i = 0; sinks.plot != nullptr && i < n; ++i)
        {
            float inLow = 0, inHigh = 0, outLow = 0, outHigh = 0;

            for (int c = 0; c < channels; ++c)
            {
                const auto x = in.getSample (c, i), y = out.getSample (c, i);
                inLow = juce::jmin (inLow, x);
                inHigh = juce::jmax (inHigh, x);
                outLow = juce::jmin (outLow, y);
                outHigh = juce::jmax (outHigh, y);
            }

            sinks.plot->add (first + i, inLow, inHigh, outLow, outHigh);
        }
    }

    // Every frame the file holds, once, through the plug-in prepared afresh with these gains, and
    // into the sinks, block by block. The plug-in's delay is taken out: its first frames, which
    // answer only the silence before the file, are dropped, and as many frames of silence after
    // the file's end bring its last frames out, so that output frame i belongs to input frame i.
    // For an integer file (integerBits, else 0) the output is quantised before anything sees it.
    // Where an earlier pass at these gains kept its output (`rendered`), that is the output, and
    // the plug-in is not run again.
    PassFigures pass (const Options& options, const Job& job, AudioInput& input, Hosting::Plugin& plugin, Gains gains,
                      int integerBits, Sinks sinks, const juce::AudioBuffer<float>* rendered, const std::function<void (double)>& progress)
    {
        auto& instance = *plugin.instance;
        const auto channels = input.channels;
        const auto length = input.length;
        const auto block = options.block;
        const auto busChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        int delay = 0;
        // The watch's processor keeps a timer on the message thread, so it comes and goes there too.
        std::optional<StageOneWatch> stageOne;
        const juce::ScopeGuard dropWatch { [&] { onMessageThread ([&] { stageOne.reset(); }); } };

        onMessageThread ([&]
        {
            // The knobs after preparing, as hosts set them: JUCE's LV2 host makes its instance
            // anew when it prepares, from ports that have not yet heard a value set before.
            instance.setNonRealtime (true);
            instance.prepareToPlay (input.rate, block);

            if (plugin.isBrimstack)
                Hosting::setBrimstackGains (instance, gains.inputDb, gains.outputDb);
            delay = delayOf (plugin, input.rate, block);

            if (sinks.watchStageOne)
                stageOne.emplace (input.rate, block, channels, gains.inputDb, gains.outputDb, delay, sinks.plot);
        });

        // The input as the plug-in hears it, and the same frames `delay` later, beside its output,
        // where anything reads the input.
        const auto needsDry = sinks.figures || sinks.inputLoudness != nullptr || stageOne.has_value();
        juce::AudioBuffer<float> dry (channels, block), lateDry (channels, delay + block), wet (busChannels, block);
        lateDry.clear();
        juce::MidiBuffer midi;
        const auto ceiling = juce::Decibels::decibelsToGain (gains.outputDb);
        const auto end = length + delay;
        // A kept output is on its steps already: it is only written.
        std::optional<Quantiser> quantiser;
        if (integerBits != 0)
            quantiser.emplace (integerBits, options.dither && rendered == nullptr, channels);
        PassFigures figures;
        std::optional<MeterAlongside> outputLoudness;
        if (sinks.outputLoudness != nullptr)
            outputLoudness.emplace (*sinks.outputLoudness, channels, sinks.keep);

        const auto write = [&] (const juce::AudioBuffer<float>& audio, int from, int count)
        {
            if (! (quantiser ? quantiser->write (*sinks.writer, audio, from, count) : sinks.writer->writeFromAudioSampleBuffer (audio, from, count)))
                refuse (Failure::output, "cannot write " + job.output.getFullPathName() + ": the disk refused the data");
        };

        // A kept output goes to the file whole, on a core of its own, while this pass takes
        // the figures beside it.
        SecondCore writing;
        const auto writesAlongside = rendered != nullptr && sinks.writer != nullptr;
        if (writesAlongside)
            writing.start ([&]
            {
                for (int done = 0; done < (int) length; done += block)
                    write (*rendered, done, juce::jmin (block, (int) length - done));
            });

        for (juce::int64 position = 0; position < end; position += block)
        {
            Interrupt::check (job.output);
            const auto n = (int) juce::jmin ((juce::int64) block, end - position);
            const auto fromFile = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, length - position);

            // The plug-in's buffer takes the file's frames, silence past its end and on any
            // channel of the plug-in's past the file's.
            auto& into = needsDry ? dry : wet;
            if (fromFile > 0 && ! input.read (into, fromFile, position))
                refuse (Failure::input, "cannot read " + job.input.getFullPathName() + " past sample " + juce::String (position));
            for (int c = 0; c < channels; ++c)
                into.clear (c, fromFile, n - fromFile);
            for (int c = channels; c < busChannels; ++c)
                wet.clear (c, 0, n);

            for (int c = 0; needsDry && c < channels; ++c)
            {
                if (rendered == nullptr)
                    wet.copyFrom (c, 0, dry, c, 0, n);
                lateDry.copyFrom (c, delay, dry, c, 0, n);
            }

            if (rendered == nullptr)
            {
                juce::AudioBuffer<float> slice (wet.getArrayOfWritePointers(), busChannels, 0, n);
                const auto start = juce::Time::getHighResolutionTicks();
                instance.processBlock (slice, midi);
                figures.pluginSeconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
            }

            if (stageOne.has_value())
                stageOne->add (dry, n);
            // Frames before `from` answer the silence before the file: only the plug-in's delay.
            const auto from = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, delay - position);

            if (from < n)
            {
                // A kept output is read where it lies.
                const auto first = position + from - delay;
                const auto count = n - from;
                juce::AudioBuffer<float> out (rendered != nullptr ? const_cast<float* const*> (rendered->getArrayOfReadPointers()) : wet.getArrayOfWritePointers(),
                                              channels, rendered != nullptr ? (int) first : from, count);
                if (rendered == nullptr && quantiser)
                    quantiser->apply (out, 0, count);

                const juce::AudioBuffer<float> in (lateDry.getArrayOfWritePointers(), channels, from, count);
                sink (sinks, outputLoudness, figures, ceiling, in, out, first);

                if (sinks.writer != nullptr && ! writesAlongside)
                    write (out, 0, count);
            }

            // The last `delay` input frames wait for their output in the next block.
            for (int c = 0; needsDry && c < channels; ++c)
                std::memmove (lateDry.getWritePointer (c), lateDry.getReadPointer (c, n), (size_t) delay * sizeof (float));

            progress ((double) (position + n) / (double) juce::jmax ((juce::int64) 1, end));
        }

        if (outputLoudness.has_value())
            outputLoudness->finish();
        writing.finish();
        if (stageOne.has_value())
        {
            const auto watched = stageOne->finish();
            figures.largestReduction = watched.largest;
            figures.meanReduction = length > 0 ? watched.sum / (double) length : 0.0;
        }
        onMessageThread ([&] { instance.releaseResources(); });
        return figures;
    }

    void writePlot (const Plot& plot, const FileReport& report, const juce::File& file, const juce::File& target)
    {
        const auto image = plot.draw (report.label + ": " + report.input.getFileName() + " -> " + report.output.getFileName(),
                                      (double) report.length / report.rate);
        juce::FileOutputStream stream (file);

        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
            refuse (Failure::output, "cannot write the plot " + target.getFullPathName());
    }
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};

    if (stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

    return a == b;
}

// Everything a file needs between its passes. The plug-in is loaded, prepared and unloaded on
// the message thread, as a host does.
struct Track::State
{
    juce::AudioFormatManager formats;
    AudioInput input;
    double fileRate = 0.0;
    std::optional<juce::TemporaryFile> converted;
    OutputFormat target {};
    int integerBits = 0;    // 0 for floats
    Hosting hosting;
    Hosting::Plugin plugin;
    int trials = 0;
    std::optional<LoudnessMeter> inputLoudness, outputLoudness;
    // The last trial's output, where memory holds it beside the input: passes at the same gains
    // give the same samples, so its true peak and the written pass are read from it.
    bool keepsOutput = false;
    struct Kept
    {
        Gains gains;
        juce::AudioBuffer<float> audio;
        LoudnessMeter loudness;     // with the true peak once read
        bool truePeakRead;
        double pluginSeconds;

        bool at (Gains g) const { return juce::exactlyEqual (gains.inputDb, g.inputDb) && juce::exactlyEqual (gains.outputDb, g.outputDb); }
    };
    std::optional<Kept> kept;
    // Where the input is in memory, its true peak is read on a core of its own from when its
    // loudness is measured until the written pass reports it.
    std::optional<LoudnessMeter> inputTruePeak;
    // Where trials will keep their output, its memory is made on the side while the input is
    // decoded: faulting its pages in is most of the first trial's extra cost.
    juce::AudioBuffer<float> keptMemory;
    // The files written, under hidden names until kept.
    struct Written
    {
        explicit Written (const juce::File& output) : audio (output, juce::TemporaryFile::useHiddenFile) {}

        juce::TemporaryFile audio;
        std::optional<juce::TemporaryFile> plot;
    };
    std::optional<Written> written;
    SecondCore inputTruePeakCore, keptMemoryCore;   // last: they go first, once their jobs are done
};

Track::Track (const Options& o, const Job& j, const std::function<void (double)>& whole)
    : options (o), job (j), state (std::make_unique<State>())
{
    auto& s = *state;
    s.formats.registerBasicFormats();
    s.input = AudioInput::open (job.input);
    checkOutputs (options, job);
    s.fileRate = s.input.rate;

    // At another delivery rate, the input is converted first (a fifth of the progress), into a
    // hidden file beside the output that goes when the render does.
    const auto rate = deliveryRate (options, job.output, s.input.rate);
    const auto converting = ! juce::exactlyEqual (rate, s.input.rate);
    progress = [whole, converting] (double fraction) { whole (converting ? 0.2 + 0.8 * fraction : fraction); };

    if (converting)
    {
        s.converted.emplace (job.output.withFileExtension ("wav"), juce::TemporaryFile::useHiddenFile);
        s.input = RateConversion::convert (s.input, job.input, rate, s.converted->getFile(), [&] (double fraction)
        {
            Interrupt::check (job.output);
            whole (0.2 * fraction);
        });
    }

    // Every pass reads the same frames: they are read once, where memory allows, and a trial's
    // output is kept where memory allows it too.
    const auto limit = Limits::memoryLimit();
    const auto inputBytes = s.input.length * s.input.channels * (juce::int64) sizeof (float);
    if (s.input.length <= INT_MAX && 2 * inputBytes <= limit && (options.targetLufs.has_value() || options.truePeakDbtp.has_value()))
        s.keptMemoryCore.start ([&s]
        {
            s.keptMemory.setSize (s.input.channels, (int) s.input.length);
            for (int c = 0; c < s.input.channels; ++c)
                juce::FloatVectorOperations::clear (s.keptMemory.getWritePointer (c), (int) s.input.length);
        });
    s.input.decode (limit, job.input);
    s.keepsOutput = s.input.decoded.has_value() && 2 * inputBytes <= limit;
    s.target = chooseOutputFormat (s.formats, options, job.output, s.input);
    s.integerBits = s.target.bits < 32 ? s.target.bits : 0;  // 32 bits are floats
    onMessageThread ([&] { s.plugin = host (s.hosting, options, s.input); });
}

Track::~Track()
{
    onMessageThread ([this] { state->plugin.instance.reset(); });
}

LoudnessMeter Track::trial (Gains gains, bool truePeak)
{
    auto& s = *state;
    auto& kept = s.kept;
    const auto rendered = kept.has_value() && kept->at (gains);

    // A pair rendered already and now asked for its true peak: read from its output, kept.
    if (rendered && truePeak && ! kept->truePeakRead && s.keepsOutput)
    {
        kept->loudness.addTruePeak (kept->audio);
        kept->truePeakRead = true;
    }
    else if (! rendered || (truePeak && ! kept->truePeakRead))
    {
        // The kept output's memory is made once for the file: every trial writes all of it.
        s.keptMemoryCore.finish();
        auto audio = kept.has_value() ? std::move (kept->audio) : std::move (s.keptMemory);
        kept.emplace (State::Kept { gains, std::move (audio), meter (truePeak ? LoudnessMeter::Measure::everything : LoudnessMeter::Measure::everythingButTruePeak),
                                    truePeak, 0.0 });
        if (s.keepsOutput)
            kept->audio.setSize (s.input.channels, (int) s.input.length, false, false, true);

        // Trials fill the first half of the progress, each half of what is left.
        const auto before = 1.0 - std::pow (0.5, s.trials++);
        kept->pluginSeconds = pass (options, job, s.input, s.plugin, gains, s.integerBits,
                                    { &kept->loudness, s.keepsOutput ? &kept->audio : nullptr }, nullptr,
                                    [&] (double fraction) { progress (0.5 * (before + fraction * (1.0 - before) * 0.5)); }).pluginSeconds;
    }

    return kept->loudness;
}

const LoudnessMeter& Track::measureInput()
{
    auto& s = *state;
    auto& input = s.input;

    if (s.inputLoudness.has_value())
        return *s.inputLoudness;

    // In memory, its true peak is read on the side, beside this and the search; read from the
    // file, everything is measured in this one reading of it.
    auto& measured = s.inputLoudness.emplace (meter (input.decoded.has_value() ? LoudnessMeter::Measure::everythingButTruePeak
                                                                                : LoudnessMeter::Measure::everything));
    if (input.decoded.has_value())
    {
        auto& truePeak = s.inputTruePeak.emplace (meter (LoudnessMeter::Measure::everythingButTruePeak));
        s.inputTruePeakCore.start ([&truePeak, &input] { truePeak.addTruePeak (*input.decoded); });
        measured.add (*input.decoded, (int) input.length);
        return measured;
    }

    const auto read = input.readEach (TruePeakMeter::longStretch, [&] (const juce::AudioBuffer<float>& stretch, int n)
    {
        Interrupt::check (job.output);
        measured.add (stretch, n);
    });

    if (read < input.length)
        refuse (Failure::input, "cannot read " + job.input.getFullPathName() + " past sample " + juce::String (read));

    return measured;
}

LoudnessMeter Track::meter (LoudnessMeter::Measure measure) const
{
    return { state->input.channels, state->input.rate, measure };
}

FileReport Track::write (const Found& found)
{
    auto& s = *state;
    auto& input = s.input;

    FileReport report;
    report.input = job.input;
    report.output = job.output;
    report.plot = job.plot;
    report.label = s.plugin.label;
    report.isBrimstack = s.plugin.isBrimstack;
    report.rate = input.rate;
    report.fileRate = s.fileRate;
    report.channels = input.channels;
    report.bits = s.target.bits;
    report.codec = s.target.lossy() ? s.target.name : juce::String();
    report.kbps = s.target.kbps;
    report.length = input.length;
    report.targetLufs = options.targetLufs;
    report.truePeakLimit = options.truePeakDbtp;
    report.deliveryTarget = options.deliveryTarget;
    report.inputDb = found.gains.inputDb;
    report.outputDb = found.gains.outputDb;
    report.renders = found.trials;
    report.lowered = found.lowered;

    // Everything goes to hidden names beside the targets and is renamed only once kept; an early
    // exit (an error, Ctrl-C) or another round deletes them on the way out.
    auto& written = s.written.emplace (job.output);
    auto& audioFile = written.audio;
    auto& plotFile = written.plot;
    std::optional<Plot> plot;
    if (job.plot != juce::File())
    {
        plotFile.emplace (job.plot, juce::TemporaryFile::useHiddenFile);
        plot.emplace (options.plotWidth, options.plotHeight, input.length);
    }

    auto writer = createWriter (audioFile.getFile(), s.target, input, job.output);
    // Measured before the search, where it was (less its true peak, where in memory).
    const auto measuredBefore = s.inputLoudness.has_value();
    auto& inputLoudness = measuredBefore ? *s.inputLoudness : s.inputLoudness.emplace (meter (LoudnessMeter::Measure::everything));
    // The last trial at these gains has measured what it wrote, and may have kept it to write.
    const auto& kept = s.kept;
    const auto known = kept.has_value() && kept->at (found.gains);
    const auto replay = known && s.keepsOutput;
    auto& outputLoudness = s.outputLoudness.emplace (replay ? kept->loudness
                                                            : meter (known && kept->truePeakRead ? LoudnessMeter::Measure::everythingButTruePeak
                                                                                                 : LoudnessMeter::Measure::everything));
    // The input in memory, unless measured before, and a kept output's true peak where no trial
    // read it, are measured on cores of their own while the pass runs.
    SecondCore inputSide, outputSide;
    if (! measuredBefore && input.decoded.has_value())
        inputSide.start ([&] { inputLoudness.add (*input.decoded, input.decoded->getNumSamples()); });
    if (replay && ! kept->truePeakRead)
        outputSide.start ([&] { outputLoudness.addTruePeak (kept->audio); });

    const auto searched = found.trials > 0;
    report.dither = s.integerBits != 0 ? (options.dither ? "tpdf" : "none") : "";
    report.figures = pass (options, job, input, s.plugin, found.gains, s.integerBits,
                           { replay ? nullptr : &outputLoudness, nullptr, true, measuredBefore || input.decoded.has_value() ? nullptr : &inputLoudness,
                             writer.get(), plot ? &*plot : nullptr, s.plugin.isBrimstack },
                           replay ? &kept->audio : nullptr,
                           [&] (double fraction) { progress (searched ? 0.5 + 0.5 * fraction : fraction); });
    inputSide.finish();
    outputSide.finish();
    s.inputTruePeakCore.finish();
    ++report.renders;
    // A codec's last frames wait for a whole stretch: they go out while a failure can be told.
    if (auto* sndfile = dynamic_cast<SndfileWriter*> (writer.get()); sndfile != nullptr && ! sndfile->flush())
        refuse (Failure::output, "cannot write " + job.output.getFullPathName() + ": the disk refused the data");
    writer.reset();
    report.in = inputLoudness.result();
    if (s.inputTruePeak.has_value())
    {
        const auto read = s.inputTruePeak->result();
        report.in.truePeak = read.truePeak;
        report.in.truePeakSamples = read.truePeakSamples;
    }
    report.out = outputLoudness.result();
    if (known && kept->truePeakRead && ! replay)
        report.out.truePeak = kept->loudness.result().truePeak;
    if (replay)
        report.figures.pluginSeconds = kept->pluginSeconds;

    if (s.target.lossy())
        report.decoded.push_back (readBack (audioFile.getFile(), s.target.name, s.target.kbps, job.output));
    else if (options.codecSafe)
        report.decoded = checkThroughCodecs (audioFile.getFile(), codecChecksFor (options, report.channels, report.notChecked), job.output);

    // Another round renders its trials into the same memory again.
    if (s.kept.has_value())
        s.keptMemory = std::move (s.kept->audio);
    s.kept.reset();

    if (plot.has_value())
    {
        plot->setLoudness (inputLoudness.shortTermEvery100ms(), outputLoudness.shortTermEvery100ms());
        if (const auto worst = std::max_element (report.decoded.begin(), report.decoded.end(),
                                                 [] (const Decoded& a, const Decoded& b) { return a.truePeak < b.truePeak; });
            worst != report.decoded.end())
            plot->setTruePeaks (report.out.truePeak, worst->truePeak, worst->codec + " " + juce::String (worst->kbps) + " kbps");
        writePlot (*plot, report, plotFile->getFile(), job.plot);
    }

    return report;
}

void Track::keep()
{
    auto& s = *state;
    auto& written = *s.written;
    Interrupt::check (job.output);

    if (! written.audio.overwriteTargetFileWithTemporary())
        refuse (Failure::output, "cannot write " + job.output.getFullPathName());

    if (written.plot.has_value() && ! written.plot->overwriteTargetFileWithTemporary())
        refuse (Failure::output, "cannot write the plot " + job.plot.getFullPathName());

    s.written.reset();
    s.keptMemory = {};
}

void Track::discard()
{
    state->written.reset();
}

const LoudnessMeter& Track::inputLoudness() const { return *state->inputLoudness; }
const LoudnessMeter& Track::outputLoudness() const { return *state->outputLoudness; }

FileReport renderFile (const Options& options, const Job& job, const std::function<void (double)>& progress)
{
    Track track (options, job, progress);
    const auto inputLufs = options.targetLufs.has_value() ? std::optional (track.measureInput().result().integrated) : std::nullopt;
    const auto name = job.input.getFileName();
    const auto unwritten = "; " + job.output.getFullPathName() + " was not written";
    CodecRounds rounds (options, name, unwritten);
    Trials trials;

    for (;;)
    {
        const auto found = findGains (rounds.held, [&] (Gains gains, bool truePeak) { return track.trial (gains, truePeak).result(); },
                                      name, unwritten, inputLufs, &trials);
        const auto report = track.write (found);

        if (rounds.holds (report))
        {
            track.keep();
            return rounds.total (report);
        }

        track.discard();
    }
}

void render (const Options& options)
{
    const Job job { options.inputs[0], options.output, options.plot };
    std::optional<ProgressBar> bar (std::in_place, ! options.quiet && isatty (2));
    const auto report = renderFile (options, job, [&] (double fraction) { bar->update (fraction); });
    bar.reset();

    if (! options.quiet)
        Report::print (report);

    if (options.json != juce::File())
        Report::writeJson (options.json, { report }, EarlierReport::settingsOf (options));
}
