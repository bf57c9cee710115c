#pragma once

#include "PluginProcessor.h"
#include "SecondCore.h"
#include "output/Plot.h"

// Stage one's reduction is not visible through a hosted bundle, so a Brimstack in this process
// hears the blocks the plug-in hears, and its engine's stage-one gain of every frame is read:
// the deeper of mid and side, in decibels. It runs on a core of its own, a stretch of blocks
// behind the pass. Output frame f is its frame f + delay, as for the plug-in.
class StageOneWatch
{
public:
    StageOneWatch (double rate, int block, int channels, float inputDb, float outputDb, int delay, Plot* plot);

    // The next block the plug-in hears, n frames: a whole block, but for the last.
    void add (const juce::AudioBuffer<float>& block, int n);

    // Once every block is added: the deepest reduction (dB), and the sum of all (for the mean).
    struct Figures
    {
        float largest = 0.0f;
        double sum = 0.0;
    };
    Figures finish();

private:
    void handOver();
    void watch (int n);     // on the watch's own core

    BrimstackAudioProcessor processor;
    juce::MidiBuffer midi;
    const int block, delay;
    Plot* const plot;
    juce::AudioBuffer<float> filling, reading;  // stretches of whole blocks
    int frames = 0;                             // in `filling`
    juce::int64 heard = 0;                      // frames through the engine
    Figures figures;
    SecondCore core;    // last: it goes first, once its stretch is watched
};
