// Feeds arbitrary bytes to setStateInformation.
#include "KnobsInRange.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Made once and never destroyed: at exit, static destructors would run in an order that
    // tears JUCE down under the processor.
    static auto* juceSetUp = new juce::ScopedJuceInitialiser_GUI();
    static auto& processor = *new BrimstackAudioProcessor();
    juce::ignoreUnused (juceSetUp);

    processor.setStateInformation (data, (int) std::min<std::size_t> (size, 1 << 24));
    abortUnlessKnobsInRange (processor);
    return 0;
}
