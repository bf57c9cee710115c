#pragma once

#include "input/AudioInput.h"

#include <functional>

// The input brought to the delivery rate before the limiter sees it, so that the limiter runs
// and the true peak is measured where the file will be played: libsoxr at its very high quality
// setting, written once as a 32-bit float WAV that every pass then reads. The output has the
// input's length at the new rate, frame 0 on frame 0 (libsoxr takes out its own delay).
namespace RateConversion
{
    // Converts `input` to `rate` into `file` and returns it opened, its `bits` those of the
    // original (which the output keeps by default). Calls `progress` with the fraction done after
    // every block; what it throws stops the conversion. Throws Failure (input, output).
    AudioInput convert (AudioInput& input, const juce::File& source, double rate, const juce::File& file,
                        const std::function<void (double)>& progress);
}
