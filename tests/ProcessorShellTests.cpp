// The plug-in as a host sees it: fixed answers, bus layouts and parameters, in-process and
// through JUCE's VST3 host loading the built bundle.
#include "PluginHost.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
    using Set = juce::AudioChannelSet;

    // Builds a layout with exactly one bus on each side. A disabled set still counts as a bus
    // here, unlike the table's last row, whose bus arrays are empty.
    juce::AudioProcessor::BusesLayout layout (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout result;
        result.inputBuses.add (in);
        result.outputBuses.add (out);
        return result;
    }

    // Two channels without speaker positions: the count equals stereo's but the set does not, so a
    // check on the number of channels alone would wrongly accept it.
    Set discretePair()  { return Set::discreteChannels (2); }
    // A channel set records which channels it holds and not the order they were added in, so this
    // equals Set::stereo().
    Set rightThenLeft() { Set set; set.addChannel (Set::right); set.addChannel (Set::left); return set; }

    struct LayoutCase
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };

    // One table serves both the in-process and the hosted test, so the two cannot drift apart in
    // what they expect. Rejections cover mismatched sides, disabled or absent buses, and matching
    // sides that are neither mono nor stereo.
    std::vector<LayoutCase> layoutCases()
    {
        return {
            { "stereo -> stereo",           layout (Set::stereo(), Set::stereo()),                   true },
            { "mono -> mono",               layout (Set::mono(), Set::mono()),                       true },
            { "R,L -> R,L counts as stereo", layout (rightThenLeft(), rightThenLeft()),              true },
            { "mono -> stereo",             layout (Set::mono(), Set::stereo()),                     false },
            { "stereo -> mono",             layout (Set::stereo(), Set::mono()),                     false },
            { "disabled -> stereo",         layout (Set::disabled(), Set::stereo()),                 false },
            { "stereo -> disabled",         layout (Set::stereo(), Set::disabled()),                 false },
            { "disabled -> disabled",       layout (Set::disabled(), Set::disabled()),               false },
            { "5.1 -> 5.1",                 layout (Set::create5point1(), Set::create5point1()),     false },
            { "discrete pair both sides",   layout (discretePair(), discretePair()),                 false },
            { "no buses at all",            {},                                                      false },
        };
    }
}

TEST (ProcessorShell, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    BrimstackAudioProcessor processor;

    // Asks the processor directly, so the rows with disabled or absent buses can be tried here as
    // well.
    for (const auto& c : layoutCases())
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted) << c.name;
}

TEST (ProcessorShell, FreshInstanceAnswers)
{
    BrimstackAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Brimstack");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // With no bypass parameter of its own, the processor leaves JUCE's VST3 wrapper to add one,
    // which is why the hosted plug-in lists three parameters and this one two.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    // Holds for an instance that has not been prepared; it says nothing about the latency after
    // prepareToPlay.
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getNumPrograms(), 1);

    // The counts are asserted first because the lines below dereference bus 0 on each side.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), Set::stereo());
}

TEST (ProcessorShell, HasOneNamelessProgramThatCannotBeSwitched)
{
    BrimstackAudioProcessor processor;

    // The one valid index, the one just past it, a negative one and one far outside. All four go
    // to the same processor, so a switch that took effect would still show in a later round.
    for (int index : { 0, 1, -1, 7 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "renamed");
        EXPECT_EQ (processor.getCurrentProgram(), 0) << "after switching to program " << index;
        EXPECT_EQ (processor.getProgramName (index), juce::String()) << "name of program " << index;
    }
}

TEST (ProcessorShell, ParameterLayout)
{
    BrimstackAudioProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 2);

    struct Expected { const char* id; const char* name; float min, max, normalisedDefault; };
    // The normalised default is where 0 dB lies in each range: 0 / 24 = 0 for the input, but (0 +
    // 24) / 24 = 1 for the output, whose range ends at 0 dB.
    const Expected expected[] { { "inputGain", "Input Gain", 0.0f, 24.0f, 0.0f },
                                { "outputGain", "Output Gain", -24.0f, 0.0f, 1.0f } };

    for (int i = 0; i < 2; ++i)
    {
        // The range can only be read through the concrete type. The cast gives null for any other
        // kind of parameter, and the assertion then stops the test before it is used.
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (p, nullptr) << "parameter " << i;
        EXPECT_EQ (p->getParameterID(), expected[i].id);
        // Zero is the hint JUCE gives a parameter ID made without one.
        EXPECT_EQ (p->getVersionHint(), 0) << expected[i].id;
        EXPECT_EQ (p->getName (100), expected[i].name);
        EXPECT_EQ (p->getLabel(), "") << expected[i].id;
        EXPECT_EQ (p->range.start, expected[i].min) << expected[i].id;
        EXPECT_EQ (p->range.end, expected[i].max) << expected[i].id;
        // Steps of 0.01 dB make 2401 settings across 24 dB and match the two decimals of the
        // hosted texts.
        EXPECT_EQ (p->range.interval, 0.01f) << expected[i].id;
        // A skew of 1 keeps the range linear. The tests that convert decibels by dividing by 24
        // depend on it.
        EXPECT_EQ (p->range.skew, 1.0f) << expected[i].id;
        EXPECT_EQ (p->get(), 0.0f) << expected[i].id;
        // AudioParameterFloat overrides getDefaultValue privately, so it is called through the
        // base class, where it is public.
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue(), expected[i].normalisedDefault) << expected[i].id;
        EXPECT_TRUE (p->isAutomatable()) << expected[i].id;
        // Compares pointers: the state tree must manage the very object the processor lists, not
        // another with the same ID.
        EXPECT_EQ (processor.parameterState.getParameter (expected[i].id), p);
    }

    // A ValueTree's type becomes its tag name when it is written as XML, so a rename here would
    // alter any XML made from this tree.
    EXPECT_EQ (processor.parameterState.state.getType().toString(), "PARAMETERS");
}

