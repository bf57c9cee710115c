#pragma once

#include "hosts/Lv2HostWithoutUserBundles.h"

#include <gtest/gtest.h>

// The LV2 bundle this build produced, never an installed copy of it, through JUCE's LV2 host.
struct Lv2Host
{
    Lv2Host()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, BRIMSTACK_LV2_BUNDLE);

        if (found.size() == 1)
            description = *found[0];
        else
            ADD_FAILURE() << "expected one plug-in in " << BRIMSTACK_LV2_BUNDLE << ", found " << found.size();
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (description, sampleRate, blockSize, error);

        if (instance == nullptr)
            ADD_FAILURE() << "the LV2 bundle did not load: " << error;

        return instance;
    }

    std::unique_ptr<juce::LV2PluginFormat> format = startLv2HostWithoutUserBundles();
    juce::PluginDescription description;
};

// A parameter by its name: JUCE's LV2 host lists the bypass switch first, so indices differ
// between the formats.
inline juce::AudioProcessorParameter* named (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (64) == name)
            return parameter;

    ADD_FAILURE() << plugin.getName() << " has no parameter named " << name;
    return nullptr;
}

// Hosts hand parameter values over with the audio, so a block runs before anything is read back.
inline void runOneBlock (juce::AudioPluginInstance& plugin, int blockSize = 512)
{
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
}
