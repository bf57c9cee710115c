#include "Render.h"

#include "Failure.h"
#include "Hosting.h"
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
}

void render (const Options& options)
{
    const auto& in = options.input;
    const auto& out = options.output;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    if (! in.existsAsFile())
        refuse (Failure::input, "cannot read " + in.getFullPathName() + (in.isDirectory() ? ": it is a folder" : ": no such file"));

    if (formats.findFormatForFileExtension (in.getFileExtension()) == nullptr)
        refuse (Failure::input, "cannot read " + in.getFullPathName() + ": unsupported format '"
                + in.getFileExtension() + "' (use .wav, .aiff or .flac)");

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (in));

    if (reader == nullptr)
        refuse (Failure::input, "cannot read " + in.getFullPathName() + ": not a readable WAV, AIFF or FLAC file");

    if (sameFile (in, out))
        refuse (Failure::output, "refusing to write " + out.getFullPathName() + ": it is the input file");

    if (options.plot != juce::File() && (sameFile (in, options.plot) || sameFile (out, options.plot)))
        refuse (Failure::output, "refusing to write the plot to " + options.plot.getFullPathName() + ": it is the input or output file");

    if (options.plot != juce::File() && ! options.plot.hasFileExtension ("png"))
        refuse (Failure::output, "cannot write the plot " + options.plot.getFullPathName() + ": it must be a .png file");

    for (const auto& file : { out, options.plot })
        if (file != juce::File() && ! file.getParentDirectory().isDirectory())
            refuse (Failure::output, "cannot write " + file.getFullPathName() + ": no such folder");

    const auto rate = reader->sampleRate;
    const auto channels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    const auto target = chooseOutputFormat (formats, options, (int) reader->bitsPerSample);

    Hosting hosting;
    auto plugin = hosting.load (options.plugins.isEmpty() ? juce::String() : options.plugins[0], rate, options.block);
    auto& instance = *plugin.instance;

    if (! Hosting::setChannels (instance, channels))
        refuse (Failure::plugin, plugin.label + " refuses " + juce::String (channels) + (channels == 1 ? " channel" : " channels")
                + (channels > 2 ? ": give it a mono or stereo file" : ""));

    if (plugin.isBrimstack)
        Hosting::setBrimstackGains (instance, options.inputDb, options.outputDb);
    else if (options.gainsGiven)
        refuse (Failure::usage, "--input-gain and --output-gain set Brimstack's gains; " + plugin.label + " is not Brimstack");

    std::optional<StageOneWatch> stageOne;
    if (plugin.isBrimstack)
        stageOne.emplace (rate, options.block, channels, options.inputDb, options.outputDb);

    std::optional<Plot> plot;
    if (options.plot != juce::File())
        plot.emplace (options.plotWidth, options.plotHeight, length);

    // Everything goes to hidden names beside the targets and is renamed only once complete.
    juce::TemporaryFile audioFile (out, juce::TemporaryFile::useHiddenFile);
    std::optional<juce::TemporaryFile> plotFile;
    if (plot.has_value())
        plotFile.emplace (options.plot, juce::TemporaryFile::useHiddenFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;

    if (auto stream = std::make_unique<juce::FileOutputStream> (audioFile.getFile()); stream->openedOk())
        writer.reset (target.format->createWriterFor (stream.release(), rate, (unsigned int) channels, target.bits,
                                                     reader->metadataValues, 0));

    if (writer == nullptr)
        refuse (Failure::output, "cannot write " + out.getFullPathName() + " as " + target.format->getFormatName()
                + ", " + juce::String (target.bits) + " bit, " + juce::String (channels) + " channel(s)");

    const auto block = options.block;
    const auto busChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> dry (channels, block), wet (busChannels, block);
    juce::MidiBuffer midi;

    instance.setNonRealtime (true);
    instance.prepareToPlay (rate, block);

    const auto ceiling = juce::Decibels::decibelsToGain (options.outputDb);
    float inputPeak = 0.0f, outputPeak = 0.0f, largestReduction = 0.0f;
    double reductionSum = 0.0, pluginSeconds = 0.0;
    juce::int64 above = 0;
    ProgressBar progress (! options.quiet && isatty (2) && length > (juce::int64) (rate * 5.0));

    for (juce::int64 position = 0; position < length; position += block)
    {
        const auto n = (int) juce::jmin ((juce::int64) block, length - position);

        if (! reader->read (&dry, 0, n, position, true, true))
            refuse (Failure::input, "cannot read " + in.getFullPathName() + " past sample " + juce::String (position));

        wet.clear();
        for (int c = 0; c < channels; ++c)
            wet.copyFrom (c, 0, dry, c, 0, n);

        juce::AudioBuffer<float> slice (wet.getArrayOfWritePointers(), busChannels, 0, n);
        const auto start = juce::Time::getHighResolutionTicks();
        instance.processBlock (slice, midi);
        pluginSeconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);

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
                above += std::abs (y) > ceiling ? 1 : 0;
            }

            inputPeak = juce::jmax (inputPeak, -inLow, inHigh);
            outputPeak = juce::jmax (outputPeak, -outLow, outHigh);

            std::optional<float> reduction;
            if (stageOne.has_value())
            {
                reduction = stageOne->next (dry, i);
                largestReduction = juce::jmax (largestReduction, *reduction);
                reductionSum += *reduction;
            }

            if (plot.has_value())
                plot->add (position + i, inLow, inHigh, outLow, outHigh, reduction);
        }

        if (! writer->writeFromAudioSampleBuffer (juce::AudioBuffer<float> (wet.getArrayOfWritePointers(), channels, 0, n), 0, n))
            refuse (Failure::output, "cannot write " + out.getFullPathName() + ": the disk refused the data");

        progress.update (position + n, length);
    }

    instance.releaseResources();

    const auto seconds = (double) length / rate;
    writer.reset();

    if (plot.has_value())
    {
        const auto image = plot->draw (plugin.label + ": " + in.getFileName() + " -> " + out.getFileName(), seconds);
        juce::FileOutputStream stream (plotFile->getFile());

        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
            refuse (Failure::output, "cannot write the plot " + options.plot.getFullPathName());
    }

    if (! audioFile.overwriteTargetFileWithTemporary())
        refuse (Failure::output, "cannot write " + out.getFullPathName());

    if (plot.has_value() && ! plotFile->overwriteTargetFileWithTemporary())
        refuse (Failure::output, "cannot write the plot " + options.plot.getFullPathName());

    const auto bitsText = juce::String (target.bits) + (target.bits == 32 ? "-bit float" : "-bit");
    const auto reductionText = stageOne.has_value()
        ? "largest " + juce::String (largestReduction, 2) + " dB, mean "
              + juce::String (length > 0 ? reductionSum / (double) length : 0.0, 2) + " dB"
        : juce::String ("n/a (not Brimstack)");

    std::cout << plugin.label << ": " << in.getFileName() << " -> " << out.getFullPathName() << "\n"
              << "  duration                " << juce::String (seconds, 3) << " s (" << length << " samples, "
              << rate << " Hz, " << channels << " ch, " << bitsText << ")\n"
              << "  input peak              " << decibels (inputPeak, "dBFS") << "\n"
              << "  output peak             " << decibels (outputPeak, "dBFS") << "\n"
              << "  stage-one reduction     " << reductionText << "\n"
              << "  samples above " << (juce::String (options.outputDb, 2) + " dB").paddedRight (' ', 10) << above << "\n"
              << "  real-time factor        " << (pluginSeconds > 0.0 ? juce::String (seconds / pluginSeconds, 1) + "x" : juce::String ("n/a"))
              << " (time inside the plug-in)\n";

    if (plot.has_value())
        std::cout << "  plot                    " << options.plot.getFullPathName() << "\n";
}
