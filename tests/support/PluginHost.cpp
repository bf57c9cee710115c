/*
 * Looks up the plug-in in the built VST3 bundle and creates an instance of it through JUCE.
 * Trouble is recorded as a non-fatal test failure, so callers must still check for null.
 */
#include "PluginHost.h"

#include <gtest/gtest.h>

namespace PluginHost
{
    juce::File bundle()
    {
        return juce::File (BRIMSTACK_VST3_BUNDLE);
    }

    juce::PluginDescription describe()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());

        if (found.size() != 1)
        {
            ADD_FAILURE() << "expected one plug-in in " << bundle().getFullPathName() << ", found " << found.size();
            return {};
        }

        return *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        // When describe() has failed it hands over a blank description, so one bad bundle is
        // reported twice.
        auto instance = format.createInstanceFromDescription (describe(), sampleRate, blockSize, error);

        if (instance == nullptr)
            ADD_FAILURE() << "the bundle did not load: " << error;

        return instance;
    }
}
