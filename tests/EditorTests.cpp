// The editor as a user sees it, painted headless: where the knobs and their pointers stand,
// what the meter shows through the overlay's slits, how the knobs talk to the parameters, and
// an editor coming and going while audio runs.
#include "BinaryData.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
    // The processor is declared before the editor because the editor is built on it and must be
    // destroyed first; members go in reverse order. The editor sits behind a pointer so that a
    // test can close it and open another on the same processor.
    struct Session
    {
        BrimstackAudioProcessor processor;
        std::unique_ptr<BrimstackAudioProcessorEditor> editor = std::make_unique<BrimstackAudioProcessorEditor> (processor);

        // The lookup is dereferenced unchecked, so id must be one the processor has, such as
        // inputGain or outputGain.
        juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameterState.getParameter (id); }
        float decibels (const char* id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }

        void set (const char* id, float db)
        {
            // Parameters take a proportion from 0 to 1, so decibels are converted first; notifying
            // is what brings the editor's knob along.
            parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (db));
        }

        template <typename Child>
        Child& child (const juce::String& name = {})
        {
            // An empty name matches the first child of the type, which is enough for the single
            // meter; the two knobs need their names. A missing child throws, so the test fails
            // with the name instead of going on with a null pointer.
            for (auto* c : editor->getChildren())
                if (auto* found = dynamic_cast<Child*> (c); found != nullptr && (name.isEmpty() || c->getName() == name))
                    return *found;

            throw std::runtime_error ("no such child: " + name.toStdString());
        }

        juce::Slider& knob (const char* name) { return child<juce::Slider> (name); }
        GainReductionMeterComponent& meter() { return child<GainReductionMeterComponent>(); }
        // The scale multiplies the size of the image, not of the editor: at 2, an 800 x 500 editor
        // paints into 1600 x 1000 pixels.
        juce::Image paint (float scale = 1.0f) { return editor->createComponentSnapshot (editor->getLocalBounds(), true, scale); }
    };

    // Builds an event to hand straight to a slider's mouse handlers, so no window or real pointer
    // is needed. Both positions are in the knob's own coordinates, not the editor's.
    juce::MouseEvent mouse (juce::Slider& knob, juce::Point<float> at, juce::Point<float> downAt, int clicks, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &knob, &knob, now, downAt, now, clicks, dragged };
    }

    // Where a knob's pointer points, in degrees clockwise from 12 o'clock: the mean direction of
    // the pointer's dark-red outline as seen from the knob's centre.
    float pointerDegrees (const juce::Image& image, juce::Point<int> centre)
    {
        // Adding up unit vectors avoids the break at 12 o'clock: pixels at 359 and 1 degrees give
        // 0, where the mean of the two numbers would be 180.
        juce::Point<double> sum;

        // 70 pixels each way stays inside the 150 pixel face, so the stored picture (centre 75,
        // 75) can be scanned the same way as the painted editor.
        for (int y = centre.y - 70; y <= centre.y + 70; ++y)
            for (int x = centre.x - 70; x <= centre.x + 70; ++x)
            {
                const auto offset = juce::Point<int> (x, y) - centre;
                const auto c = image.getPixelAt (x, y);

                // The inner 20 pixels are skipped because directions so near the centre are
                // coarse, and at the centre itself the division would be by zero. Red must lead
                // green and blue by more than 40, which leaves out grey metal however bright it
                // is.
                if (offset.getDistanceFromOrigin() > 20 && c.getRed() > 70
                    && c.getRed() > c.getGreen() + 40 && c.getRed() > c.getBlue() + 40)
                    sum += offset.toDouble() / offset.getDistanceFromOrigin();
            }

        // Image rows grow downwards, hence -sum.y, and giving x first measures clockwise from 12
        // o'clock: a sum pointing right gives 90, one pointing left gives -90, returned as 270.
        // With no matching pixel the result is 180, which the check of the stored faces rejects.
        const auto degrees = juce::radiansToDegrees (std::atan2 (sum.x, -sum.y));
        return (float) (degrees < 0.0 ? degrees + 360.0 : degrees);
    }

    float angularDistance (float a, float b)
    {
        // The shorter way round the circle: 359 and 2 differ by 357, which becomes 3. Whole turns
        // drop out too, so -139 and 221 count as the same direction.
        const auto d = std::fmod (std::abs (a - b), 360.0f);
        return juce::jmin (d, 360.0f - d);
    }

    // One row inside each of the 14 slits, in the editor's pixels at 800 x 500. The meter's top is
    // at 145, so the first slit is sampled at meter row 4 and the last at row 193.
    constexpr int slitRows[14] { 149, 164, 178, 194, 208, 223, 238, 252, 267, 282, 297, 311, 326, 338 };

    // The bar is 0xff8b0000, red 139. Even a black tint of alpha 30, the most the artwork test
    // allows in the first and last slits, leaves about 139 x 225 / 255 = 122, above the limit of
    // 100.
    bool isLitRed (juce::Colour c) { return c.getAlpha() > 200 && c.getRed() > 100 && c.getGreen() < 60; }

    // How much neighbouring pixels differ, on average, across the disc of a knob face: the
    // metal's grain, which stretching smooths away.
    double grain (const juce::Image& image, juce::Point<int> centre, int radius)
    {
        // Dividing by the number of pairs at the end makes discs of different content comparable.
        // The radius must be at least 1, or no pair is counted.
        double sum = 0.0;
        int count = 0;

        for (int y = centre.y - radius; y <= centre.y + radius; ++y)
            for (int x = centre.x - radius; x < centre.x + radius; ++x)
                if (juce::Point<int> (x, y).getDistanceFrom (centre) < radius)
                {
                    // x stops one short of the right edge, so the neighbour at x + 1 is at most
                    // radius pixels from the centre and the image need reach no further than that.
                    const auto a = image.getPixelAt (x, y), b = image.getPixelAt (x + 1, y);
                    sum += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                         + std::abs (a.getBlue() - b.getBlue());
                    ++count;
                }

        return sum / count;
    }
}

