#include "PluginEditor.h"

BrimstackAudioProcessorEditor::BrimstackAudioProcessorEditor (BrimstackAudioProcessor& p)
    : AudioProcessorEditor (p)
{
    setSize (800, 500);
}

void BrimstackAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
