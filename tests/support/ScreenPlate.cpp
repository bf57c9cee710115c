/*
 * Reads a window's pixels back from the X server and compares them with the plate image the editor
 * is drawn from. expectPlateShown() takes the art for one scale, as scaled() hands it out, grabs a
 * window area of the same size and checks the pixels that nothing else covers. grab() opens a
 * connection of its own for each call and reports trouble as an empty result, which the caller
 * turns into a test failure.
 */
#include "ScreenPlate.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::vector<juce::uint32> ScreenPlate::grab (WindowId window, int width, int height)
{
    std::vector<juce::uint32> pixels;
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return pixels;

    // A window smaller than asked for cannot be read, and Xlib would end the process over it.
    XWindowAttributes attributes {};
    // The call's result is tested first, since the attributes mean something only if it succeeded.
    const auto fits = XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable
                      && attributes.width >= width && attributes.height >= height;

    if (auto* image = fits ? XGetImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap) : nullptr)
    {
        // Row by row, so pixel (x, y) ends up at y * width + x, which expectPlateShown() relies
        // on. The mask drops whatever the server keeps above the 24 colour bits.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back ((juce::uint32) XGetPixel (image, x, y) & 0xffffffu);

        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return pixels;
}

namespace
{
    juce::Image art (const char* data, int size) { return juce::ImageFileFormat::loadFrom (data, (size_t) size); }
}

// The images are decoded on the first call and kept until the program ends, so the reference stays
// valid. The index is not checked: 0 and 1 are the only entries.
const ScreenPlate::Scale& ScreenPlate::scaled (int index)
{
    static const Scale scales[] {
        { 1.0f, art (BinaryData::background_png, BinaryData::background_pngSize),
                art (BinaryData::meter_overlay_png, BinaryData::meter_overlay_pngSize) },
        { 2.0f, art (BinaryData::background_2x_png, BinaryData::background_2x_pngSize),
                art (BinaryData::meter_overlay_2x_png, BinaryData::meter_overlay_2x_pngSize) },
    };
    return scales[index];
}

void ScreenPlate::expectPlateShown (WindowId window, const Scale& scale, const std::string& at)
{
    const auto width = scale.plate.getWidth(), height = scale.plate.getHeight();
    const auto shown = grab (window, width, height);
    // This has to stop the function, not just note a failure: the loop below indexes `shown` by
    // the plate's size.
    ASSERT_EQ (shown.size(), (size_t) (width * height)) << at << ": the window could not be read";

    // Given at scale 1 and multiplied up: at scale 2 the first becomes x 300, y 380, 340 wide and
    // 400 high.
    const juce::Rectangle<int> knobs[] { juce::Rectangle<int> (150, 190, 170, 200) * (int) scale.factor,
                                         juce::Rectangle<int> (500, 190, 170, 200) * (int) scale.factor };
    int compared = 0, differing = 0;

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto wanted = scale.plate.getPixelAt (x, y);

            // A pixel counts only if the plate alone decides its colour; even a faint overlay
            // pixel rules it out.
            if (wanted.getAlpha() < 255 || scale.overlay.getPixelAt (x, y).getAlpha() != 0
                || knobs[0].contains (x, y) || knobs[1].contains (x, y))
                continue;

            ++compared;
            const auto seen = shown[(size_t) (y * width + x)];

            // The count goes up for each differing pixel, but only the first five are spelled out,
            // so a wholly wrong window does not flood the log.
            if (seen != (wanted.getARGB() & 0xffffffu) && ++differing <= 5)
                ADD_FAILURE() << at << ": (" << x << ", " << y << ") shows " << juce::String::toHexString ((int) seen)
                              << ", the plate has " << wanted.toDisplayString (false);
        }

    // Guards against a hollow pass: if the exclusions left half the plate or less, no differences
    // would prove little.
    EXPECT_GT (compared, width * height / 2) << at;
    EXPECT_EQ (differing, 0) << at << ", of " << compared << " plate pixels";
}