TEST (Editor, ChildrenSitInACentredBlock)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> left, right, meter;
    };

    // The layout is an 800 x 500 block whose margins are halved in whole pixels: at 801 wide the
    // offset is 1 / 2 = 0, so nothing moves; at 900 x 601 it is 50 and 101 / 2 = 50, which takes
    // the left knob from (150, 190) to (200, 240).
    const Case cases[] {
        { 800, 500, { 150, 190, 170, 200 }, { 500, 190, 170, 200 }, { 380, 145, 40, 200 } },
        { 801, 500, { 150, 190, 170, 200 }, { 500, 190, 170, 200 }, { 380, 145, 40, 200 } },
        { 900, 601, { 200, 240, 170, 200 }, { 550, 240, 170, 200 }, { 430, 195, 40, 200 } },
    };

    // One editor goes through all the sizes, so each layout must follow from the current size
    // alone and not from the one before.
    Session s;

    for (const auto& c : cases)
    {
        s.editor->setSize (c.width, c.height);
        EXPECT_EQ (s.knob ("LeftKnob").getBounds(), c.left) << c.width << " x " << c.height;
        EXPECT_EQ (s.knob ("RightKnob").getBounds(), c.right) << c.width << " x " << c.height;
        EXPECT_EQ (s.meter().getBounds(), c.meter) << c.width << " x " << c.height;
    }
}

