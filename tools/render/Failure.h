#pragma once

#include <juce_core/juce_core.h>

// What went wrong and how the process exits; thrown up to main, which prints it, so that every
// temporary file on the way is removed by its owner's destructor.
struct Failure
{
    enum Code : int
    {
        usage = 2,          // the command line: unknown option, bad number, gain outside its range
        input = 3,          // the input file: missing, unreadable, not a supported format, broken
        plugin = 4,         // the bundle does not load or refuses the file's channels
        output = 5,         // the output: unsupported format, would overwrite the input, cannot be written
        target = 6,         // the loudness target is out of the file's reach
        interrupted = 128,  // plus the signal, as shells report it: 130 for Ctrl-C, 143 for SIGTERM
    };

    Code code;
    juce::String message;
};

// Stops the render with this failure: a [[noreturn]] call reads as the end of its branch.
[[noreturn]] inline void refuse (Failure::Code code, const juce::String& message)
{
    throw Failure { code, message };
}
