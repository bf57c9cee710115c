#include "Artwork.h"

#include <cmath>
#include <cstring>

namespace Artwork
{
namespace
{
    using juce::Colour;
    using juce::Point;
    using juce::Rectangle;

    constexpr float degrees (float d) { return d * juce::MathConstants<float>::pi / 180.0f; }

    // Hash-based lattice noise: the same seed always gives the same picture.
    float lattice (int x, int y, juce::uint32 seed)
    {
        auto h = (juce::uint32) x * 374761393u + (juce::uint32) y * 668265263u + seed * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        h ^= h >> 16;
        return (float) (h & 0xffffffu) / (float) 0xffffffu;
    }

    float smoothNoise (float x, float y, juce::uint32 seed)
    {
        const auto x0 = (int) std::floor (x), y0 = (int) std::floor (y);
        auto fx = x - (float) x0, fy = y - (float) y0;
        fx = fx * fx * (3.0f - 2.0f * fx);
        fy = fy * fy * (3.0f - 2.0f * fy);
        const auto top    = juce::jmap (fx, lattice (x0, y0, seed),     lattice (x0 + 1, y0, seed));
        const auto bottom = juce::jmap (fx, lattice (x0, y0 + 1, seed), lattice (x0 + 1, y0 + 1, seed));
        return juce::jmap (fy, top, bottom);
    }

    // Fractal noise in 0..1, coarse cloudy patches with finer grain on top: reads as stone.
    float stone (float x, float y, juce::uint32 seed)
    {
        float sum = 0.0f, amplitude = 0.5f, scale = 1.0f / 48.0f, total = 0.0f;

        for (int octave = 0; octave < 5; ++octave)
        {
            sum += amplitude * smoothNoise (x * scale, y * scale, seed + (juce::uint32) octave);
            total += amplitude;
            amplitude *= 0.55f;
            scale *= 2.0f;
        }

        return sum / total;
    }

    // Where a device pixel's centre falls, in the picture's own 1x pixels; exactly the pixel's
    // index at 1x, so the 1x pictures stay as they always were.
    float logical (int device, int scale)
    {
        return ((float) device + 0.5f) / (float) scale - 0.5f;
    }

