#pragma once

#include "PluginProcessor.h"

class BrimstackAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit BrimstackAudioProcessorEditor (BrimstackAudioProcessor&);

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrimstackAudioProcessorEditor)
};