//==============================================================================
TEST (HostedPlugin, DescriptionIsAnFxByQuorvane)
{
    const auto d = PluginHost::describe();

    EXPECT_EQ (d.name, "Brimstack");
    EXPECT_EQ (d.manufacturerName, "Quorvane");
    // Compared as exact text, so a new version number has to be entered here too.
    EXPECT_EQ (d.version, "2.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
}

TEST (HostedPlugin, ListsTheTwoGainsThenTheBypass)
{
    auto plugin = PluginHost::load();
    ASSERT_NE (plugin, nullptr);
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 3);

    struct Expected { const char* name; float normalisedDefault; const char* text; };
    // A null text skips the text check below, leaving Bypass's wording open while its name,
    // default and value are still checked.
    const Expected expected[] { { "Input Gain", 0.0f, "0.00" }, { "Output Gain", 1.0f, "0.00" }, { "Bypass", 0.0f, nullptr } };

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (params[i]->getName (100), expected[i].name) << "parameter " << i;
        EXPECT_EQ (params[i]->getDefaultValue(), expected[i].normalisedDefault) << expected[i].name;
        // A newly loaded instance must stand at its defaults, so the same expected number serves
        // for both.
        EXPECT_EQ (params[i]->getValue(), expected[i].normalisedDefault) << expected[i].name;
        EXPECT_EQ (params[i]->getLabel(), "") << expected[i].name;

        if (expected[i].text != nullptr)
        {
            EXPECT_EQ (params[i]->getCurrentValueAsText(), expected[i].text) << expected[i].name;
        }
    }

    // Steps are counted as values, so 2 means an on/off switch.
    EXPECT_EQ (params[2]->getNumSteps(), 2);
    EXPECT_EQ (plugin->getBypassParameter(), params[2]);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}

TEST (HostedPlugin, ConvertsValuesAndTextsLikeTheParameters)
{
    auto plugin = PluginHost::load();
    ASSERT_NE (plugin, nullptr);
    // Picked by index, which relies on the order that the listing test above establishes.
    auto* input = plugin->getParameters()[0];
    auto* output = plugin->getParameters()[1];

    struct Case { juce::AudioProcessorParameter* param; float normalised; const char* text; };
    // The midpoints show the two offsets: 0.5 * 24 = 12 dB for the input, 0.5 * 24 - 24 = -12 dB
    // for the output. Whole numbers keep their two decimals.
    const Case normalisedToText[] { { input, 0.5f, "12.00" }, { output, 0.5f, "-12.00" },
                                    { input, 1.0f, "24.00" }, { output, 0.0f, "-24.00" } };

    for (const auto& c : normalisedToText)
        EXPECT_EQ (c.param->getText (c.normalised, 100), c.text) << c.param->getName (100) << " at " << c.normalised;

    struct TextCase { juce::AudioProcessorParameter* param; const char* typed; float normalised; };
    // Typed values beyond a range are held at its nearer end: 30 becomes 24 dB (1.0), -40 becomes
    // -24 dB (0.0) and 5 becomes 0 dB (1.0). Inside the range, -6 gives (-6 + 24) / 24 = 0.75.
    const TextCase typedToValue[] { { input, "30", 1.0f }, { input, "12", 0.5f }, { output, "-40", 0.0f },
                                    { output, "5", 1.0f }, { output, "-6", 0.75f } };

    for (const auto& c : typedToValue)
        EXPECT_FLOAT_EQ (c.param->getValueForText (c.typed), c.normalised) << c.param->getName (100) << " typed " << c.typed;
}

// A VST3 host cannot ask about a disabled main bus (it deactivates buses instead), so only
// layouts with both buses present are compared.
TEST (HostedPlugin, AcceptsTheSameLayoutsAsInProcess)
{
    auto plugin = PluginHost::load();
    ASSERT_NE (plugin, nullptr);

    for (const auto& c : layoutCases())
    {
        // Of the eleven rows, this drops the one without buses and the three with a disabled side,
        // leaving seven to compare. A new row with both buses present is picked up here
        // automatically.
        if (c.layout.inputBuses.size() == 1 && ! c.layout.getMainInputChannelSet().isDisabled()
            && ! c.layout.getMainOutputChannelSet().isDisabled())
        {
            EXPECT_EQ (plugin->checkBusesLayoutSupported (c.layout), c.accepted) << c.name;
        }
    }
}
