#include "cli/Bench.h"

#include "cli/Demo.h"
#include "Failure.h"
#include "hosts/Hosting.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <vector>

namespace
{
    constexpr double seconds = 20.0;
    constexpr int passes = 3;

    // Seconds of processing for one pass over the signal; only processBlock is timed.
    double timePass (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& signal, int blockSize)
    {
        const auto busChannels = juce::jmax (2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (busChannels, blockSize);
        juce::MidiBuffer midi;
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

        return elapsed;
    }

    const double rates[] { 48000.0, 96000.0 };

    // One table: every plug-in in blocks of one size at both rates, and Brimstack's factor over
    // the fastest peer's.
    void benchAt (const Options& options, int blockSize, const juce::AudioBuffer<float> (&signals)[2])
    {
        std::cout << "\nblocks of " << blockSize << ":\n"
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
        plugins.insert (0, {});
        Hosting hosting;
        std::vector<Row> rows ((size_t) plugins.size());

        // At each rate every plug-in is loaded at once and their passes take turns, so that a machine
        // whose speed drifts slows them alike and the ratios hold; each keeps its fastest pass.
        for (size_t r = 0; r < 2; ++r)
        {
            std::vector<Hosting::Plugin> loaded;

            for (const auto& name : plugins)
            {
                loaded.push_back (hosting.load (name, rates[r], blockSize));
                auto& plugin = *loaded.back().instance;

                if (! Hosting::setChannels (plugin, 2))
                    throw Failure { Failure::plugin, loaded.back().label + " refuses stereo" };

                plugin.setNonRealtime (false);
                plugin.prepareToPlay (rates[r], blockSize);
            }

            std::vector<double> fastest (loaded.size(), std::numeric_limits<double>::max());

            for (int pass = 0; pass < passes; ++pass)
                for (size_t p = 0; p < loaded.size(); ++p)
                    fastest[p] = juce::jmin (fastest[p], timePass (*loaded[p].instance, signals[r], blockSize));

            const auto secondsLimited = (double) (signals[r].getNumSamples() / blockSize * blockSize) / rates[r];

            for (size_t p = 0; p < loaded.size(); ++p)
            {
                rows[p].label = loaded[p].label;
                rows[p].isBrimstack = loaded[p].isBrimstack;
                rows[p].factors[r] = secondsLimited / fastest[p];
                loaded[p].instance->releaseResources();
            }
        }

        // The default Brimstack once only, when it is also given by name.
        if (rows.size() > 1 && rows[1].isBrimstack && rows[1].label == rows[0].label)
            rows.erase (rows.begin() + 1);

        for (const auto& row : rows)
        {
            std::cout << row.label.paddedRight (' ', 48);
            for (const auto factor : row.factors)
                std::cout << (juce::String (juce::roundToInt (factor)) + "x").paddedLeft (' ', 12);
            std::cout << "\n";
        }

        const Row* fastestPeer[2] {};
        for (const auto& row : rows)
            for (size_t r = 0; r < 2; ++r)
                if (! row.isBrimstack && (fastestPeer[r] == nullptr || row.factors[r] > fastestPeer[r]->factors[r]))
                    fastestPeer[r] = &row;

        if (fastestPeer[0] == nullptr)
            return;

        std::cout << "\n";
        for (const auto& row : rows)
        {
            if (! row.isBrimstack)
                continue;

            std::cout << (row.label + " / fastest peer").paddedRight (' ', 48);
            for (size_t r = 0; r < 2; ++r)
                std::cout << (juce::String (row.factors[r] / fastestPeer[r]->factors[r], 2) + "x").paddedLeft (' ', 12);
            std::cout << "\n";
        }

        std::cout << "(fastest peer: " << fastestPeer[0]->label << " at 48000 Hz, " << fastestPeer[1]->label << " at 96000 Hz)\n";
    }
}

void bench (const Options& options)
{
    // The demo signal pushed 6 dB over full scale, so that every limiter has work to do at its defaults.
    const juce::AudioBuffer<float> signals[] { Demo::signal (rates[0], seconds, 2.0f), Demo::signal (rates[1], seconds, 2.0f) };

    std::cout << "Real-time factor, stereo, fastest of " << passes << " passes over " << seconds << " s (higher is faster)\n";
    if (std::getenv ("BRIMSTACK_NO_AVX2") != nullptr)
        std::cout << "BRIMSTACK_NO_AVX2 is set: Brimstack runs its baseline SSE2 path\n";

    for (const auto blockSize : options.blocks)
        benchAt (options, blockSize, signals);
}
