#pragma once

#include <juce_core/juce_core.h>

namespace Screenshot
{
    // The real editor, headless, on a processor that has just limited loud audio, with both
    // knobs away from their defaults; written as a PNG on the black a VST3 host window shows.
    bool render (const juce::File& file);
}
