#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's pictures, drawn from code so they can be re-made and changed. Every feature the
// editor relies on (knob centres, pointer rest direction, meter slot, overlay slits) is placed
// here at fixed pixels.
namespace Artwork
{
    struct Fonts
    {
        juce::Typeface::Ptr bold, italic, regular;
    };

    // Loads DejaVu Serif from the files themselves, so rendering never depends on fontconfig.
    // Returns false (and says why) when a font file is missing.
    bool loadFonts (const juce::File& fontDirectory, Fonts& fonts, juce::String& error);

    // The editor's pictures at 1x (the editor's 800 x 500) or at a whole-number multiple of it
    // for high-resolution screens, the same picture drawn with as many more pixels.
    juce::Image drawKnobLeft (int scale = 1);

    // The standalone app's icon, 256 x 256, for the desktop's menus and the window.
    juce::Image drawIcon();
    juce::Image turnCounterClockwise (const juce::Image& square);
    juce::Image drawBackground (const Fonts& fonts, int scale = 1);
    juce::Image drawMeterOverlay (int scale = 1);

    bool writePng (const juce::Image& image, const juce::File& file);
}
