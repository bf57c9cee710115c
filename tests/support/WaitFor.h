#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Polls `condition` until it holds; false if it did not within `seconds`.
inline bool waitFor (double seconds, const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::Thread::sleep (20);
    }

    return true;
}
