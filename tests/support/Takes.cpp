/*
 * Slides the render along the take, keeps the lag whose products sum highest, then measures the
 * sample differences at that lag alone and words them for a test's output.
 */
#include "Takes.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Takes
{
    Difference compare (const juce::AudioBuffer<float>& take, const juce::AudioBuffer<float>& render,
                        int soundStart, int widestLag, double rate)
    {
        Difference d;
        const auto length = render.getNumSamples();
        const auto channels = std::min (take.getNumChannels(), render.getNumChannels());

        // Reads below reach index length - 1 + widestLag at most, so this keeps them inside the
        // take.
        if (take.getNumSamples() < length + widestLag)
            return d;

        // Below zero, so a silent stretch, summing to 0, still settles on lag 0.
        auto best = -1.0;
        for (int lag = 0; lag <= widestLag; ++lag)
        {
            auto sum = 0.0;
            for (int c = 0; c < channels; ++c)
                for (int i = soundStart; i < std::min (length, soundStart + 8192); ++i)
                    sum += (double) take.getSample (c, i + lag) * render.getSample (c, i);

            if (sum > best)
                std::tie (best, d.lag) = std::pair { sum, lag };
        }

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
            {
                const auto off = std::abs (take.getSample (c, i + d.lag) - render.getSample (c, i));

                // Channels run one after another: a difference at 500 in channel 0 gives way to
                // one at 120 in channel 1.
                if (off > 0.0f && (d.sample < 0 || i < d.sample))
                    std::tie (d.channel, d.sample) = std::pair { c, i };

                d.largest = std::max (d.largest, off);
                // Counted from the render's start, not from soundStart.
                if (i < (int) rate)
                    d.firstSecond = std::max (d.firstSecond, off);
            }

        return d;
    }

    std::string describe (const Difference& d)
    {
        return std::to_string (d.lag) + " frames late, largest difference " + juce::String (d.largest).toStdString()
             + ", in the first second " + juce::String (d.firstSecond).toStdString();
    }
}
