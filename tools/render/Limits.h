#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// The sizes a render keeps to, each of which the environment may set.
namespace Limits
{
    // A size the environment may set (never below 0), else the default.
    inline juce::int64 fromEnvironment (const char* name, juce::int64 otherwise)
    {
        const auto* value = std::getenv (name);
        return value != nullptr ? juce::jmax ((juce::int64) 0, juce::String (value).getLargeIntValue()) : otherwise;
    }

    // The most a file's passes hold in memory, by default 1 GiB: an input of 23 minutes of stereo
    // at 96 kHz, 46 at 48 kHz, and half that with a trial's output beside it.
    inline juce::int64 memoryLimit()
    {
        return fromEnvironment ("BRIMSTACK_RENDER_MEMORY_MB", 1024) << 20;
    }

    // The largest file a RIFF or AIFF header can count; a test lowers it to see what happens past it.
    inline juce::int64 riffLimit()
    {
        return fromEnvironment ("BRIMSTACK_RENDER_RIFF_LIMIT", 0xffffffff);
    }
}
