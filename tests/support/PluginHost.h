#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The built Brimstack.vst3, loaded the way a DAW would load it, through JUCE's VST3 host.
namespace PluginHost
{
    juce::File bundle();
    juce::PluginDescription describe();
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512);
}
