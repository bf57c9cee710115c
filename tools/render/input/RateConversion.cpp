#include "input/RateConversion.h"

#include "Failure.h"

#include <soxr.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
    // libsoxr keeps its FFT tables for the whole process and guards them only when built with
    // OpenMP, which the carried copy is not (it would bring libgomp along): a batch's files
    // convert one libsoxr call at a time.
    std::mutex soxrCalls;

    struct Delete
    {
        void operator() (soxr* resampler) const noexcept
        {
            const std::lock_guard lock (soxrCalls);
            soxr_delete (resampler);
        }
    };

    std::unique_ptr<soxr, Delete> create (double from, double to, int channels, soxr_error_t& error,
                                          const soxr_io_spec_t& io, const soxr_quality_spec_t& quality)
    {
        const std::lock_guard lock (soxrCalls);
        return std::unique_ptr<soxr, Delete> (soxr_create (from, to, (unsigned) channels, &error, &io, &quality, nullptr));
    }
}

AudioInput RateConversion::convert (AudioInput& input, const juce::File& source, double rate, const juce::File& file,
                                    const std::function<void (double)>& progress)
{
    const auto channels = input.channels;
    const auto length = input.length;
    const auto wanted = (juce::int64) std::llround ((double) length * rate / input.rate);

    // Floats in and out, interleaved. (The carried libsoxr has no SIMD engines, so that every
    // machine computes the same bits.)
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    const auto resampler = create (input.rate, rate, channels, error, io, quality);

    if (error != nullptr)
        throw Failure { Failure::input, "cannot convert " + source.getFullPathName() + " to " + juce::String (rate, 0) + " Hz: " + error };

    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (auto stream = std::make_unique<juce::FileOutputStream> (file); stream->openedOk())
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.release(), rate, (unsigned) channels, 32, {}, 0));

    if (writer == nullptr)
        throw Failure { Failure::output, "cannot write the converted input beside " + file.getParentDirectory().getFullPathName() };

    constexpr int block = 8192;
    juce::AudioBuffer<float> in (channels, block);
    std::vector<float> interleavedIn ((size_t) (block * channels));
    const auto outCapacity = (size_t) std::ceil (block * rate / input.rate) + 64;
    std::vector<float> interleavedOut (outCapacity * (size_t) channels);
    juce::AudioBuffer<float> out (channels, (int) outCapacity);
    juce::int64 written = 0;

    // Hands over `frames` frames (none, with nullptr: the end, which drains what libsoxr still
    // holds) and writes what comes out, up to the converted length.
    const auto feed = [&] (const float* samples, size_t frames)
    {
        for (;;)
        {
            size_t used = 0, made = 0;
            {
                const std::lock_guard lock (soxrCalls);
                error = soxr_process (resampler.get(), samples, frames, &used, interleavedOut.data(), outCapacity, &made);
            }

            if (error != nullptr)
                throw Failure { Failure::input, "cannot convert " + source.getFullPathName() + ": " + error };

            const auto keep = (int) juce::jmin ((juce::int64) made, wanted - written);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < keep; ++i)
                    out.setSample (c, i, interleavedOut[(size_t) (i * channels + c)]);

            if (keep > 0 && ! writer->writeFromAudioSampleBuffer (out, 0, keep))
                throw Failure { Failure::output, "cannot write the converted input: the disk refused the data" };

            written += keep;

            if (samples == nullptr)
            {
                if (made == 0 || written == wanted)
                    return;

                continue;
            }

            samples += used * (size_t) channels;
            frames -= used;

            // All taken, and the output had room to spare: nothing more is waiting.
            if (frames == 0 && made < outCapacity)
                return;
        }
    };

    for (juce::int64 position = 0; position < length; position += block)
    {
        const auto n = (int) juce::jmin ((juce::int64) block, length - position);

        if (! input.read (in, n, position))
            throw Failure { Failure::input, "cannot read " + source.getFullPathName() + " past sample " + juce::String (position) };

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                interleavedIn[(size_t) (i * channels + c)] = in.getSample (c, i);

        feed (interleavedIn.data(), (size_t) n);
        progress ((double) (position + n) / (double) juce::jmax ((juce::int64) 1, length));
    }

    feed (nullptr, 0);

    // The converted length, whatever libsoxr's last block held.
    out.clear();
    for (; written < wanted; written += juce::jmin ((juce::int64) out.getNumSamples(), wanted - written))
        if (! writer->writeFromAudioSampleBuffer (out, 0, (int) juce::jmin ((juce::int64) out.getNumSamples(), wanted - written)))
            throw Failure { Failure::output, "cannot write the converted input: the disk refused the data" };

    writer.reset();

    // It is still the same recording: what the file says of itself goes on with it.
    auto converted = AudioInput::open (file);
    converted.bits = input.bits;
    converted.metadata = input.metadata;
    return converted;
}
