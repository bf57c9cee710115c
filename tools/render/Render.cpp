#include "Render.h"

#include "AudioInput.h"
#include "Failure.h"
#include "Hosting.h"
#include "Interrupt.h"
#include "Plot.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <iostream>
#include <optional>

namespace
{
    [[noreturn]] void refuse (Failure::Code code, const juce::String& message)
    {
        throw Failure { code, message };
    }

    bool sameFile (const juce::File& a, const juce::File& b)
    {
        struct stat sa {}, sb {};

        if (stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
            return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;

        return a == b;
    }

    juce::String decibels (float linear, const char* unit)
    {
        if (linear <= 0.0f)
            return juce::String ("-inf ") + unit;

        const auto db = 20.0f * std::log10 (linear);
        return juce::String (std::abs (db) < 0.005f ? 0.0f : db, 2) + " " + unit;
    }

    // Stage one's reduction is not visible through a hosted bundle, so a Brimstack in this
    // process runs on the same signal, one sample at a time, and its meter gains are read after
    // every sample: the deeper of mid and side, in decibels.
    class StageOneWatch
    {
    public:
        StageOneWatch (double rate, int block, int channels, float inputDb, float outputDb)
            : scratch (channels, 1)
        {
            const auto set = [this] (const char* id, float db)
            {
                auto* p = processor.parameterState.getParameter (id);
                p->setValueNotifyingHost (p->convertTo0to1 (db));
            };
            set ("inputGain", inputDb);
            set ("outputGain", outputDb);
            processor.setRateAndBufferSizeDetails (rate, block);
            processor.prepareToPlay (rate, block);
        }

        float next (const juce::AudioBuffer<float>& input, int index)
        {
            for (int c = 0; c < scratch.getNumChannels(); ++c)
                scratch.setSample (c, 0, input.getSample (c, index));

            processor.processBlock (scratch, midi);
            const auto deeper = juce::jmin (processor.stage1Gains[0].load(), processor.stage1Gains[1].load());
            return -20.0f * std::log10 (deeper);
        }

    private:
        BrimstackAudioProcessor processor;
        juce::AudioBuffer<float> scratch;
        juce::MidiBuffer midi;
    };

    class ProgressBar
    {
    public:
        explicit ProgressBar (bool show) : visible (show) {}

        ~ProgressBar()
        {
            if (visible && shown >= 0)
                std::cerr << "\r" << std::string (60, ' ') << "\r" << std::flush;
        }

        void update (juce::int64 done, juce::int64 total)
        {
            const auto percent = (int) (done * 100 / juce::jmax ((juce::int64) 1, total));

            if (! visible || percent == shown)
                return;

            shown = percent;
            const auto filled = percent * 40 / 100;
            std::cerr << "\rrendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), '.')
                      << "] " << percent << "%" << std::flush;
        }

    private:
        bool visible;
        int shown = -1;
    };

    struct OutputFormat
    {
        juce::AudioFormat* format;
        int bits;
    };

    OutputFormat chooseOutputFormat (juce::AudioFormatManager& formats, const Options& options, int inputBits)
    {
        const auto& out = options.output;
        auto* format = formats.findFormatForFileExtension (out.getFileExtension());

        if (format == nullptr)
            refuse (Failure::output, "cannot write " + out.getFullPathName() + ": unsupported format '"
                    + out.getFileExtension() + "' (use .wav, .aiff or .flac)");

        const auto possible = format->getPossibleBitDepths();

        if (options.bits != 0)
        {
            if (! possible.contains (options.bits))
                refuse (Failure::usage, "--bits " + juce::String (options.bits) + (options.bits == 32 ? "f" : "")
                        + " is not possible in " + format->getFormatName());

            return { format, options.bits };
        }

        // The input's depth where the format holds it, else the deepest it holds.
        return { format, possible.contains (inputBits) ? inputBits : possible.getLast() };
    }

    // Everything that can be said about the outputs before any audio is read.
    void checkOutputs (const Options& options)
    {
        const auto& in = options.input;
        const auto& out = options.output;

        if (sameFile (in, out))
            refuse (Failure::output, "refusing to write " + out.getFullPathName() + ": it is the input file");

        if (options.plot != juce::File() && (sameFile (in, options.plot) || sameFile (out, options.plot)))
            refuse (Failure::output, "refusing to write the plot to " + options.plot.getFullPathName() + ": it is the input or output file");

        if (options.plot != juce::File() && ! options.plot.hasFileExtension ("png"))
            refuse (Failure::output, "cannot write the plot " + options.plot.getFullPathName() + ": it must be a .png file");

        for (const auto& file : { out, options.plot })
            if (file != juce::File() && ! file.getParentDirectory().isDirectory())
                refuse (Failure::output, "cannot write " + file.getFullPathName() + ": no such folder");
    }

    // The plug-in, loaded for the file's rate and channels, with Brimstack's gains set.
    Hosting::Plugin host (Hosting& hosting, const Options& options, const AudioInput& input)
    {
        auto plugin = hosting.load (options.plugins.isEmpty() ? juce::String() : options.plugins[0], input.rate, options.block);
        const auto channels = input.channels;

        if (! Hosting::setChannels (*plugin.instance, channels))
            refuse (Failure::plugin, plugin.label + " refuses " + juce::String (channels) + (channels == 1 ? " channel" : " channels")
                    + (channels > 2 ? ": give it a mono or stereo file" : ""));

        if (plugin.isBrimstack)
            Hosting::setBrimstackGains (*plugin.instance, options.inputDb, options.outputDb);
        else if (options.gainsGiven)
            refuse (Failure::usage, "--input-gain and --output-gain set Brimstack's gains; " + plugin.label + " is not Brimstack");

        return plugin;
    }

    std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& file, const OutputFormat& target,
                                                           const AudioInput& input, const juce::File& output)
    {
        std::unique_ptr<juce::AudioFormatWriter> writer;

        if (auto stream = std::make_unique<juce::FileOutputStream> (file); stream->openedOk())
            writer.reset (target.format->createWriterFor (stream.release(), input.rate, (unsigned int) input.channels, target.bits,
                                                         input.reader->metadataValues, 0));

        if (writer == nullptr)
            refuse (Failure::output, "cannot write " + output.getFullPathName() + " as " + target.format->getFormatName()
                    + ", " + juce::String (target.bits) + " bit, " + juce::String (input.channels) + " channel(s)");

        return writer;
    }

