#pragma once

#include <juce_events/juce_events.h>

namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Runs the message thread's loop (timers, async updates, repaints) for a while, as a host's
// event loop would; plug-in builds of JUCE leave out MessageManager::runDispatchLoopUntil.
inline void runMessageLoop (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
