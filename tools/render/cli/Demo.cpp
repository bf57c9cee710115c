/*
 * Synthesises a drum loop with a late chord, one sample at a time, and saves it as an audio file.
 * Every voice is worked out from the time in seconds, so the pattern keeps its tempo at any rate,
 * and one gain at the end sets the peak. Writing settles the format and the folder first, then
 * goes through a temporary file that replaces the target as the last step.
 */
#include "cli/Demo.h"

#include "Failure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <random>

juce::AudioBuffer<float> Demo::signal (double rate, double seconds, float peak)
{
    const auto length = (int) std::lround (rate * seconds);
    const auto beat = 0.5;
    const auto pi = juce::MathConstants<double>::pi;
    juce::AudioBuffer<float> buffer (2, length);
    // The fixed seed repeats the same noise on each call.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    float previousNoise = 0.0f;
    // Summed sample by sample because the kick's frequency keeps falling: multiplying the time by
    // a moving frequency would give another pitch.
    double kickPhase = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const auto t = (double) i / rate;
        const auto sinceBeat = std::fmod (t, beat);
        const auto sinceEighth = std::fmod (t, beat * 0.5);
        // 1.7 s is 3.4 beats in, which gives 3: the fourth beat of the bar, where the snare
        // sounds.
        const auto beatInBar = (int) (t / beat) % 4;

        // Kick: a sine falling from 150 to 50 Hz under a fast decay, on every beat.
        kickPhase = sinceBeat < 1.0 / rate ? 0.0 : kickPhase + 2.0 * pi * (50.0 + 100.0 * std::exp (-sinceBeat / 0.03)) / rate;
        const auto kick = 0.9 * std::sin (kickPhase) * std::exp (-sinceBeat / 0.12);

        // Snare on beats two and four, hats on every eighth: noise bursts, the hats' brightened
        // by differencing.
        const auto white = noise (rng);
        const auto snare = (beatInBar % 2 == 1) ? (0.5 * white + 0.3 * std::sin (2.0 * pi * 190.0 * sinceBeat)) * std::exp (-sinceBeat / 0.07) : 0.0;
        const auto hat = 0.25 * (white - previousNoise) * std::exp (-sinceEighth / 0.015);
        previousNoise = white;

        // The chord: A2, C4, E4, A4, each a few sawtooth-like harmonics.
        auto chord = 0.0;
        if (t >= seconds * 0.5)
            for (const auto f : { 110.0, 261.63, 329.63, 440.0 })
                for (int h = 1; h <= 4; ++h)
                    chord += 0.22 * std::sin (2.0 * pi * f * h * t) / h;

        buffer.setSample (0, i, (float) (kick + 0.8 * snare + hat + chord));
        buffer.setSample (1, i, (float) (kick + snare + 0.6 * hat + chord * 0.9));
    }

    // The loudest sample of both channels sets one gain, which keeps their balance: a magnitude of
    // 1.8 and a peak of 0.9 halve everything.
    buffer.applyGain (peak / buffer.getMagnitude (0, length));
    return buffer;
}

void Demo::write (const juce::File& file)
{
    constexpr double rate = 48000.0;
    const auto audio = signal (rate, 6.0, juce::Decibels::decibelsToGain (-1.0f));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
        throw Failure { Failure::output, "cannot write " + file.getFullPathName() + ": unsupported format '"
                                         + file.getFileExtension() + "' (use .wav, .aiff or .flac)" };

    if (! file.getParentDirectory().createDirectory())
        throw Failure { Failure::output, "cannot write " + file.getFullPathName() + ": cannot create its folder" };

    // Its destructor deletes the temporary file when a throw below leaves the function, so an
    // existing target stays as it was.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        // The scope ends the writer, which completes the file, before the rename.
        std::unique_ptr<juce::AudioFormatWriter> writer;

        if (auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile()); stream->openedOk())
            writer.reset (format->createWriterFor (stream.release(), rate, 2, 24, {}, 0));

        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            throw Failure { Failure::output, "cannot write " + file.getFullPathName() };
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { Failure::output, "cannot write " + file.getFullPathName() };
}
