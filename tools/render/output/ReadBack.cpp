#include "output/ReadBack.h"

#include "Failure.h"
#include "cli/Interrupt.h"
#include "input/AudioInput.h"
#include "meters/Loudness.h"
#include "meters/TruePeakMeter.h"

Decoded readBack (const juce::File& encoded, const juce::String& codec, int kbps, const juce::File& output)
{
    auto input = AudioInput::open (encoded);
    LoudnessMeter meter (input.channels, input.rate, LoudnessMeter::Measure::everything);
    juce::AudioBuffer<float> stretch (input.channels, TruePeakMeter::longStretch);

    for (juce::int64 position = 0; position < input.length; position += stretch.getNumSamples())
    {
        Interrupt::check (output);
        const auto n = (int) juce::jmin ((juce::int64) stretch.getNumSamples(), input.length - position);

        if (! input.read (stretch, n, position))
            refuse (Failure::output, "cannot read back " + output.getFullPathName() + " as written, past sample " + juce::String (position));

        meter.add (stretch, n);
    }

    const auto measured = meter.result();
    Decoded decoded;
    decoded.codec = codec;
    decoded.kbps = kbps;
    decoded.truePeak = measured.truePeak;
    decoded.integrated = measured.integrated;
    return decoded;
}
