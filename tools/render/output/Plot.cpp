/*
 * Boils a whole render down to one slot per pixel column and paints it as three stacked lanes:
 * input, output and gain reduction. While the pass runs, each frame is mapped to its column and
 * can only widen or deepen what is stored there, so memory follows the picture's width and not the
 * length of the audio. The loudness curves and true peaks arrive as finished measurements. draw()
 * changes nothing and shows what has been gathered so far, so it belongs after the other calls.
 */
#include "output/Plot.h"

#include "PlotFont.h"

#include <cmath>

// A total of zero becomes 1, so columnOf() never divides by zero. The width must be at least 1, as
// every frame needs a column to land in.
Plot::Plot (int w, int h, juce::int64 total)
    : width (w), height (h), totalSamples (juce::jmax ((juce::int64) 1, total)), columns ((size_t) w), reductions ((size_t) w, 0.0f)
{
}

int Plot::columnOf (juce::int64 frame) const noexcept
{
    // The product comes before the division: with 1000 columns and 48000 frames, frame 24000 lands
    // in column 500. Frame 48000, one past the end, would give 1000 and is held to 999.
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) width - 1, frame * width / totalSamples);
}

void Plot::add (juce::int64 frame, float inLow, float inHigh, float outLow, float outHigh) noexcept
{
    auto& c = columns[(size_t) columnOf (frame)];

    // The first frame replaces the zeros a column starts with; merged with them, samples that all
    // lie between 0.2 and 0.5 would show a low of 0.
    if (! c.seen)
    {
        c = { inLow, inHigh, outLow, outHigh, true };
    }
    else
    {
        c.inLow = juce::jmin (c.inLow, inLow);
        c.inHigh = juce::jmax (c.inHigh, inHigh);
        c.outLow = juce::jmin (c.outLow, outLow);
        c.outHigh = juce::jmax (c.outHigh, outHigh);
    }

}

void Plot::addReduction (juce::int64 frame, float reductionDb) noexcept
{
    auto& deepest = reductions[(size_t) columnOf (frame)];
    deepest = juce::jmax (deepest, reductionDb);
}

void Plot::setLoudness (std::vector<float> input, std::vector<float> output)
{
    inputLoudness = std::move (input);
    outputLoudness = std::move (output);
}

void Plot::setTruePeaks (double written, double decoded, const juce::String& codec)
{
    // From decibels to a linear level: -6 dBTP gives about 0.501. Minus infinity gives 0, which
    // draw() takes, for the decoded peak, as nothing to mark.
    writtenPeak = std::pow (10.0, written / 20.0);
    decodedPeak = std::pow (10.0, decoded / 20.0);
    decodedCodec = codec;
}