    // Blurred in device pixels: a shadow drawn at 1x and stretched would look soft at 2x.
    void dropShadow (juce::Graphics& g, juce::Path path, juce::DropShadow shadow, int scale)
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::scale (1.0f / (float) scale));
        path.applyTransform (juce::AffineTransform::scale ((float) scale));
        shadow.radius *= scale;
        shadow.offset *= scale;
        shadow.drawForPath (g, path);
    }

    Colour shade (Colour c, float factor, float offset)
    {
        const auto channel = [&] (juce::uint8 v)
        {
            return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) v * factor + offset));
        };
        return Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()));
    }

    template <typename Fn>
    void forEachPixel (juce::Image& image, Rectangle<int> area, Fn&& fn)
    {
        juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        area = area.getIntersection (image.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                data.setPixelColour (x, y, fn (x, y, data.getPixelColour (x, y)));
    }

    // Text as a path whose ink fills the box's height, squeezed sideways only if it would not
    // otherwise fit, and centred in the box.
    juce::Path lettering (const juce::Typeface::Ptr& face, const juce::String& text, Rectangle<float> box,
                          float tracking = 0.0f)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (juce::Font (juce::FontOptions (face).withHeight (100.0f).withKerningFactor (tracking)),
                              text, 0.0f, 0.0f);
        juce::Path path;
        glyphs.createPath (path);

        const auto ink = path.getBounds();
        const auto sy = box.getHeight() / ink.getHeight();
        const auto sx = juce::jmin (sy, box.getWidth() / ink.getWidth());
        path.applyTransform (juce::AffineTransform::translation (-ink.getCentreX(), -ink.getCentreY())
                                 .scaled (sx, sy)
                                 .translated (box.getCentreX(), box.getCentreY()));
        return path;
    }

    // Raised letters cut from light stone: a soft shadow below right, a lit edge above left.
    void emboss (juce::Graphics& g, const juce::Path& glyphs, int scale)
    {
        const auto ink = glyphs.getBounds();
        dropShadow (g, glyphs, { juce::Colours::black.withAlpha (0.6f), 3, { 1, 2 } }, scale);
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillPath (glyphs, juce::AffineTransform::translation (0.8f, 1.0f));
        g.setColour (juce::Colours::white.withAlpha (0.45f));
        g.fillPath (glyphs, juce::AffineTransform::translation (-0.7f, -0.7f));
        g.setGradientFill ({ Colour (222, 226, 226), ink.getTopLeft(),
                             Colour (150, 158, 160), ink.getBottomLeft(), false });
        g.fillPath (glyphs);
    }

    // A 30 px cross-head screw with its shadow; each one sits at its own angle.
    void screw (juce::Graphics& g, Point<float> centre, float angle, int scale)
    {
        juce::Path head;
        head.addEllipse (Rectangle<float> (30.0f, 30.0f).withCentre (centre));
        dropShadow (g, head, { juce::Colours::black.withAlpha (0.8f), 6, { 2, 3 } }, scale);

        g.setGradientFill ({ Colour (236, 238, 238), centre.translated (-6.0f, -7.0f),
                             Colour (104, 110, 112), centre.translated (11.0f, 13.0f), true });
        g.fillPath (head);
        g.setColour (Colour (40, 46, 48).withAlpha (0.9f));
        g.strokePath (head, juce::PathStrokeType (1.2f));

        juce::Path cross;
        cross.addRoundedRectangle (-10.0f, -2.0f, 20.0f, 4.0f, 1.5f);
        cross.addRoundedRectangle (-2.0f, -10.0f, 4.0f, 20.0f, 1.5f);
        cross.setUsingNonZeroWinding (true);
        const auto place = juce::AffineTransform::rotation (angle).translated (centre);

        g.setColour (juce::Colours::white.withAlpha (0.55f));
        g.fillPath (cross, place.translated (0.7f, 0.9f));
        g.setGradientFill ({ Colour (38, 42, 44), centre.translated (-8.0f, -8.0f),
                             Colour (92, 98, 100), centre.translated (8.0f, 8.0f), false });
        g.fillPath (cross, place);
    }

    // The painted socket under a knob face, with the 15 marks of its scale.
    void socket (juce::Graphics& g, Point<float> centre, int scale)
    {
        juce::Path disc;
        disc.addEllipse (Rectangle<float> (152.0f, 152.0f).withCentre (centre));
        dropShadow (g, disc, { juce::Colours::black.withAlpha (0.85f), 16, { 0, 8 } }, scale);
        g.setGradientFill ({ Colour (58, 70, 72), centre.translated (-50.0f, -60.0f),
                             Colour (14, 18, 20), centre.translated (50.0f, 60.0f), false });
        g.fillPath (disc);

        // 17.6 degrees apart, the middle mark at 12 o'clock, each spanning radii 74 to 92.
        for (int i = 0; i < 15; ++i)
        {
            juce::Path mark;
            mark.addRectangle (-1.0f, -92.0f, 6.0f, 18.0f);
            mark.applyTransform (juce::AffineTransform::rotation (degrees ((float) (i - 7) * 17.6f)).translated (centre));
            dropShadow (g, mark, { juce::Colours::black.withAlpha (0.5f), 2, { 1, 1 } }, scale);
            g.setColour (Colour (16, 20, 21));
            g.fillPath (mark);
            g.setColour (Colour (128, 140, 140).withAlpha (0.75f));
            g.strokePath (mark, juce::PathStrokeType (0.8f));
        }
    }

    juce::Path meterSlot()
    {
        // Rounded ends, each point of the arc nudged a little so the hole looks worn, not machined.
        juce::Path slot;
        const float left = 377.0f, right = 423.0f, top = 140.0f, bottom = 350.0f, cap = 11.0f;
        const auto halfWidth = (right - left) / 2.0f, middle = (left + right) / 2.0f;

        slot.startNewSubPath (left, top + cap);
        slot.lineTo (left, bottom - cap);

        for (int i = 1; i < 12; ++i)
        {
            const auto a = juce::MathConstants<float>::pi * (float) i / 12.0f;
            const auto wobble = 1.0f - 0.12f * lattice (i, 1, 7u);
            slot.lineTo (middle - halfWidth * std::cos (a), bottom - cap + cap * wobble * std::sin (a));
        }

        slot.lineTo (right, bottom - cap);
        slot.lineTo (right, top + cap);

        for (int i = 1; i < 12; ++i)
        {
            const auto a = juce::MathConstants<float>::pi * (float) i / 12.0f;
            const auto wobble = 1.0f - 0.12f * lattice (i, 2, 7u);
            slot.lineTo (middle + halfWidth * std::cos (a), top + cap - cap * wobble * std::sin (a));
        }

        slot.closeSubPath();
        return slot;
    }
}

