#pragma once

#include <juce_core/juce_core.h>

// Ctrl-C and SIGTERM during a render. The handler only notes the signal; the render looks for it
// between blocks and unwinds, so that every temporary file is removed by its owner on the way.
namespace Interrupt
{
    // Catches SIGINT and SIGTERM once; a second one ends the process at once, as usual.
    void install();

    // Throws Failure (128 + the signal) saying that `output` was not written, once a signal came.
    void check (const juce::File& output);
}
