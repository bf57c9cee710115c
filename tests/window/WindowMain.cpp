#include "PrivateDisplay.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <iostream>

// Editors in real windows: the whole run shares one X server of its own, started before JUCE
// first talks to X and stopped only after JUCE has let go of it.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    const PrivateDisplay display ("1920x1200x24");

    if (display.name().empty())
    {
        std::cerr << "Xvfb did not start\n";
        return 1;
    }

    setenv ("DISPLAY", display.name().c_str(), 1);

    // A bare Xvfb lacks the atoms a window manager makes, and answers JUCE's questions about
    // them with errors, which Xlib's own handler makes fatal. Hosts ignore them, as this does.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
