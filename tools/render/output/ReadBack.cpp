/*
 * Decodes an encoded file from start to end into a loudness meter and returns the true peak and
 * integrated loudness it measured, labelled with the codec and bit rate the caller names.
 */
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
    const auto read = input.readEach (TruePeakMeter::longStretch, [&] (const juce::AudioBuffer<float>& stretch, int n)
    {
        Interrupt::check (output);
        meter.add (stretch, n);
    });

    // Fewer frames than the file announced means decoding stopped part way; figures from that part
    // alone would not describe the delivery.
    if (read < input.length)
        refuse (Failure::output, "cannot read back " + output.getFullPathName() + " as written, past sample " + juce::String (read));

    const auto measured = meter.result();
    Decoded decoded;
    decoded.codec = codec;
    decoded.kbps = kbps;
    decoded.truePeak = measured.truePeak;
    decoded.integrated = measured.integrated;
    return decoded;
}
