#include "PluginEditor.h"

#include "BinaryData.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
    struct Picture
    {
        const char* data;
        int size;
    };

    // The picture drawn for the pixels it lands on: the 2x set wherever the editor is painted
    // above scale 1 (a host's content scale, a scaled desktop), so nothing is stretched there.
    juce::Image picture (juce::Graphics& g, Picture single, Picture doubled)
    {
        const auto& chosen = g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f ? doubled : single;
        return juce::ImageCache::getFromMemory (chosen.data, chosen.size);
    }

    // A knob face's width in the editor's own pixels, whichever picture draws it.
    constexpr float knobFaceSize = 150.0f;

    // Fills the area with the picture at one scale, centred, cutting off what overhangs:
    // pixel for pixel at the editor's own size.
    void drawCovering (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area)
    {
        g.drawImage (image, area.toFloat(), juce::RectanglePlacement::fillDestination);
    }
}

//==============================================================================
int GainReductionMeterComponent::barHeight() const noexcept
{
    // Truncated toward zero; anything not a number, or not down to a whole row, paints no bar.
    const auto h = getHeight();
    const auto rows = (gainReductionDb / -5.0f) * (float) h;
    return rows >= (float) h ? h : (rows >= 1.0f ? (int) rows : 0);
}

void GainReductionMeterComponent::show (float decibels)
{
    const auto before = barHeight();
    gainReductionDb = decibels;
    const auto after = barHeight();

    if (after != before)
        repaint (0, juce::jmin (before, after), getWidth(), std::abs (after - before));
}

void GainReductionMeterComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    g.setColour (juce::Colour (0xff8b0000));
    g.fillRect (0, 0, w, barHeight());

    g.setColour (juce::Colours::black);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h), 1.0f);
}

//==============================================================================
void CustomKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                              float sliderPosProportional, float rotaryStartAngle,
                                              float rotaryEndAngle, juce::Slider& slider)
{
    const auto left = slider.getName() == "LeftKnob";

    if (! left && slider.getName() != "RightKnob")
        return;

    const auto face = left ? picture (g, { BinaryData::knob_left_png, BinaryData::knob_left_pngSize },
                                      { BinaryData::knob_left_2x_png, BinaryData::knob_left_2x_pngSize })
                           : picture (g, { BinaryData::knob_right_png, BinaryData::knob_right_pngSize },
                                      { BinaryData::knob_right_2x_png, BinaryData::knob_right_2x_pngSize });

    if (face.isNull())
        return;

    // The offsets turn each face's pointer from where the picture has it to the scale's ends.
    auto angle = std::fma (sliderPosProportional, rotaryEndAngle - rotaryStartAngle, rotaryStartAngle);
    angle += left ? 9.0f : -8.7f;

    const auto cx = (float) (x + width / 2);
    const auto cy = (float) (y + height / 2);

    g.drawImageTransformed (face,
                            juce::AffineTransform::translation (-(float) face.getWidth() / 2.0f,
                                                                -(float) face.getHeight() / 2.0f)
                                .rotated (angle)
                                .scaled (knobFaceSize / (float) face.getWidth())
                                .translated (cx, cy),
                            false);
}

juce::Slider::SliderLayout CustomKnobLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = LookAndFeel_V4::getSliderLayout (slider);
    layout.textBoxBounds.setY (layout.textBoxBounds.getY() - 10);
    return layout;
}

//==============================================================================
MessageThreadClock::MessageThreadClock (int periodMs, std::function<void()> tick)
    : fd (timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), onTick (std::move (tick))
{
    jassert (fd >= 0);

    if (fd < 0)
        return;

    const timespec period { periodMs / 1000, (periodMs % 1000) * 1000000L };
    const itimerspec schedule { period, period };
    timerfd_settime (fd, 0, &schedule, nullptr);

    juce::LinuxEventLoop::registerFdCallback (fd, [this] (int)
    {
        // However many periods passed while the loop was busy, one tick catches up.
        std::uint64_t expirations = 0;

        if (read (fd, &expirations, sizeof (expirations)) == (ssize_t) sizeof (expirations))
            onTick();
    });
}

MessageThreadClock::~MessageThreadClock()
{
    if (fd < 0)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (fd);
    close (fd);
}

//==============================================================================
BrimstackAudioProcessorEditor::BrimstackAudioProcessorEditor (BrimstackAudioProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setSize (800, 500);

    knobLookAndFeel = std::make_unique<CustomKnobLookAndFeel>();

    const auto setUpKnob = [this] (juce::Slider& knob, const juce::String& name)
    {
        knob.setLookAndFeel (knobLookAndFeel.get());
        knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxAbove, false, 60, 30);
        knob.setTextValueSuffix (" dB");
        knob.setName (name);
        knob.setColour (juce::Slider::textBoxTextColourId, juce::Colours::lightgrey);
        knob.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
        knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (knob);
    };
    setUpKnob (inputGainKnob, "LeftKnob");
    setUpKnob (outputGainKnob, "RightKnob");

    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    inputGainAttachment = std::make_unique<Attachment> (processorRef.parameterState, "inputGain", inputGainKnob);
    outputGainAttachment = std::make_unique<Attachment> (processorRef.parameterState, "outputGain", outputGainKnob);

    addAndMakeVisible (gainReductionMeter);

    gainReductionMeter.toFront (true);
    inputGainKnob.toFront (true);
    outputGainKnob.toFront (true);
}

BrimstackAudioProcessorEditor::~BrimstackAudioProcessorEditor()
{
    // The knobs must let go of the look-and-feel before it is deleted.
    inputGainKnob.setLookAndFeel (nullptr);
    outputGainKnob.setLookAndFeel (nullptr);
    knobLookAndFeel.reset();
}

void BrimstackAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto background = picture (g, { BinaryData::background_png, BinaryData::background_pngSize },
                                     { BinaryData::background_2x_png, BinaryData::background_2x_pngSize });

    if (! background.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }

    drawCovering (g, background, getLocalBounds());
}

void BrimstackAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    const auto overlay = picture (g, { BinaryData::meter_overlay_png, BinaryData::meter_overlay_pngSize },
                                  { BinaryData::meter_overlay_2x_png, BinaryData::meter_overlay_2x_pngSize });

    if (overlay.isValid())
        drawCovering (g, overlay, getLocalBounds());
}

void BrimstackAudioProcessorEditor::resized()
{
    // A 420 x 200 block, centred: the knobs either side, the meter between them.
    const auto x0 = (getWidth() - 420) / 2;
    const auto y0 = (getHeight() - 200) / 2;

    inputGainKnob.setBounds (x0 - 40, y0 + 40, 170, 200);
    outputGainKnob.setBounds (x0 + 310, y0 + 40, 170, 200);
    gainReductionMeter.setBounds (x0 + 190, y0 - 5, 40, 200);
}

void BrimstackAudioProcessorEditor::showStageOneReduction()
{
    // The deeper of stage one's mid and side reductions, 0 to -5 dB. The two gains may come
    // from different samples; a meter does not care.
    const auto mid = processorRef.stage1Gains[0].load (std::memory_order_relaxed);
    const auto side = processorRef.stage1Gains[1].load (std::memory_order_relaxed);
    const auto deeper = mid < side ? mid : side;

    auto decibels = 20.0f * std::log10 (deeper);

    if (decibels < -5.0f)
        decibels = -5.0f;
    else if (decibels > 0.0f)
        decibels = 0.0f;

    gainReductionMeter.show (decibels);
}