TEST (Editor, KnobFacesTurnAboutTheirSocketCentres)
{
    // Turning a knob changes exactly the pixels of its 150 px face (the value text above it
    // changes too, so only rows below the text are looked at).
    struct Case
    {
        const char* knob;
        const char* id;
        float from, to;
        juce::Point<int> centre;
    };

    for (const auto& c : { Case { "LeftKnob", "inputGain", 0.0f, 17.0f, { 235, 305 } },
                           Case { "RightKnob", "outputGain", 0.0f, -17.0f, { 585, 305 } } })
    {
        Session s;
        s.set (c.id, c.from);
        const auto before = s.paint();
        s.set (c.id, c.to);
        const auto after = s.paint();

        juce::Rectangle<int> changed;

        // The face reaches from row 230 to 380, so starting at 215 leaves out the text but not the
        // face. The whole width is scanned: a change elsewhere in these rows would stretch the
        // rectangle and fail the checks.
        for (int y = 215; y < 500; ++y)
            for (int x = 0; x < 800; ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                    changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                : changed.getUnion ({ x, y, 1, 1 });

        // If nothing changed, the rectangle is still empty, with its centre at 0, and these checks
        // fail.
        EXPECT_NEAR (changed.getX() + changed.getWidth() / 2.0, c.centre.x, 1.0) << c.knob << " changed " << changed.toString();
        EXPECT_NEAR (changed.getY() + changed.getHeight() / 2.0, c.centre.y, 1.0) << c.knob << " changed " << changed.toString();
        EXPECT_NEAR (changed.getWidth(), 150, 4) << c.knob;
        EXPECT_NEAR (changed.getHeight(), 150, 4) << c.knob;
    }
}

TEST (Editor, PointersStandAtTheEndsOfTheirScales)
{
    // Where each pointer must stand, derived: the direction it has in the picture as stored,
    // turned by the knob's angle on its rotary arc plus the face's fixed offset. The stored
    // direction itself is a guard on the artwork as designed (about 217 degrees on the left face,
    // 127 on the right): a face redrawn with its pointer elsewhere would move the scale's ends.
    struct Case
    {
        const char* what;
        const char* id;
        std::optional<float> db; // none: the fresh instance's default
        const char* knob;
        juce::Point<int> centre;
        const void* face;
        int faceBytes;
        // The two are in different units: designedRest is in degrees, offset in radians. 9.0
        // radians is about 515.7 degrees, which is one full turn and 155.7 degrees.
        float designedRest, offset;
    };

    const Case cases[] {
        { "input gain default (0 dB)",  "inputGain",  std::nullopt, "LeftKnob",  { 235, 305 }, BinaryData::knob_left_png,  BinaryData::knob_left_pngSize,  217.0f, 9.0f },
        { "input gain minimum",         "inputGain",  0.0f,         "LeftKnob",  { 235, 305 }, BinaryData::knob_left_png,  BinaryData::knob_left_pngSize,  217.0f, 9.0f },
        { "input gain maximum",         "inputGain",  24.0f,        "LeftKnob",  { 235, 305 }, BinaryData::knob_left_png,  BinaryData::knob_left_pngSize,  217.0f, 9.0f },
        { "output gain minimum",        "outputGain", -24.0f,       "RightKnob", { 585, 305 }, BinaryData::knob_right_png, BinaryData::knob_right_pngSize, 127.0f, -8.7f },
        { "output gain default (0 dB)", "outputGain", std::nullopt, "RightKnob", { 585, 305 }, BinaryData::knob_right_png, BinaryData::knob_right_pngSize, 127.0f, -8.7f },
        { "output gain maximum",        "outputGain", 0.0f,         "RightKnob", { 585, 305 }, BinaryData::knob_right_png, BinaryData::knob_right_pngSize, 127.0f, -8.7f },
    };

    for (const auto& c : cases)
    {
        // A new instance for each case, so that a case without a dB value really sees the default
        // and not what the previous case set.
        Session s;

        if (c.db)
            s.set (c.id, *c.db);

        // Measuring the stored face with the same function as the painted one makes any bias in
        // the measurement cancel out of the comparison below.
        const auto atRest = pointerDegrees (juce::ImageFileFormat::loadFrom (c.face, (size_t) c.faceBytes), { 75, 75 });
        EXPECT_LT (angularDistance (atRest, c.designedRest), 3.0f) << c.knob << "'s face as stored: pointer at " << atRest << " degrees";
        const auto arc = s.knob (c.knob).getRotaryParameters();
        // getValue is the proportion, 0 at a parameter's minimum and 1 at its maximum, so the
        // cases stand at the two ends of the arc. Everything here is in radians until the next
        // line converts it.
        const auto turn = arc.startAngleRadians + s.parameter (c.id).getValue() * (arc.endAngleRadians - arc.startAngleRadians) + c.offset;
        // fmod keeps the sign, so this may be negative; angularDistance copes with that.
        const auto expected = std::fmod (atRest + juce::radiansToDegrees (turn), 360.0f);

        const auto seen = pointerDegrees (s.paint(), c.centre);
        EXPECT_LT (angularDistance (seen, expected), 3.0f) << c.what << ": pointer at " << seen << " degrees, not " << expected
                                                           << " (" << atRest << " in the picture as stored)";
    }
}

TEST (Editor, AtScaleTwoEveryPixelComesFromThe2xPictures)
{
    // Outside the knobs, the editor at 2x is the 2x plate under the 2x overlay, pixel for
    // pixel to its edges (at 0 dB the meter hides behind the overlay's face).
    Session s;
    const auto painted = s.paint (2.0f);
    // Stops the test if the size is wrong, since the loops below use fixed bounds.
    ASSERT_EQ (painted.getBounds(), juce::Rectangle<int> (1600, 1000));

    auto expected = juce::ImageFileFormat::loadFrom (BinaryData::background_2x_png, BinaryData::background_2x_pngSize);
    // The overlay goes on top of the plate, in the order the editor must follow; reversed, the
    // see-through parts would blend differently.
    juce::Graphics (expected).drawImageAt (
        juce::ImageFileFormat::loadFrom (BinaryData::meter_overlay_2x_png, BinaryData::meter_overlay_2x_pngSize), 0, 0);

    // Knob bounds are in the editor's pixels, so position and size are both doubled: (150, 190,
    // 170, 200) becomes (300, 380, 340, 400).
    const auto knobs = { s.knob ("LeftKnob").getBounds() * 2, s.knob ("RightKnob").getBounds() * 2 };
    int differing = 0;

    // Every differing pixel is counted, but only the first five are reported; the count comes last
    // in the condition so that knob pixels and matching ones don't raise it.
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1600; ++x)
            if (std::none_of (knobs.begin(), knobs.end(), [&] (auto knob) { return knob.contains (x, y); })
                && painted.getPixelAt (x, y) != expected.getPixelAt (x, y) && ++differing <= 5)
                ADD_FAILURE() << "(" << x << ", " << y << ") is " << painted.getPixelAt (x, y).toDisplayString (true)
                              << ", the 2x pictures have " << expected.getPixelAt (x, y).toDisplayString (true);

    EXPECT_EQ (differing, 0);

    // The knob faces are turned, so resampled: turning the 2x face keeps about 0.6 of its
    // picture's grain, the 1x face stretched to twice its size about 0.4.
    const auto face2x = juce::ImageFileFormat::loadFrom (BinaryData::knob_left_2x_png, BinaryData::knob_left_2x_pngSize);
    // The yardstick for both knobs, as the artwork test holds the right face to be the left one
    // turned. The limit of 0.5 lies between the two figures above, and the centres are the 1x ones
    // doubled: (235, 305) becomes (470, 610).
    const auto sharp = grain (face2x, { 150, 150 }, 100);

    for (const auto& [name, centre] : { std::pair { "LeftKnob", juce::Point<int> (470, 610) },
                                        std::pair { "RightKnob", juce::Point<int> (1170, 610) } })
        EXPECT_GT (grain (painted, centre, 100), 0.5 * sharp) << name << ": the face looks stretched";
}

