// brimstack-artwork resources/                      draws the four editor pictures at 1x and 2x
//                                                    and the app's icon into resources/
// brimstack-artwork screenshot docs/screenshot.png  renders the editor for the README
#include "Artwork.h"
#include "Screenshot.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
    // Gives the process's exit status: 0 once every picture is written, 1 at the first failure,
    // with the pictures written before it left in place.
    int drawPictures (const juce::File& directory)
    {
        Artwork::Fonts fonts;
        juce::String error;

        // Loaded before the directory is made, so a missing font leaves the disk untouched.
        if (! Artwork::loadFonts (juce::File ("/usr/share/fonts/truetype/dejavu"), fonts, error))
        {
            std::cerr << error << '\n';
            return 1;
        }

        // Kept in a variable because the right knob is this same picture turned, not a second
        // drawing.
        const auto knobLeft = Artwork::drawKnobLeft();
        const auto knobLeft2x = Artwork::drawKnobLeft (2);
        // Building this table draws every picture, so writing starts only when all are in memory.
        const std::pair<const char*, juce::Image> pictures[] {
            { "knob_left.png", knobLeft },
            { "knob_right.png", Artwork::turnCounterClockwise (knobLeft) },
            { "meter_overlay.png", Artwork::drawMeterOverlay() },
            { "background.png", Artwork::drawBackground (fonts) },
            { "knob_left_2x.png", knobLeft2x },
            { "knob_right_2x.png", Artwork::turnCounterClockwise (knobLeft2x) },
            { "meter_overlay_2x.png", Artwork::drawMeterOverlay (2) },
            { "background_2x.png", Artwork::drawBackground (fonts, 2) },
            { "brimstack.png", Artwork::drawIcon() },
        };

        directory.createDirectory();

        for (const auto& [name, image] : pictures)
        {
            if (! Artwork::writePng (image, directory.getChildFile (name)))
            {
                std::cerr << "cannot write " << directory.getChildFile (name).getFullPathName() << '\n';
                return 1;
            }
        }

        return 0;
    }
}

int main (int argc, char* argv[])
{
    // Lives until main returns, as the editor that a screenshot renders needs JUCE's GUI set up
    // throughout.
    const juce::ScopedJuceInitialiser_GUI juce;
    // Relative arguments start from here; getChildFile takes an absolute path as it is.
    const auto here = juce::File::getCurrentWorkingDirectory();

    // argc counts the program's name too, so "screenshot" alone gives 2 and is taken below as a
    // directory to draw into.
    if (argc == 3 && juce::String (argv[1]) == "screenshot")
    {
        const auto file = here.getChildFile (argv[2]);
        file.getParentDirectory().createDirectory();

        if (Screenshot::render (file))
            return 0;

        std::cerr << "cannot write " << file.getFullPathName() << '\n';
        return 1;
    }

    if (argc == 2)
        return drawPictures (here.getChildFile (argv[1]));

    std::cerr << "usage: brimstack-artwork <resources-dir>\n"
                 "       brimstack-artwork screenshot <file.png>\n";
    // Differs from the 1 of a failed run, so a script can tell wrong arguments apart.
    return 2;
}
