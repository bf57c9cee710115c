#pragma once

#include "PluginProcessor.h"

// The gain-reduction bar: dark red growing down from the top edge, full at -5 dB.
class GainReductionMeterComponent : public juce::Component
{
public:
    void paint (juce::Graphics&) override;

    // A new reading, in decibels at or below 0. Only the rows the bar gains or loses are painted
    // again, and nothing when it stands still, as it does through silence and steady limiting.
    void show (float decibels);

    // The reading painted: set by show(), or directly to paint a given reading.
    float gainReductionDb = 0.0f;

private:
    int barHeight() const noexcept;

    JUCE_LEAK_DETECTOR (GainReductionMeterComponent)
};

// Draws the knobs named "LeftKnob" and "RightKnob" as their embedded bitmaps, turned with the
// value; the value box sits 10 px higher than usual so it clears the knob's artwork.
class CustomKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

private:
    JUCE_LEAK_DETECTOR (CustomKnobLookAndFeel)
};

// Calls back on the message thread at a fixed period, from a timerfd that the message loop
// (or the host's run loop) waits on itself. A juce::Timer's tick also wakes JUCE's timer thread
// several times, which hands a message across and waits for it: in an editor where nothing
// changes, those wake-ups cost more than the tick's own work.
class MessageThreadClock
{
public:
    MessageThreadClock (int periodMs, std::function<void()> tick);
    ~MessageThreadClock();

private:
    int fd = -1;
    std::function<void()> onTick;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageThreadClock)
};

class BrimstackAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit BrimstackAudioProcessorEditor (BrimstackAudioProcessor&);
    ~BrimstackAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // One meter update, every 33 ms; public so it can be driven without waiting for the clock.
    void showStageOneReduction();

private:
    BrimstackAudioProcessor& processorRef;
    juce::Slider inputGainKnob;
    juce::Slider outputGainKnob;
    // After the knobs they observe, so they are destroyed first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputGainAttachment;
    GainReductionMeterComponent gainReductionMeter;
    std::unique_ptr<CustomKnobLookAndFeel> knobLookAndFeel;
    // Last, so it stops before anything it updates goes.
    MessageThreadClock meterClock { 33, [this] { showStageOneReduction(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrimstackAudioProcessorEditor)
};