TEST (Editor, MeterBarTruncatesToWholeRows)
{
    struct Case
    {
        float db;
        int barHeight;
    };

    // 200 rows stand for 5 dB, 40 to the dB, rounded down: 0.024 dB is 0.96 rows and gives 0,
    // 0.026 is 1.04 and gives 1, 2.4975 is 99.9 and gives 99. Beyond 5 dB the bar stays full; a
    // positive value or NaN gives none.
    const Case cases[] { { 0.0f, 0 }, { -0.024f, 0 }, { -0.026f, 1 }, { -0.5f, 20 }, { -2.4975f, 99 },
                         { -2.5f, 100 }, { -4.99f, 199 }, { -5.0f, 200 }, { -6.0f, 200 }, { 0.5f, 0 },
                         { std::numeric_limits<float>::quiet_NaN(), 0 } };

    // The meter stands alone here, without plate or overlay, so a pixel it leaves unpainted stays
    // fully transparent.
    GainReductionMeterComponent meter;
    meter.setBounds (0, 0, 40, 200);

    for (const auto& c : cases)
    {
        meter.gainReductionDb = c.db;
        const auto image = meter.createComponentSnapshot (meter.getLocalBounds());

        // Row 0 and row 199 belong to the black frame, which is drawn over the bar.
        EXPECT_EQ (image.getPixelAt (0, 100).getARGB(), 0xff000000) << c.db << " dB: frame";

        for (int y = 1; y < 199; ++y)
        {
            // A bar of n rows fills rows 0 to n - 1. At -0.026 dB its one row lies under the
            // frame, so no red is expected.
            const auto expected = y < c.barHeight ? 0xff8b0000u : 0u;
            ASSERT_EQ (image.getPixelAt (20, y).getARGB(), expected) << c.db << " dB: row " << y;
        }
    }
}

