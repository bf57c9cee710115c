#include "Screenshot.h"

#include "Artwork.h"
#include "PluginEditor.h"

bool Screenshot::render (const juce::File& file)
{
    BrimstackAudioProcessor processor;

    const auto set = [&] (const char* id, float decibels)
    {
        auto* parameter = processor.parameterState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (decibels));
    };
    set ("inputGain", 9.0f);
    set ("outputGain", -1.5f);

    // A 0.5 square wave pushed by 9 dB peaks 3 dB over the ceiling: stage one holds it about
    // 3 dB down, which lights a little over half of the meter. Two seconds let the input gain's
    // smoothing settle.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int block = 0; block < 200; ++block)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto sample = (i / 120) % 2 == 0 ? 0.5f : -0.5f;
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }

        processor.processBlock (buffer, midi);
    }

    BrimstackAudioProcessorEditor editor (processor);
    editor.showStageOneReduction();

    juce::Image shot (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    {
        juce::Graphics g (shot);
        g.fillAll (juce::Colours::black);
        g.drawImageAt (editor.createComponentSnapshot (editor.getLocalBounds()), 0, 0);
    }

    processor.releaseResources();
    return Artwork::writePng (shot, file);
}
