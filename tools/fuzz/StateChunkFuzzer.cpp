// Feeds arbitrary bytes to setStateInformation. Beyond the sanitizers' own checks, a parameter
// left non-finite or out of its range is a finding.
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Made once and never destroyed: at exit, static destructors would run in an order that
    // tears JUCE down under the processor.
    static auto* juceSetUp = new juce::ScopedJuceInitialiser_GUI();
    static auto& processor = *new BrimstackAudioProcessor();
    juce::ignoreUnused (juceSetUp);

    processor.setStateInformation (data, (int) std::min<std::size_t> (size, 1 << 24));

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = static_cast<juce::RangedAudioParameter*> (parameter);
        const auto value = processor.parameterState.getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();

        if (! std::isfinite (value) || value < range.start || value > range.end)
            std::abort();
    }

    return 0;
}
