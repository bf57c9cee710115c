// The embedded pictures at 1x and 2x: format, size, and the transparent and opaque places the editor's
// layout relies on.
#include "BinaryData.h"

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

namespace
{
    struct Picture
    {
        const char* name;
        const char* data;
        int size;
        int width, height;
    };

    // The editor's four pictures at one scale: the same picture with scale x scale pixels for
    // each of the editor's own.
    struct Pictures
    {
        int scale;
        Picture knobLeft, knobRight, overlay, background;
    };

    const Pictures sets[] {
        { 1,
          { "knob_left_png", BinaryData::knob_left_png, BinaryData::knob_left_pngSize, 150, 150 },
          { "knob_right_png", BinaryData::knob_right_png, BinaryData::knob_right_pngSize, 150, 150 },
          { "meter_overlay_png", BinaryData::meter_overlay_png, BinaryData::meter_overlay_pngSize, 800, 500 },
          { "background_png", BinaryData::background_png, BinaryData::background_pngSize, 800, 500 } },
        { 2,
          { "knob_left_2x_png", BinaryData::knob_left_2x_png, BinaryData::knob_left_2x_pngSize, 300, 300 },
          { "knob_right_2x_png", BinaryData::knob_right_2x_png, BinaryData::knob_right_2x_pngSize, 300, 300 },
          { "meter_overlay_2x_png", BinaryData::meter_overlay_2x_png, BinaryData::meter_overlay_2x_pngSize, 1600, 1000 },
          { "background_2x_png", BinaryData::background_2x_png, BinaryData::background_2x_pngSize, 1600, 1000 } },
    };

    juce::Image decode (const Picture& picture)
    {
        return juce::ImageFileFormat::loadFrom (picture.data, (size_t) picture.size);
    }

    juce::uint32 bigEndian (const char* bytes)
    {
        return juce::ByteOrder::bigEndianInt (bytes);
    }
}

TEST (Artwork, EachPictureIsAnRgbaPngOfItsSize)
{
    for (const auto& set : sets)
    for (const auto& picture : { set.knobLeft, set.knobRight, set.overlay, set.background })
    {
        SCOPED_TRACE (picture.name);
        ASSERT_GT (picture.size, 33);

        // The IHDR chunk: width, height, bit depth, colour type, ..., interlace method.
        const auto* header = picture.data + 16;
        EXPECT_EQ (juce::String (picture.data + 1, 3), "PNG");
        EXPECT_EQ (bigEndian (header), (juce::uint32) picture.width);
        EXPECT_EQ (bigEndian (header + 4), (juce::uint32) picture.height);
        EXPECT_EQ (header[8], 8) << "bits per channel";
        EXPECT_EQ (header[9], 6) << "colour type: RGBA";
        EXPECT_EQ (header[12], 0) << "interlace";

        const auto image = decode (picture);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), picture.width);
        EXPECT_EQ (image.getHeight(), picture.height);
        EXPECT_TRUE (image.hasAlphaChannel());
    }
}

TEST (Artwork, TransparentAndOpaqueWhereTheEditorRelies)
{
    // In the editor's own pixels; at 2x every one of the pixel's four must agree. The ranges are
    // guards on the pictures as designed, not figures the code derives: the editor paints the
    // meter through these slits and the knobs over these corners, so a redrawn picture must keep
    // its transparency here.
    struct Point
    {
        Picture Pictures::* picture;
        int x, y;
        int minAlpha, maxAlpha;
        const char* what;
    };

    const Point points[] {
        { &Pictures::knobLeft,    0,   0,   0,   0,   "knob corner" },
        { &Pictures::knobLeft,    75,  75,  255, 255, "knob centre" },
        { &Pictures::knobRight,   0,   0,   0,   0,   "knob corner" },
        { &Pictures::overlay,     0,   0,   0,   0,   "overlay outside the frame" },
        { &Pictures::overlay,     350, 250, 0,   0,   "overlay beyond the glow" },
        { &Pictures::overlay,     374, 250, 255, 255, "meter frame rim" },
        { &Pictures::overlay,     399, 243, 255, 255, "black face between slits" },
        { &Pictures::overlay,     399, 149, 5,   30,  "first slit" },
        { &Pictures::overlay,     399, 338, 5,   30,  "last slit" },
        { &Pictures::background,  400, 250, 0,   40,  "meter slot" },
        { &Pictures::background,  100, 100, 255, 255, "plate" },
        { &Pictures::background,  5,   250, 20,  35,  "margin" },
    };

    for (const auto& set : sets)
        for (const auto& p : points)
        {
            const auto& picture = set.*p.picture;
            const auto image = decode (picture);

            for (int y = p.y * set.scale; y < (p.y + 1) * set.scale; ++y)
                for (int x = p.x * set.scale; x < (p.x + 1) * set.scale; ++x)
                {
                    const auto alpha = image.getPixelAt (x, y).getAlpha();
                    EXPECT_GE (alpha, p.minAlpha) << picture.name << " (" << x << ", " << y << "): " << p.what;
                    EXPECT_LE (alpha, p.maxAlpha) << picture.name << " (" << x << ", " << y << "): " << p.what;
                }
        }
}

TEST (Artwork, RightKnobIsTheLeftTurnedCounterClockwise)
{
    for (const auto& set : sets)
    {
        const auto left = decode (set.knobLeft), right = decode (set.knobRight);
        const auto n = left.getWidth();

        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                ASSERT_EQ (right.getPixelAt (x, y).getARGB(), left.getPixelAt (n - 1 - y, x).getARGB())
                    << set.knobRight.name << " (" << x << ", " << y << ") vs " << set.knobLeft.name
                    << " (" << n - 1 - y << ", " << x << ")";
    }
}

TEST (Artwork, The2xPicturesAreThe1xWithTwiceThePixels)
{
    // Where each picture is opaque, see-through or in between (the knob's disc, the slot, the
    // slits, the halo) must match: each 2 x 2 block's mean alpha against its 1x pixel's. The
    // 2x pictures' finer edges and grain leave a small difference; the same 2x picture one 1x
    // pixel out of place differs several times as much (measured: 4 to 27 times).
    const Picture Pictures::* const pictures[] { &Pictures::knobLeft, &Pictures::knobRight, &Pictures::overlay, &Pictures::background };

    for (const auto picture : pictures)
    {
        const auto single = decode (sets[0].*picture), doubled = decode (sets[1].*picture);
        const auto meanAlpha = [&] (int x, int y)
        {
            x = juce::jlimit (0, single.getWidth() - 1, x);
            return (doubled.getPixelAt (2 * x, 2 * y).getAlpha() + doubled.getPixelAt (2 * x + 1, 2 * y).getAlpha()
                  + doubled.getPixelAt (2 * x, 2 * y + 1).getAlpha() + doubled.getPixelAt (2 * x + 1, 2 * y + 1).getAlpha()) / 4.0;
        };

        double inPlace = 0.0, shifted = 0.0;

        for (int y = 0; y < single.getHeight(); ++y)
            for (int x = 0; x < single.getWidth(); ++x)
            {
                const auto wanted = (double) single.getPixelAt (x, y).getAlpha();
                inPlace += std::abs (meanAlpha (x, y) - wanted);
                shifted += std::abs (meanAlpha (x + 1, y) - wanted);
            }

        EXPECT_LT (3.0 * inPlace, shifted) << (sets[1].*picture).name << ": mean alpha difference "
                                           << inPlace / single.getWidth() / single.getHeight() << " in place, "
                                           << shifted / single.getWidth() / single.getHeight() << " one pixel to the right";
    }
}
