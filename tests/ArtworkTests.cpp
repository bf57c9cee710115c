// The embedded pictures: format, size, and the transparent and opaque places the editor's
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

    const Picture knobLeft { "knob_left_png", BinaryData::knob_left_png, BinaryData::knob_left_pngSize, 150, 150 };
    const Picture knobRight { "knob_right_png", BinaryData::knob_right_png, BinaryData::knob_right_pngSize, 150, 150 };
    const Picture overlay { "meter_overlay_png", BinaryData::meter_overlay_png, BinaryData::meter_overlay_pngSize, 800, 500 };
    const Picture background { "background_png", BinaryData::background_png, BinaryData::background_pngSize, 800, 500 };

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
    for (const auto& picture : { knobLeft, knobRight, overlay, background })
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
    struct Point
    {
        const Picture& picture;
        int x, y;
        int minAlpha, maxAlpha;
        const char* what;
    };

    const Point points[] {
        { knobLeft,    0,   0,   0,   0,   "knob corner" },
        { knobLeft,    75,  75,  255, 255, "knob centre" },
        { knobRight,   0,   0,   0,   0,   "knob corner" },
        { overlay,     0,   0,   0,   0,   "overlay outside the frame" },
        { overlay,     350, 250, 0,   0,   "overlay beyond the glow" },
        { overlay,     374, 250, 255, 255, "meter frame rim" },
        { overlay,     399, 243, 255, 255, "black face between slits" },
        { overlay,     399, 149, 5,   30,  "first slit" },
        { overlay,     399, 338, 5,   30,  "last slit" },
        { background,  400, 250, 0,   40,  "meter slot" },
        { background,  100, 100, 255, 255, "plate" },
        { background,  5,   250, 20,  35,  "margin" },
    };

    for (const auto& p : points)
    {
        const auto alpha = decode (p.picture).getPixelAt (p.x, p.y).getAlpha();
        EXPECT_GE (alpha, p.minAlpha) << p.picture.name << " (" << p.x << ", " << p.y << "): " << p.what;
        EXPECT_LE (alpha, p.maxAlpha) << p.picture.name << " (" << p.x << ", " << p.y << "): " << p.what;
    }
}

TEST (Artwork, RightKnobIsTheLeftTurnedCounterClockwise)
{
    const auto left = decode (knobLeft), right = decode (knobRight);

    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 150; ++x)
            ASSERT_EQ (right.getPixelAt (x, y).getARGB(), left.getPixelAt (149 - y, x).getARGB())
                << "right (" << x << ", " << y << ") vs left (" << 149 - y << ", " << x << ")";
}