juce::Image Plot::draw (const juce::String& title, double seconds) const
{
    const juce::Colour background (0xff15171c), lane (0xff1f232b), grid (0xff363c48), text (0xffc8ccd4),
                       inColour (0xff6f8fb8), outColour (0xffe0a040), reductionColour (0xffd0503c),
                       loudnessColour (0xfff2f2f2), writtenPeakColour (0xff40c8c8), decodedPeakColour (0xffd060d0);

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    // The renderer carries its labels' font: a server may have none installed.
    g.setFont (juce::FontOptions (juce::Typeface::createSystemTypefaceFor (PlotFont::DejaVuSans_ttf, PlotFont::DejaVuSans_ttfSize))
                   .withHeight (13.0f));

    const auto margin = 8, titleHeight = 20, labelHeight = 16;
    // Title and lanes are cut off the top of this rectangle in turn, so the order of the calls is
    // the order down the picture.
    auto area = juce::Rectangle<int> (width, height).reduced (margin);
    g.setColour (text);
    g.drawText (title + "  (" + juce::String (seconds, 2) + " s)", area.removeFromTop (titleHeight), juce::Justification::centredLeft);

    // Waveforms get the room they need to be read; the reduction lane is a strip below them.
    const auto laneHeight = (area.getHeight() - 3 * labelHeight - 2 * margin) * 2 / 5;
    // The strip takes what the waveforms leave, rounding included. A picture 600 high has 564
    // under the title; less 48 for labels and 16 for gaps that is 500, so 200 for each waveform
    // and 100 here.
    const auto reductionHeight = area.getHeight() - 3 * labelHeight - 2 * margin - 2 * laneHeight;

    float deepest = 0.0f;
    for (const auto reduction : reductions)
        deepest = juce::jmax (deepest, reduction);
    // The scale ends on a whole decibel, so 3.2 gives 4, and is at least 1, so that the division
    // by it holds when nothing was reduced.
    const auto scaleDb = juce::jmax (1.0f, std::ceil (deepest));

    const auto drawLane = [&] (const juce::String& label, int laneH, auto&& drawColumns)
    {
        g.setColour (text);
        g.drawText (label, area.removeFromTop (labelHeight), juce::Justification::centredLeft);
        const auto box = area.removeFromTop (laneH);
        area.removeFromTop (margin);
        g.setColour (lane);
        g.fillRect (box);
        drawColumns (box);
    };

    const auto waveform = [&] (juce::Colour colour, float Column::* low, float Column::* high)
    {
        // Colour and member pointers are captured by value, because the returned lambda outlives
        // the parameters of this call.
        return [&, colour, low, high] (juce::Rectangle<int> box)
        {
            const auto middle = (float) box.getCentreY(), half = (float) box.getHeight() * 0.5f;
            g.setColour (grid);
            g.drawHorizontalLine (box.getCentreY(), (float) box.getX(), (float) box.getRight());
            g.setColour (colour);

            for (int x = 0; x < box.getWidth(); ++x)
            {
                // The box is narrower than the picture by both margins, so its pixels are spread
                // over the columns: with 1000 columns and a box of 984, pixel 983 reads column
                // 998.
                const auto& c = columns[(size_t) (x * width / box.getWidth())];
                if (! c.seen)
                    continue;

                const auto top = middle - juce::jlimit (-1.0f, 1.0f, c.*high) * half;
                const auto bottom = middle - juce::jlimit (-1.0f, 1.0f, c.*low) * half;
                // Silence puts both edges on the middle; the least height of one pixel keeps it
                // visible.
                g.fillRect ((float) (box.getX() + x), top, 1.0f, juce::jmax (1.0f, bottom - top));
            }
        };
    };

    // Short-term loudness from -40 LUFS at the lane's foot to 0 LUFS at its top; silence draws
    // no line. Each value covers the 100 ms that ends at it.
    const auto withLoudness = [&] (auto&& drawWaveform, const std::vector<float>& loudness)
    {
        // The waveform lambda is copied, since the one passed in is a temporary, but the loudness
        // is held by reference and must outlive the result, as the members do.
        return [&, drawWaveform] (juce::Rectangle<int> box)
        {
            drawWaveform (box);
            juce::Path line;
            bool drawing = false;
            const auto totalSeconds = juce::jmax (1.0e-9, seconds);

            for (size_t k = 0; k < loudness.size(); ++k)
            {
                if (! std::isfinite (loudness[k]) || loudness[k] < -40.0f)
                {
                    drawing = false;
                    continue;
                }

                // In a file of 10 s, k = 49 ends at 5 s and lands halfway across. The minimum
                // keeps a value that ends past the file inside the box.
                const auto x = (float) box.getX() + (float) box.getWidth() * (float) juce::jmin (1.0, 0.1 * (double) (k + 1) / totalSeconds);
                const auto y = (float) box.getBottom() - (float) box.getHeight() * (juce::jmin (0.0f, loudness[k]) + 40.0f) / 40.0f;

                if (drawing)
                    line.lineTo (x, y);
                else
                    line.startNewSubPath (x, y);

                drawing = true;
            }

            g.setColour (loudnessColour);
            g.strokePath (line, juce::PathStrokeType (1.5f));
        };
    };

    const auto loudnessNote = inputLoudness.empty() ? juce::String() : juce::String (", white: short-term loudness, -40 to 0 LUFS");
    drawLane ("input (clipped to full scale for display)" + loudnessNote, laneHeight,
              withLoudness (waveform (inColour, &Column::inLow, &Column::inHigh), inputLoudness));
    // The true peaks, as levels either way of the middle, where a codec read the output back.
    const auto marked = decodedPeak > 0.0;
    const auto outputLane = withLoudness (waveform (outColour, &Column::outLow, &Column::outHigh), outputLoudness);
    const auto peakNote = marked ? juce::String ("; cyan: true peak, magenta: decoded (") + decodedCodec + ")" : juce::String();
    drawLane ("output" + loudnessNote + peakNote, laneHeight, [&] (juce::Rectangle<int> box)
    {
        outputLane (box);
        const auto middle = (float) box.getCentreY(), half = (float) box.getHeight() * 0.5f;

        for (const auto& [peak, colour] : { std::pair { writtenPeak, writtenPeakColour }, std::pair { decodedPeak, decodedPeakColour } })
        {
            if (! marked)
                break;

            const auto offset = juce::jmin (1.0f, (float) peak) * half;
            g.setColour (colour);
            g.drawHorizontalLine ((int) std::round (middle - offset), (float) box.getX(), (float) box.getRight());
            // At full scale middle + offset is the row just below the box, so one is taken off.
            g.drawHorizontalLine ((int) std::round (middle + offset) - 1, (float) box.getX(), (float) box.getRight());
        }
    });
    drawLane (hasReduction ? "stage-one gain reduction, 0 to -" + juce::String (scaleDb, 0) + " dB"
                           : juce::String ("gain reduction: n/a for this plug-in"),
              reductionHeight,
              [&] (juce::Rectangle<int> box)
              {
                  g.setColour (reductionColour);

                  for (int x = 0; x < box.getWidth(); ++x)
                  {
                      // Bars hang from the top: 2 dB on a scale of 4 fills half the height.
                      const auto depth = (float) box.getHeight() * reductions[(size_t) (x * width / box.getWidth())] / scaleDb;
                      if (depth > 0.0f)
                          g.fillRect ((float) (box.getX() + x), (float) box.getY(), 1.0f, juce::jmax (1.0f, depth));
                  }
              });

    return image;
}