    struct Figures
    {
        float inputPeak = 0.0f, outputPeak = 0.0f, largestReduction = 0.0f;
        double reductionSum = 0.0, pluginSeconds = 0.0;
        juce::int64 above = 0;
    };

    // Every frame the file holds, once, through the plug-in and into the writer, block by block.
    Figures process (const Options& options, AudioInput& input, Hosting::Plugin& plugin,
                     juce::AudioFormatWriter& writer, std::optional<Plot>& plot)
    {
        auto& instance = *plugin.instance;
        const auto channels = input.channels;
        const auto length = input.length;
        const auto block = options.block;
        const auto busChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        juce::AudioBuffer<float> dry (channels, block), wet (busChannels, block);
        juce::MidiBuffer midi;

        std::optional<StageOneWatch> stageOne;
        if (plugin.isBrimstack)
            stageOne.emplace (input.rate, block, channels, options.inputDb, options.outputDb);

        instance.setNonRealtime (true);
        instance.prepareToPlay (input.rate, block);

        const auto ceiling = juce::Decibels::decibelsToGain (options.outputDb);
        Figures figures;
        ProgressBar progress (! options.quiet && isatty (2) && length > (juce::int64) (input.rate * 5.0));

        for (juce::int64 position = 0; position < length; position += block)
        {
            Interrupt::check (options.output);
            const auto n = (int) juce::jmin ((juce::int64) block, length - position);

            if (! input.reader->read (&dry, 0, n, position, true, true))
                refuse (Failure::input, "cannot read " + options.input.getFullPathName() + " past sample " + juce::String (position));

            wet.clear();
            for (int c = 0; c < channels; ++c)
                wet.copyFrom (c, 0, dry, c, 0, n);

            juce::AudioBuffer<float> slice (wet.getArrayOfWritePointers(), busChannels, 0, n);
            const auto start = juce::Time::getHighResolutionTicks();
            instance.processBlock (slice, midi);
            figures.pluginSeconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);

            for (int i = 0; i < n; ++i)
            {
                float inLow = 0, inHigh = 0, outLow = 0, outHigh = 0;

                for (int c = 0; c < channels; ++c)
                {
                    const auto x = dry.getSample (c, i), y = wet.getSample (c, i);
                    inLow = juce::jmin (inLow, x);
                    inHigh = juce::jmax (inHigh, x);
                    outLow = juce::jmin (outLow, y);
                    outHigh = juce::jmax (outHigh, y);
                    figures.above += std::abs (y) > ceiling ? 1 : 0;
                }

                figures.inputPeak = juce::jmax (figures.inputPeak, -inLow, inHigh);
                figures.outputPeak = juce::jmax (figures.outputPeak, -outLow, outHigh);

                std::optional<float> reduction;
                if (stageOne.has_value())
                {
                    reduction = stageOne->next (dry, i);
                    figures.largestReduction = juce::jmax (figures.largestReduction, *reduction);
                    figures.reductionSum += *reduction;
                }

                if (plot.has_value())
                    plot->add (position + i, inLow, inHigh, outLow, outHigh, reduction);
            }

            if (! writer.writeFromAudioSampleBuffer (juce::AudioBuffer<float> (wet.getArrayOfWritePointers(), channels, 0, n), 0, n))
                refuse (Failure::output, "cannot write " + options.output.getFullPathName() + ": the disk refused the data");

            progress.update (position + n, length);
        }

