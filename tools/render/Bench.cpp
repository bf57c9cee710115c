#include "Bench.h"

#include "Demo.h"
#include "Failure.h"
#include "Hosting.h"

#include <iostream>
#include <limits>

namespace
{
    constexpr int blockSize = 512;
    constexpr double seconds = 20.0;
    constexpr int passes = 3;

    // The fastest of a few passes over the signal, as audio seconds per second of processing.
    double realTimeFactor (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& signal, double rate)
    {
        const auto busChannels = juce::jmax (2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (busChannels, blockSize);
        juce::MidiBuffer midi;
        auto fastest = std::numeric_limits<double>::max();

        plugin.setNonRealtime (false);
        plugin.prepareToPlay (rate, blockSize);

        for (int pass = 0; pass < passes; ++pass)
        {
            double elapsed = 0.0;

            for (int start = 0; start + blockSize <= signal.getNumSamples(); start += blockSize)
            {
                buffer.clear();
                buffer.copyFrom (0, 0, signal, 0, start, blockSize);
                buffer.copyFrom (1, 0, signal, 1, start, blockSize);

                const auto begin = juce::Time::getHighResolutionTicks();
                plugin.processBlock (buffer, midi);
                elapsed += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - begin);
            }

            fastest = juce::jmin (fastest, elapsed);
        }

        plugin.releaseResources();
        return (double) (signal.getNumSamples() / blockSize * blockSize) / rate / fastest;
    }
}

void bench (const Options& options)
{
    const double rates[] { 48000.0, 96000.0 };
    const auto plugins = options.plugins.isEmpty() ? juce::StringArray { juce::String() } : options.plugins;
    // The demo signal pushed 6 dB over full scale, so that every limiter has work to do at its defaults.
    const juce::AudioBuffer<float> signals[] { Demo::signal (rates[0], seconds, 2.0f), Demo::signal (rates[1], seconds, 2.0f) };

    std::cout << "Real-time factor, stereo, blocks of " << blockSize << ", fastest of " << passes << " passes over "
              << seconds << " s (higher is faster)\n\n"
              << juce::String ("plug-in").paddedRight (' ', 48) << juce::String ("48000 Hz").paddedLeft (' ', 12)
              << juce::String ("96000 Hz").paddedLeft (' ', 12) << "\n";

    Hosting hosting;

    for (const auto& name : plugins)
    {
        juce::String label, row;

        for (size_t r = 0; r < 2; ++r)
        {
            auto plugin = hosting.load (name, rates[r], blockSize);

            if (! Hosting::setChannels (*plugin.instance, 2))
                throw Failure { Failure::plugin, plugin.label + " refuses stereo" };

            label = plugin.label;
            row << (juce::String (juce::roundToInt (realTimeFactor (*plugin.instance, signals[r], rates[r]))) + "x").paddedLeft (' ', 12);
        }

        std::cout << label.paddedRight (' ', 48) << row << "\n" << std::flush;
    }
}
