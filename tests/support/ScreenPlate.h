#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

// The editor's plate as the X server shows it: read back from a window on the display that
// DISPLAY names, and held against the art at a content scale.
namespace ScreenPlate
{
    // An X window's id (Xlib's Window), named so that Xlib's macros stay out of the tests.
    using WindowId = unsigned long;

    // What the X server shows in a window (with the windows inside it), as 0xRRGGBB per pixel;
    // nothing where the window is not shown at that size.
    std::vector<juce::uint32> grab (WindowId window, int width, int height);

    struct Scale
    {
        float factor;
        juce::Image plate, overlay;
    };

    // The art at content scale 1 (index 0) or 2 (index 1).
    const Scale& scaled (int index);

    // Wherever the plate is opaque and nothing is drawn over it (the overlay, the two knobs with
    // their values), the window shows the plate's own pixels.
    void expectPlateShown (WindowId window, const Scale& scale, const std::string& at);
}
