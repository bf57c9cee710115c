#pragma once

#include "PluginProcessor.h"
#include "Signals.h"

// A processor driven directly, the way the engine sees a host: parameters set in decibels,
// prepared for a rate and block size, then fed buffers in whatever blocks a test chooses.
struct Engine
{
    Engine (double sampleRate, int blockSize, float inputDb = 0.0f, float outputDb = 0.0f)
    {
        setGains (inputDb, outputDb);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void setGains (float inputDb, float outputDb)
    {
        set ("inputGain", inputDb);
        set ("outputGain", outputDb);
    }

    void set (const char* id, float db)
    {
        auto* p = processor.parameterState.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (db));
    }

    // Processes the whole buffer in place, in blocks of the given sizes (cycled).
    void process (juce::AudioBuffer<float>& buffer, const std::vector<int>& blocks)
    {
        juce::MidiBuffer midi;
        size_t next = 0;

        for (int start = 0; start < buffer.getNumSamples();)
        {
            const auto n = std::min (blocks[next++ % blocks.size()], buffer.getNumSamples() - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            processor.processBlock (view, midi);
            start += n;
        }
    }

    void process (juce::AudioBuffer<float>& buffer) { process (buffer, { buffer.getNumSamples() }); }

    BrimstackAudioProcessor processor;
};
