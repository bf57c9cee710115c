/*
 * Measures audio as it arrives, handing the loudness to libebur128 and the true peak to
 * TruePeakMeter. Frames must be added in order, since the filters and the short-term window run on
 * from one call to the next. When everything is measured, the audio is cut at 100 ms marks to
 * collect the short-term curve and its maximum. The result is read from the same state without
 * changing it.
 */
#include "Loudness.h"

#include <cmath>
#include <stdexcept>

namespace
{
    // The library's range mode includes the short-term loudness that add() reads. The true peak is
    // not asked of it, so both search measures need the same mode.
    int modeFor (LoudnessMeter::Measure measure)
    {
        switch (measure)
        {
            case LoudnessMeter::Measure::everything:             return EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK;
            case LoudnessMeter::Measure::integratedAndTruePeak:
            case LoudnessMeter::Measure::integrated:             break;
        }

        return EBUR128_MODE_I;
    }
}

// At 48000 Hz a step is 4800 frames; at 11025 Hz, 1102.5 rounds to 1103. It is at least 1, so that
// a step can always end.
LoudnessMeter::LoudnessMeter (int numChannels, double rate, Measure what)
    : state (ebur128_init ((unsigned int) numChannels, (unsigned long) rate, modeFor (what))),
      channels (numChannels),
      measure (what),
      full (what == Measure::everything),
      framesPer100ms (juce::jmax ((juce::int64) 1, (juce::int64) std::llround (rate / 10.0))),
      framesToNextStep (framesPer100ms)
{
    if (what != Measure::integrated)
        truePeak.emplace (numChannels);

    // The library returns null where it cannot make a state; the other methods use the state
    // unchecked, so no meter may exist without one.
    if (state == nullptr)
        throw std::runtime_error ("the loudness meter cannot measure " + std::to_string (numChannels) + " channels at "
                                  + std::to_string (rate) + " Hz");
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& audio, int numFrames)
{
    if (truePeak.has_value())
        truePeak->add (audio, numFrames);

    // In steps that end on the 100 ms marks, where the short-term loudness is read.
    for (int done = 0; done < numFrames;)
    {
        // With steps of 4800 frames and blocks of 512, nine blocks leave 192 to go, so the tenth
        // is split into 192 and 320.
        const auto n = full ? (int) juce::jmin ((juce::int64) (numFrames - done), framesToNextStep) : numFrames - done;
        interleaved.resize ((size_t) (n * channels));

        for (int c = 0; c < channels; ++c)
        {
            const auto* source = audio.getReadPointer (c, done);
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * channels + c)] = source[i];
        }

        ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) n);
        done += n;
        framesSeen += n;

        if (full && (framesToNextStep -= n) == 0)
        {
            framesToNextStep = framesPer100ms;
            // Stays at -inf where the library gives no value.
            double loudness = -HUGE_VAL;
            ebur128_loudness_shortterm (state.get(), &loudness);
            shortTerm.push_back ((float) loudness);

            // The first 3 s do not fill the window yet.
            if (framesSeen >= 30 * framesPer100ms)
                maxShortTerm = juce::jmax (maxShortTerm, loudness);
        }
    }
}

Loudness LoudnessMeter::result() const
{
    Loudness result { -HUGE_VAL, 0.0, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL };
    ebur128_loudness_global (state.get(), &result.integrated);

    // This return must come before the true peak is read below, as this measure has no
    // TruePeakMeter.
    if (measure == Measure::integrated)
        return result;

    if (full)
    {
        ebur128_loudness_range (state.get(), &result.range);
        result.maxShortTerm = maxShortTerm;

        // A file shorter than the window has one short-term value: its whole length.
        if (framesSeen < 30 * framesPer100ms)
            ebur128_loudness_shortterm (state.get(), &result.maxShortTerm);

        double samplePeak = 0.0;
        // The library keeps a linear peak per channel; the loudest counts, and a peak of 0 becomes
        // -inf.
        for (int c = 0; c < channels; ++c)
        {
            double peak = 0.0;
            ebur128_sample_peak (state.get(), (unsigned int) c, &peak);
            samplePeak = juce::jmax (samplePeak, peak);
        }
        result.samplePeak = juce::Decibels::gainToDecibels (samplePeak, -HUGE_VAL);
    }

    result.truePeak = juce::Decibels::gainToDecibels (truePeak->peak(), -HUGE_VAL);
    return result;
}

// Not a mean of the meters' results: the library gates all their blocks together, so long files
// weigh more and quiet passages drop out against the whole. The meters keep their states.
double LoudnessMeter::integratedOf (const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<ebur128_state*> states;
    for (const auto* meter : meters)
        states.push_back (meter->state.get());

    double loudness = -HUGE_VAL;
    ebur128_loudness_global_multiple (states.data(), states.size(), &loudness);
    return loudness;
}
