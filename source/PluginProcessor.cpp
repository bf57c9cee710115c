#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "StateTextGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr int readOffsetLimit = 64;

    constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!"
}

BrimstackAudioProcessor::BrimstackAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, "PARAMETERS", createParameterLayout()),
      inputGainDb (*parameterState.getRawParameterValue ("inputGain")),
      outputGainDb (*parameterState.getRawParameterValue ("outputGain"))
{
}

BrimstackAudioProcessor::~BrimstackAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout BrimstackAudioProcessor::createParameterLayout()
{
    return {
        std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "inputGain", 0 }, "Input Gain",
                                                     juce::NormalisableRange<float> (0.0f, 24.0f, 0.01f, 1.0f), 0.0f),
        std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "outputGain", 0 }, "Output Gain",
                                                     juce::NormalisableRange<float> (-24.0f, 0.0f, 0.01f, 1.0f), 0.0f)
    };
}

const juce::String BrimstackAudioProcessor::getName() const { return "Brimstack"; }

bool BrimstackAudioProcessor::acceptsMidi() const  { return false; }
bool BrimstackAudioProcessor::producesMidi() const { return false; }
bool BrimstackAudioProcessor::isMidiEffect() const { return false; }
double BrimstackAudioProcessor::getTailLengthSeconds() const { return 0.0; }

int BrimstackAudioProcessor::getNumPrograms()                                  { return 1; }
int BrimstackAudioProcessor::getCurrentProgram()                               { return 0; }
void BrimstackAudioProcessor::setCurrentProgram (int)                          {}
const juce::String BrimstackAudioProcessor::getProgramName (int)               { return {}; }
void BrimstackAudioProcessor::changeProgramName (int, const juce::String&)    {}

bool BrimstackAudioProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* BrimstackAudioProcessor::createEditor()
{
    return new BrimstackAudioProcessorEditor (*this);
}

bool BrimstackAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void BrimstackAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    hostSampleRate = sampleRate;
    timeBaseRate = sampleRate * 16.0;
    ceilingLinear = decibelsToGain (ceilingDb);
    lookaheadSamples = juce::jmax (0, (int) (timeBaseRate * (double) lookaheadMs / 1000.0));
    stageDelay = lookaheadSamples - juce::jmax (0, juce::jmin (readOffsetLimit, lookaheadSamples - 1));

    stage1BufferSize = lookaheadSamples + juce::jmax (0, samplesPerBlock) + readOffsetLimit;
    stage1Buffer.setSize (2, stage1BufferSize);
    stage1Buffer.clear();
    stage1WritePos = 0;

    stage2BufferSize = stage1BufferSize;
    stage2Buffer.setSize (2, stage2BufferSize);
    stage2Buffer.clear();
    stage2WritePos = 0;

    // A time of 0 ms divides by zero on purpose: the coefficient becomes exactly 0.
    attackCoeff = (float) std::exp (-1.0 / (((double) attackMs / 1000.0) * timeBaseRate));
    releaseCoeff = (float) std::exp (-1.0 / (((double) releaseMs / 1000.0) * timeBaseRate));

    // The block-wise stages set each gain to its target, which is what both coefficients at 0 do.
    jassert (juce::exactlyEqual (attackCoeff, 0.0f) && juce::exactlyEqual (releaseCoeff, 0.0f));
    blockLimiter.prepare (lookaheadSamples, stageDelay, stage1BufferSize, ceilingLinear, allowAvx2);

    for (auto& gain : stage1Gains)
        gain.store (1.0f, std::memory_order_relaxed);
    stage2Gains = { 1.0f, 1.0f };

    startGainsAt (inputGainDb.load (std::memory_order_relaxed), outputGainDb.load (std::memory_order_relaxed));
    smoothingCoeff = 1.0f - std::exp (-1.0f / ((float) timeBaseRate * 0.02f));
    gainsStartAtFirstBlock = true;
}

void BrimstackAudioProcessor::releaseResources()
{
    stage1Buffer.clear();
    stage2Buffer.clear();
    blockLimiter.clear();
}

void BrimstackAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    limit (buffer, inputGainDb, outputGainDb);
}

void BrimstackAudioProcessor::startGainsAt (float inputDbNow, float outputDbNow) noexcept
{
    smoothedInputGain = inputTarget.update (inputDbNow);
    smoothedOutputGain = outputTarget.update (outputDbNow);
}

bool BrimstackAudioProcessor::isSilent (const juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);
        if (std::any_of (samples, samples + buffer.getNumSamples(), [] (float x) { return ! juce::exactlyEqual (x, 0.0f); }))
            return false;
    }
    return true;
}

//==============================================================================
void BrimstackAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = parameterState.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
    // The tree a chunk describes, each attribute a property holding its text, as saved. JUCE's
    // own ValueTree::fromXml would decode an attribute named "base64:..." into binary data
    // instead. Each attribute is taken off the front of the element, as reading one by its
    // index walks the list from the start. Text and CDATA have no place in a tree.
    juce::ValueTree treeFromXml (juce::XmlElement& xml)
    {
        juce::ValueTree tree (xml.getTagName());

        for (auto name = xml.getAttributeName (0); name.isNotEmpty(); name = xml.getAttributeName (0))
        {
            const juce::Identifier property (name);
            tree.setProperty (property, xml.getAttributeValue (0), nullptr);
            xml.removeAttribute (property);
        }

        for (auto* child : xml.getChildIterator())
            if (! child->isTextElement())
                tree.appendChild (treeFromXml (*child), nullptr);

        return tree;
    }
}

void BrimstackAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool BrimstackAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return false;

    const auto* text = static_cast<const char*> (data) + 8;
    const auto available = juce::jmin (sizeInBytes - 8, (int) juce::ByteOrder::littleEndianInt (text - 4));

    if (available < 1)
        return false;

    // The text ends at its first zero byte, and nothing behind it may reach the reader.
    const auto textLength = (int) strnlen (text, (size_t) available);

    if (! StateTextGuard::isSafeToParse (text, textLength))
        return false;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, textLength));

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameterState.state.getType().toString()))
        return false;

    auto newState = treeFromXml (*xml);
    keepCurrentValuesWhereUnset (newState);
    parameterState.replaceState (newState);
    return true;
}

// Prepares a restored tree so that every parameter keeps its current value unless the tree
// holds a number for it. Left alone, the parameter state would reset a parameter that the tree
// does not name to its default, and would take NaN or the end of the range from a "value" that
// is not a finite number.
void BrimstackAudioProcessor::keepCurrentValuesWhereUnset (juce::ValueTree& state) const
{
    static const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");

    for (auto* parameter : getParameters())
    {
        const auto& id = static_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID;
        const auto current = parameterState.getRawParameterValue (id)->load();
        auto named = false;

        for (auto child : state)
        {
            if (child[idProperty].toString() != id)
                continue;

            named = true;

            if (child.hasProperty (valueProperty) && ! StateTextGuard::isPlainFiniteNumber (child[valueProperty].toString()))
                child.setProperty (valueProperty, current, nullptr);
        }

        if (! named)
            state.appendChild (juce::ValueTree (paramType, { { idProperty, id }, { valueProperty, current } }), nullptr);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrimstackAudioProcessor();
}
