/*
 * Times how much faster than real time Brimstack and the plug-ins given process a loud stereo
 * signal, at two sample rates. Each plug-in is loaded at each rate, set to stereo and run over the
 * signal for that rate, and its row is printed as soon as both figures are in. The rows are kept,
 * so that at the end each Brimstack row can be set against the fastest peer at each rate. A
 * plug-in that refuses stereo ends the run with a Failure.
 */
#include "Bench.h"

#include "Demo.h"
#include "Failure.h"
#include "Hosting.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <vector>

namespace
{
    constexpr int blockSize = 512;
    constexpr double seconds = 20.0;
    constexpr int passes = 3;

    // The fastest of a few passes over the signal, as audio seconds per second of processing.
    double realTimeFactor (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& signal, double rate)
    {
        // At least two channels, since the loop below writes channels 0 and 1 whatever the plug-in
        // has; more where its buses need them.
        const auto busChannels = juce::jmax (2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (busChannels, blockSize);
        juce::MidiBuffer midi;
        auto fastest = std::numeric_limits<double>::max();

        // Timed as in live playback, since a plug-in may work differently when told that it
        // renders offline.
        plugin.setNonRealtime (false);
        plugin.prepareToPlay (rate, blockSize);

        for (int pass = 0; pass < passes; ++pass)
        {
            double elapsed = 0.0;

            // Whole blocks only: frames left over at the end are neither processed here nor
            // counted in the result.
            for (int start = 0; start + blockSize <= signal.getNumSamples(); start += blockSize)
            {
                // The plug-in writes its output over its input, so the last block's output is
                // cleared from the channels that the copies below do not fill.
                buffer.clear();
                buffer.copyFrom (0, 0, signal, 0, start, blockSize);
                buffer.copyFrom (1, 0, signal, 1, start, blockSize);

                // The clock runs around processBlock alone, leaving the clearing and copying out.
                const auto begin = juce::Time::getHighResolutionTicks();
                plugin.processBlock (buffer, midi);
                elapsed += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - begin);
            }

            // Other work on the machine can only add time, so the shortest pass is the nearest to
            // the plug-in's own cost.
            fastest = juce::jmin (fastest, elapsed);
        }

        plugin.releaseResources();
        // 960000 frames at 48000 Hz are 20 s of audio; a fastest pass of 0.1 s makes the factor
        // 200.
        return (double) (signal.getNumSamples() / blockSize * blockSize) / rate / fastest;
    }
}

void bench (const Options& options)
{
    const double rates[] { 48000.0, 96000.0 };
    // The demo signal pushed 6 dB over full scale, so that every limiter has work to do at its defaults.
    const juce::AudioBuffer<float> signals[] { Demo::signal (rates[0], seconds, 2.0f), Demo::signal (rates[1], seconds, 2.0f) };

    std::cout << "Real-time factor, stereo, blocks of " << blockSize << ", fastest of " << passes << " passes over "
              << seconds << " s (higher is faster)\n";
    // Being set is enough, whatever the value.
    if (std::getenv ("BRIMSTACK_NO_AVX2") != nullptr)
        std::cout << "BRIMSTACK_NO_AVX2 is set: Brimstack runs its baseline SSE2 path\n";
    std::cout << "\n"
              << juce::String ("plug-in").paddedRight (' ', 48) << juce::String ("48000 Hz").paddedLeft (' ', 12)
              << juce::String ("96000 Hz").paddedLeft (' ', 12) << "\n";

    struct Row
    {
        juce::String label;
        bool isBrimstack = false;
        double factors[2] {};
    };

    // Brimstack first, then every plug-in given; the peers are there to be compared with.
    auto plugins = options.plugins;
    // The empty name stands for the default Brimstack.
    plugins.insert (0, {});
    Hosting hosting;
    std::vector<Row> rows;

    for (const auto& name : plugins)
    {
        Row row;

        for (size_t r = 0; r < 2; ++r)
        {
            auto plugin = hosting.load (name, rates[r], blockSize);

            if (! Hosting::setChannels (*plugin.instance, 2))
                throw Failure { Failure::plugin, plugin.label + " refuses stereo" };

            row.label = plugin.label;
            row.isBrimstack = plugin.isBrimstack;
            row.factors[r] = realTimeFactor (*plugin.instance, signals[r], rates[r]);
        }

        // The default Brimstack once only, when it is also given by name.
        if (name.isNotEmpty() && row.isBrimstack && rows.size() == 1 && rows[0].label == row.label)
            continue;

        std::cout << row.label.paddedRight (' ', 48);
        for (const auto factor : row.factors)
            std::cout << (juce::String (juce::roundToInt (factor)) + "x").paddedLeft (' ', 12);
        std::cout << "\n" << std::flush;
        rows.push_back (row);
    }

    // One peer per rate, as different plug-ins may lead at each. The pointers stay valid because
    // no row is added from here on.
    const Row* fastestPeer[2] {};
    for (const auto& row : rows)
        for (size_t r = 0; r < 2; ++r)
            if (! row.isBrimstack && (fastestPeer[r] == nullptr || row.factors[r] > fastestPeer[r]->factors[r]))
                fastestPeer[r] = &row;

    // A peer's row fills both entries, so one null means that there is no peer at all.
    if (fastestPeer[0] == nullptr)
        return;

    std::cout << "\n";
    for (const auto& row : rows)
    {
        if (! row.isBrimstack)
            continue;

        std::cout << (row.label + " / fastest peer").paddedRight (' ', 48);
        // Above 1 Brimstack is the faster: 300 against a peer's 200 prints 1.50x.
        for (size_t r = 0; r < 2; ++r)
            std::cout << (juce::String (row.factors[r] / fastestPeer[r]->factors[r], 2) + "x").paddedLeft (' ', 12);
        std::cout << "\n";
    }

    std::cout << "(fastest peer: " << fastestPeer[0]->label << " at 48000 Hz, " << fastestPeer[1]->label << " at 96000 Hz)\n";
}
