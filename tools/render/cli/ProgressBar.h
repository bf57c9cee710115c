#pragma once

#include <juce_core/juce_core.h>

#include <iostream>
#include <string>

// A progress line on stderr, redrawn in place, only when asked to show (a terminal, a render
// long enough to wait for); cleared when it goes.
class ProgressBar
{
public:
    explicit ProgressBar (bool show) : visible (show) {}

    ~ProgressBar()
    {
        if (visible && shown >= 0)
            std::cerr << "\r" << std::string (79, ' ') << "\r" << std::flush;
    }

    // `note` follows the percentage, e.g. which files are done.
    void update (double fraction, const juce::String& note = {})
    {
        const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));

        if (! visible || (percent == shown && note == shownNote))
            return;

        shown = percent;
        shownNote = note;
        const auto filled = (size_t) (percent * 40 / 100);
        std::cerr << "\rrendering [" << std::string (filled, '#') << std::string (40 - filled, '.') << "] " << percent << "%"
                  << (note.isEmpty() ? juce::String() : "  " + note).paddedRight (' ', 20) << std::flush;
    }

private:
    bool visible;
    int shown = -1;
    juce::String shownNote;
};