TEST (Editor, MeterLightsTheSlitsFromTheTop)
{
    struct Case
    {
        float db;
        int litSlits;
    };

    // A slit is lit once the bar passes its sampled row. At -2.4975 dB the bar has 99 rows and
    // ends at editor row 243: the seventh slit, sampled at 238, is lit and the eighth, at 252, is
    // not.
    const Case cases[] { { 0.0f, 0 }, { -0.024f, 0 }, { -0.026f, 0 }, { -2.4975f, 7 }, { -5.0f, 14 },
                         { -6.0f, 14 }, { std::numeric_limits<float>::quiet_NaN(), 0 } };

    Session s;

    for (const auto& c : cases)
    {
        s.meter().gainReductionDb = c.db;
        const auto image = s.paint();

        for (int slit = 0; slit < 14; ++slit)
            EXPECT_EQ (isLitRed (image.getPixelAt (399, slitRows[slit])), slit < c.litSlits)
                << c.db << " dB: slit " << slit << " at (399, " << slitRows[slit] << ") is "
                << image.getPixelAt (399, slitRows[slit]).toDisplayString (true);

        // Row 243 is meter row 98, the last one a bar of 99 rows fills, so from -2.4975 dB on
        // there is red behind this pixel for the overlay to hide.
        EXPECT_FALSE (isLitRed (image.getPixelAt (399, 243))) << c.db << " dB: the frame hides the bar between slits";
    }
}

TEST (Editor, MeterShowsTheDeeperStageOneReduction)
{
    struct Case
    {
        float mid, side;
        float db;
    };

    // The smaller gain counts, whichever channel has it: 20 log10 (0.7) is -3.098 dB. The result
    // is held between -5 and 0, so 0.5 (-6.02 dB) and 0, whose logarithm has no finite value, both
    // give -5, and gains above 1 give 0.
    const Case cases[] { { 1.0f, 1.0f, 0.0f }, { 0.9f, 0.7f, -3.098f }, { 0.7f, 0.9f, -3.098f },
                         { 0.5f, 1.0f, -5.0f }, { 1.0f, 0.0f, -5.0f }, { 1.2f, 1.5f, 0.0f } };

    Session s;

    for (const auto& c : cases)
    {
        // Puts the gains in place without running audio and has the editor read them at once, so
        // the test doesn't wait for a timer.
        s.processor.stage1Gains[0] = c.mid;
        s.processor.stage1Gains[1] = c.side;
        s.editor->showStageOneReduction();
        EXPECT_NEAR (s.meter().gainReductionDb, c.db, 0.001f) << "gains " << c.mid << " / " << c.side;
    }
}

