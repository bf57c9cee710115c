#pragma once

#include "PluginProcessor.h"

#include <cmath>
#include <cstdlib>

// Beyond the sanitizers' own checks, a parameter left non-finite or outside its range is a
// finding: the fuzzer stops on it.
inline void abortUnlessKnobsInRange (BrimstackAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = static_cast<juce::RangedAudioParameter*> (parameter);
        const auto value = processor.parameterState.getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();

        if (! std::isfinite (value) || value < range.start || value > range.end)
            std::abort();
    }
}