        instance.releaseResources();
        return figures;
    }

    void printReport (const Options& options, const AudioInput& input, const juce::String& label, int bits,
                      bool isBrimstack, const Figures& figures)
    {
        const auto seconds = (double) input.length / input.rate;
        const auto bitsText = juce::String (bits) + (bits == 32 ? "-bit float" : "-bit");
        const auto reductionText = isBrimstack
            ? "largest " + juce::String (figures.largestReduction, 2) + " dB, mean "
                  + juce::String (input.length > 0 ? figures.reductionSum / (double) input.length : 0.0, 2) + " dB"
            : juce::String ("n/a (not Brimstack)");

        std::cout << label << ": " << options.input.getFileName() << " -> " << options.output.getFullPathName() << "\n"
                  << "  duration                " << juce::String (seconds, 3) << " s (" << input.length << " samples, "
                  << input.rate << " Hz, " << input.channels << " ch, " << bitsText << ")\n"
                  << "  input peak              " << decibels (figures.inputPeak, "dBFS") << "\n"
                  << "  output peak             " << decibels (figures.outputPeak, "dBFS") << "\n"
                  << "  stage-one reduction     " << reductionText << "\n"
                  << "  samples above " << (juce::String (options.outputDb, 2) + " dB").paddedRight (' ', 10) << figures.above << "\n"
                  << "  real-time factor        "
                  << (figures.pluginSeconds > 0.0 ? juce::String (seconds / figures.pluginSeconds, 1) + "x" : juce::String ("n/a"))
                  << " (time inside the plug-in)\n";

        if (options.plot != juce::File())
            std::cout << "  plot                    " << options.plot.getFullPathName() << "\n";
    }
}

void render (const Options& options)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto input = AudioInput::open (formats, options.input);
    checkOutputs (options);
    const auto target = chooseOutputFormat (formats, options, input.bits);

    Hosting hosting;
    auto plugin = host (hosting, options, input);

    std::optional<Plot> plot;
    if (options.plot != juce::File())
        plot.emplace (options.plotWidth, options.plotHeight, input.length);

    // Everything goes to hidden names beside the targets and is renamed only once complete; an
    // early exit (an error, Ctrl-C) deletes them on the way out.
    juce::TemporaryFile audioFile (options.output, juce::TemporaryFile::useHiddenFile);
    std::optional<juce::TemporaryFile> plotFile;
    if (plot.has_value())
        plotFile.emplace (options.plot, juce::TemporaryFile::useHiddenFile);

    auto writer = createWriter (audioFile.getFile(), target, input, options.output);
    const auto figures = process (options, input, plugin, *writer, plot);
    writer.reset();

    if (plot.has_value())
    {
        const auto image = plot->draw (plugin.label + ": " + options.input.getFileName() + " -> " + options.output.getFileName(),
                                       (double) input.length / input.rate);
        juce::FileOutputStream stream (plotFile->getFile());

        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
            refuse (Failure::output, "cannot write the plot " + options.plot.getFullPathName());
    }

    Interrupt::check (options.output);

    if (! audioFile.overwriteTargetFileWithTemporary())
        refuse (Failure::output, "cannot write " + options.output.getFullPathName());

    if (plot.has_value() && ! plotFile->overwriteTargetFileWithTemporary())
        refuse (Failure::output, "cannot write the plot " + options.plot.getFullPathName());

    printReport (options, input, plugin.label, target.bits, plugin.isBrimstack, figures);
}