TEST (Editor, MeterAsksToRepaintExactlyTheRowsItsBarGainsOrLoses)
{
    // JUCE tells a component's cached image about every area it must paint again: this one
    // only writes the areas down, so the meter's repaint requests can be read.
    struct RepaintRequests final : juce::CachedComponentImage
    {
        std::vector<juce::Rectangle<int>> areas;
        void paint (juce::Graphics&) override {}
        // A repaint of the whole meter is written down as a rectangle no bar change can produce,
        // so it fails the comparison. Returning false tells JUCE that the request is dealt with
        // here.
        bool invalidateAll() override { areas.push_back ({ -1, -1, 0, 0 }); return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return false; }
        void releaseResources() override {}
    };

    // Stage one's gain, as the meter's clock reads it, and the bar's height in rows (of 200) it paints:
    // silence, steady limiting, limiting that moves within a row and across rows, and back.
    struct Step { float gain; int rows; };
    // Rows are 40 per dB, rounded down: 0.99 is -0.0873 dB, 3.49 rows, and 0.9899 is 3.53, so both
    // show 3 and the step between them must ask for nothing. Likewise 0.5 and 0.1 both fill the
    // bar.
    const Step steps[] { { 1.0f, 0 }, { 1.0f, 0 }, { 0.999f, 0 }, { 0.99f, 3 }, { 0.99f, 3 }, { 0.9899f, 3 },
                         { 0.9f, 36 }, { 0.9f, 36 }, { 0.5f, 200 }, { 0.1f, 200 }, { 0.9f, 36 }, { 1.0f, 0 },
                         { std::numeric_limits<float>::quiet_NaN(), 0 }, { 0.0f, 200 }, { 1.0f, 0 } };

    Session s;
    // The meter takes ownership and deletes this object, so the raw pointer is good for as long as
    // the session's editor lives.
    auto* requests = new RepaintRequests();
    s.meter().setCachedComponentImage (requests);
    int shown = 0;

    for (const auto& step : steps)
    {
        requests->areas.clear();
        s.processor.stage1Gains[0] = step.gain;
        s.processor.stage1Gains[1] = 1.0f;
        s.editor->showStageOneReduction();

        const auto at = "gain " + juce::String (step.gain) + " after a bar of " + juce::String (shown) + " rows";
        if (step.rows == shown)
        {
            EXPECT_TRUE (requests->areas.empty()) << at << ": the bar stands still, yet a repaint was asked for";
        }
        else
        {
            // The band between the old and new ends of the bar, the same whether it grows or
            // shrinks: between 36 and 200 rows it is 164 rows from row 36.
            const juce::Rectangle<int> changed (0, juce::jmin (shown, step.rows), 40, std::abs (step.rows - shown));
            // Must stop the step before areas[0] is read, as the list may be empty.
            ASSERT_EQ (requests->areas.size(), 1u) << at;
            EXPECT_EQ (requests->areas[0], changed) << at << ": asked for " << requests->areas[0].toString()
                                                    << ", the rows that changed are " << changed.toString();
        }
        shown = step.rows;
    }
}

TEST (Editor, DoubleClickReturnsAKnobToItsDefault)
{
    for (const auto& [knob, id, moved] : { std::tuple { "LeftKnob", "inputGain", 12.0f },
                                           std::tuple { "RightKnob", "outputGain", -12.0f } })
    {
        Session s;
        s.set (id, moved);
        auto& slider = s.knob (knob);

        // (85, 115) is the centre of the face in the knob's coordinates: 235 - 150 and 305 - 190
        // on the left, 585 - 500 and 305 - 190 on the right.
        slider.mouseDoubleClick (mouse (slider, { 85.0f, 115.0f }, { 85.0f, 115.0f }, 2, false));
        EXPECT_FLOAT_EQ (s.decibels (id), 0.0f) << knob;
    }
}