bool loadFonts (const juce::File& fontDirectory, Fonts& fonts, juce::String& error)
{
    const auto load = [&] (const char* name, juce::Typeface::Ptr& face)
    {
        juce::MemoryBlock bytes;

        if (! fontDirectory.getChildFile (name).loadFileAsData (bytes))
        {
            error = "cannot read " + fontDirectory.getChildFile (name).getFullPathName()
                  + " (Debian package fonts-dejavu-core)";
            return false;
        }

        face = juce::Typeface::createSystemTypefaceFor (bytes.getData(), bytes.getSize());
        return face != nullptr;
    };

    return load ("DejaVuSerif-Bold.ttf", fonts.bold)
        && load ("DejaVuSerif-Italic.ttf", fonts.italic)
        && load ("DejaVuSerif.ttf", fonts.regular);
}

juce::Image drawKnobLeft (int scale)
{
    constexpr int size = 150;
    const Point<float> centre (75.0f, 75.0f);

    // Turned metal: a slow light-to-dark sweep, faint concentric machining rings and fine grain.
    juce::Image surface (juce::Image::ARGB, size * scale, size * scale, true);
    forEachPixel (surface, surface.getBounds(), [&] (int x, int y, Colour)
    {
        const auto lx = logical (x, scale), ly = logical (y, scale);
        const auto dx = lx + 0.5f - centre.x, dy = ly + 0.5f - centre.y;
        const auto light = juce::jlimit (0.0f, 1.0f, 0.5f - (dx + dy) / 240.0f);
        const Colour base (juce::uint8 (24 + 20 * light), juce::uint8 (35 + 24 * light), juce::uint8 (39 + 26 * light));
        const auto rings = lattice ((int) (std::hypot (dx, dy) * 2.0f), 0, 3u) - 0.5f;
        const auto grain = lattice (x, y, 4u) - 0.5f;
        return shade (base, 1.0f + 0.08f * (stone (lx * 2.0f, ly * 2.0f, 5u) - 0.5f), 3.0f * rings + 5.0f * grain);
    });

    juce::Image face (juce::Image::ARGB, size * scale, size * scale, true);
    juce::Graphics g (face);
    g.addTransform (juce::AffineTransform::scale ((float) scale));

    juce::Path disc;
    disc.addEllipse (0.0f, 0.0f, (float) size, (float) size);
    g.setFillType (juce::FillType (surface, juce::AffineTransform::scale (1.0f / (float) scale)));
    g.fillPath (disc);

    // A bevelled rim: lit above left, in shadow below right.
    g.setGradientFill ({ juce::Colours::white.withAlpha (0.22f), { 20.0f, 20.0f },
                         juce::Colours::black.withAlpha (0.45f), { 130.0f, 130.0f }, false });
    juce::Path rim;
    rim.addEllipse (2.5f, 2.5f, 145.0f, 145.0f);
    g.strokePath (rim, juce::PathStrokeType (3.0f));

    // The pointer slot from radius 16 to 73, at rest towards 217 degrees (lower left).
    juce::Path slot;
    slot.addRoundedRectangle (-2.5f, -73.0f, 5.0f, 57.0f, 2.0f);
    const auto place = juce::AffineTransform::rotation (degrees (217.0f)).translated (centre);

    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.fillPath (slot, place.translated (0.6f, 0.8f));
    g.setColour (Colour (14, 10, 10));
    g.fillPath (slot, place);
    g.setColour (Colour (108, 17, 17));
    g.strokePath (slot, juce::PathStrokeType (1.3f), place);

    const auto glintAt = centre + Point<float> (std::sin (degrees (217.0f)), -std::cos (degrees (217.0f))) * 69.5f;
    g.setGradientFill ({ Colour (255, 236, 226).withAlpha (0.95f), glintAt,
                         Colour (255, 236, 226).withAlpha (0.0f), glintAt.translated (2.6f, 0.0f), true });
    g.fillEllipse (Rectangle<float> (5.2f, 5.2f).withCentre (glintAt));

    return face;
}

juce::Image drawIcon()
{
    constexpr int size = 256;

    // The PUSH! knob on a rounded slab of the editor's dark stone, readable at 32 pixels too.
    juce::Image slab (juce::Image::ARGB, size, size, true);
    forEachPixel (slab, slab.getBounds(), [] (int x, int y, Colour)
    {
        const auto lightFromTopLeft = 1.1f - (float) (x + y) / (float) (4 * size);
        return shade (Colour (52, 55, 62), lightFromTopLeft * (0.7f + 0.6f * stone ((float) x * 1.5f, (float) y * 1.5f, 9u)), 0.0f);
    });

    juce::Image icon (juce::Image::ARGB, size, size, true);
    juce::Graphics g (icon);
    juce::Path outline;
    outline.addRoundedRectangle (8.0f, 8.0f, 240.0f, 240.0f, 44.0f);
    g.setFillType (juce::FillType (slab, {}));
    g.fillPath (outline);
    g.setColour (Colour (108, 17, 17));
    g.strokePath (outline, juce::PathStrokeType (5.0f));

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillEllipse (36.0f, 40.0f, 190.0f, 190.0f);
    g.drawImage (drawKnobLeft(), Rectangle<float> (32.0f, 32.0f, 192.0f, 192.0f));
    return icon;
}