TEST (Editor, ADragIsOneHostGesture)
{
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        // Picks which counter to raise, so a gesture left open would show as begun and ended
        // disagreeing.
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }
        int begun = 0, ended = 0, changes = 0;
    };

    Session s;
    GestureCounter counter;
    s.parameter ("inputGain").addListener (&counter);
    auto& slider = s.knob ("LeftKnob");
    const juce::Point<float> start { 85.0f, 115.0f };

    slider.mouseDown (mouse (slider, start, start, 1, false));
    // Eight moves, from 110 up to 40, all carrying the same starting point as one held drag does.
    for (float y = 110.0f; y >= 40.0f; y -= 10.0f)
        slider.mouseDrag (mouse (slider, { 85.0f, y }, start, 1, true));
    slider.mouseUp (mouse (slider, { 85.0f, 40.0f }, start, 1, true));

    // The counter is destroyed before the session, so the parameter must let go of it first.
    s.parameter ("inputGain").removeListener (&counter);
    EXPECT_EQ (counter.begun, 1);
    EXPECT_EQ (counter.ended, 1);
    // More than one change shows that the value follows the drag as it goes, not just when the
    // button is released.
    EXPECT_GT (counter.changes, 1);
    EXPECT_GT (s.decibels ("inputGain"), 0.0f) << "dragging up turns the input gain up";
}

TEST (Editor, ReopeningShowsTheCurrentValues)
{
    Session s;
    s.set ("inputGain", 6.5f);
    s.editor.reset();

    // Set while no editor exists, so the new one can have these values from nowhere but the
    // parameters.
    s.set ("inputGain", 18.0f);
    s.set ("outputGain", -7.25f);
    s.editor = std::make_unique<BrimstackAudioProcessorEditor> (s.processor);

    const auto shownText = [&] (const char* name)
    {
        // The slider's value text is a Label among its children. Without one the result is empty
        // and the comparison fails.
        for (auto* c : s.knob (name).getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c))
                return label->getText();
        return juce::String();
    };

    EXPECT_DOUBLE_EQ (s.knob ("LeftKnob").getValue(), 18.0);
    EXPECT_DOUBLE_EQ (s.knob ("RightKnob").getValue(), -7.25);
    EXPECT_EQ (shownText ("LeftKnob"), "18.00 dB");
    EXPECT_EQ (shownText ("RightKnob"), "-7.25 dB");
}

TEST (Editor, ComesAndGoesWhileAudioRuns)
{
    BrimstackAudioProcessor processor;
    constexpr int blockSize = 256;
    processor.prepareToPlay (48000.0, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (5);

        while (! stop)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 4.0f * (random.nextFloat() - 0.5f));

            processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    // Waits for a processed block, so that there are gains from real audio before the first editor
    // reads them.
    while (blocks == 0)
        std::this_thread::yield();

    float lastShown = 0.0f;

    for (int round = 0; round < 10; ++round)
    {
        // Each round builds and destroys an editor while the audio thread keeps calling
        // processBlock on the same processor.
        BrimstackAudioProcessorEditor editor (processor);
        editor.showStageOneReduction();
        juce::ignoreUnused (editor.createComponentSnapshot (editor.getLocalBounds()));

        for (auto* c : editor.getChildren())
        {
            // Moves the parameters from this thread while the audio thread is processing: the
            // input goes from 0 to 9 dB over the ten rounds, the output from -24 to -15.
            if (auto* knob = dynamic_cast<juce::Slider*> (c))
                knob->setValue (knob->getMinimum() + round, juce::sendNotificationSync);
            else if (auto* meter = dynamic_cast<GainReductionMeterComponent*> (c))
                lastShown = meter->gainReductionDb;
        }
    }

    // The thread must have ended before the resources are released, as processBlock may be using
    // them until then.
    stop = true;
    audio.join();
    processor.releaseResources();

    EXPECT_LT (lastShown, 0.0f) << "noise peaking at 2.0 is limited, and the meter shows it";
}