juce::Image turnCounterClockwise (const juce::Image& square)
{
    const auto n = square.getWidth();
    juce::Image turned (juce::Image::ARGB, n, n, true);
    const juce::Image::BitmapData from (square, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (turned, juce::Image::BitmapData::writeOnly);

    // Raw pixel copies: going through juce::Colour would re-round the rim's partly
    // transparent pixels, and the two faces must match exactly.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            std::memcpy (to.getPixelPointer (x, y), from.getPixelPointer (n - 1 - y, x), (size_t) to.pixelStride);

    return turned;
}

juce::Image drawBackground (const Fonts& fonts, int scale)
{
    juce::Image image (juce::Image::ARGB, 800 * scale, 500 * scale, true);

    // The margin: a faint speckle of colour, so a host's window edge never looks cut off.
    forEachPixel (image, image.getBounds(), [] (int x, int y, Colour)
    {
        return Colour ((juce::uint8) (lattice (x, y, 11u) * 255.0f), (juce::uint8) (lattice (x, y, 12u) * 255.0f),
                       (juce::uint8) (lattice (x, y, 13u) * 255.0f), (juce::uint8) (20 + lattice (x, y, 14u) * 15.0f));
    });

    // Dark teal-grey stone, lighter towards the upper right, with cloudy patches and fine veins.
    juce::Image stoneTexture (juce::Image::ARGB, 800 * scale, 500 * scale, true);
    forEachPixel (stoneTexture, stoneTexture.getBounds(), [scale] (int x, int y, Colour)
    {
        const auto lx = logical (x, scale), ly = logical (y, scale);
        const auto t = juce::jlimit (0.0f, 1.0f, ((lx - 10.0f) / 780.0f + (488.0f - ly) / 478.0f) / 2.0f);
        const Colour base (Colour (34, 44, 44).interpolatedWith (Colour (51, 63, 63), t));
        const auto cloud = stone (lx, ly, 21u);
        const auto vein = 1.0f - juce::jlimit (0.0f, 1.0f, std::abs (stone (lx * 0.7f, ly * 1.3f, 31u) - 0.5f) * 40.0f);
        const auto grain = lattice (x, y, 41u) - 0.5f;
        return shade (base, 0.86f + 0.3f * cloud - 0.1f * vein, 6.0f * grain);
    });

    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    const Rectangle<float> plateArea (10.0f, 11.0f, 780.0f, 478.0f);
    juce::Path plate;
    plate.addRoundedRectangle (plateArea, 14.0f);
    g.setFillType (juce::FillType (stoneTexture, juce::AffineTransform::scale (1.0f / (float) scale)));
    g.fillPath (plate);

    // The plate's edge catches the light on top and falls into shadow below.
    juce::Path edge;
    edge.addRoundedRectangle (plateArea.reduced (1.0f), 13.0f);
    g.setGradientFill ({ juce::Colours::white.withAlpha (0.2f), { 0.0f, 11.0f },
                         juce::Colours::black.withAlpha (0.5f), { 0.0f, 489.0f }, false });
    g.strokePath (edge, juce::PathStrokeType (2.0f));

    screw (g, { 53.0f, 46.0f }, 0.35f, scale);
    screw (g, { 751.0f, 47.0f }, 1.1f, scale);
    screw (g, { 52.0f, 432.0f }, 0.8f, scale);
    screw (g, { 752.0f, 432.0f }, 0.15f, scale);

    // The title sits on a slightly sunken panel.
    const Rectangle<float> titlePanel (196.0f, 30.0f, 400.0f, 54.0f);
    g.setColour (juce::Colours::black.withAlpha (0.22f));
    g.fillRoundedRectangle (titlePanel, 6.0f);
    g.setGradientFill ({ juce::Colours::black.withAlpha (0.55f), titlePanel.getTopLeft(),
                         juce::Colours::white.withAlpha (0.18f), titlePanel.getBottomLeft(), false });
    g.drawRoundedRectangle (titlePanel.reduced (0.5f), 6.0f, 1.0f);
    emboss (g, lettering (fonts.bold, "BRIMSTACK", titlePanel.reduced (16.0f, 10.0f), 0.12f), scale);

    emboss (g, lettering (fonts.bold, "PUSH!", { 189.0f, 156.0f, 89.0f, 20.0f }), scale);
    emboss (g, lettering (fonts.bold, "CEILING", { 529.0f, 156.0f, 128.0f, 20.0f }), scale);

    socket (g, { 235.0f, 305.0f }, scale);
    socket (g, { 585.0f, 305.0f }, scale);

    emboss (g, lettering (fonts.italic, "Stacked to the brim", { 162.0f, 403.0f, 486.0f, 49.0f }), scale);
    emboss (g, lettering (fonts.regular, "Quorvane look-ahead limiter", { 289.0f, 454.0f, 237.0f, 26.0f }), scale);

    // The meter slot is a hole through the plate: whatever lies behind the window shows there.
    juce::Image slotMask (juce::Image::SingleChannel, 800 * scale, 500 * scale, true);
    {
        juce::Graphics mask (slotMask);
        mask.addTransform (juce::AffineTransform::scale ((float) scale));
        mask.setColour (juce::Colours::white);
        mask.fillPath (meterSlot());
    }

    const juce::Image::BitmapData maskData (slotMask, juce::Image::BitmapData::readOnly);
    forEachPixel (image, Rectangle<int> (370, 134, 60, 222) * scale, [&] (int x, int y, Colour c)
    {
        const auto hole = maskData.getPixelColour (x, y).getFloatAlpha();
        return c.interpolatedWith (shade (c, 0.4f, 0.0f), hole).withAlpha (juce::jmap (hole, c.getFloatAlpha(), 20.0f / 255.0f));
    });

    return image;
}

juce::Image drawMeterOverlay (int scale)
{
    juce::Image image (juce::Image::ARGB, 800 * scale, 500 * scale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));

    const Rectangle<float> frame (372.0f, 138.0f, 56.0f, 214.0f);
    juce::Path outline;
    outline.addRoundedRectangle (frame, 2.0f);

    // A faint halo, as if the meter's window lit the stone around it.
    dropShadow (g, outline, { juce::Colours::white.withAlpha (9.0f / 255.0f), 20, {} }, scale);

    // Bevelled grey rim: raised outside, sloping back down into the black face.
    g.setGradientFill ({ Colour (214, 218, 220), frame.getTopLeft(), Colour (72, 78, 80), frame.getBottomRight(), false });
    g.fillPath (outline);
    const auto innerSlope = frame.reduced (3.0f);
    g.setGradientFill ({ Colour (60, 64, 66), innerSlope.getTopLeft(), Colour (186, 190, 192), innerSlope.getBottomRight(), false });
    g.fillRect (innerSlope);
    g.setColour (Colour (6, 6, 7));
    g.fillRect (frame.reduced (6.0f));

    // 14 window slits, tapered at both ends, with a faint sheen of glass. Rows and columns are
    // in 1x pixels; each covers scale x scale device pixels, and the taper follows each device row.
    constexpr int slits[14][2] { { 147, 151 }, { 162, 166 }, { 177, 180 }, { 192, 196 }, { 206, 210 },
                                 { 221, 225 }, { 236, 240 }, { 250, 255 }, { 266, 269 }, { 280, 285 },
                                 { 295, 299 }, { 310, 313 }, { 324, 328 }, { 337, 340 } };
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    const auto fillRow = [&] (int y, int fromX, int toX, Colour colour)
    {
        for (int x = fromX * scale; x < (toX + 1) * scale; ++x)
            data.setPixelColour (x, y, colour);
    };

    for (const auto& slit : slits)
    {
        const auto middle = (float) (slit[0] + slit[1]) / 2.0f, half = (float) (slit[1] - slit[0]) / 2.0f;

        for (int y = slit[0] * scale; y < (slit[1] + 1) * scale; ++y)
        {
            const auto taper = juce::roundToInt (2.0f * std::abs (logical (y, scale) - middle) / half);
            fillRow (y, 384 + taper, 414 - taper, juce::Colours::white.withAlpha ((juce::uint8) 17));
        }

        // A lit lower lip under each slit, as cut into the face.
        for (int y = (slit[1] + 1) * scale; y < (slit[1] + 2) * scale; ++y)
            fillRow (y, 385, 413, Colour (44, 46, 48));
    }

    // Nothing outside the halo's box.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (x < 351 * scale || x >= 449 * scale || y < 116 * scale || y >= 373 * scale)
                data.setPixelColour (x, y, juce::Colours::transparentBlack);

    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
}
