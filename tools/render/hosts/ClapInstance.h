#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <atomic>
#include <memory>
#include <vector>

// A plug-in in a .clap file, hosted as JUCE hosts a VST3: knobs as parameters (sent to the
// plug-in at the start of the next block), state, latency. Its one main input and output carry
// the channels its ports have. Made, prepared, released and deleted on the message thread, which
// is its main thread; only processBlock runs elsewhere.
class ClapInstance final : public juce::AudioPluginInstance,
                           private juce::AsyncUpdater
{
public:
    // The first plug-in the file's factory lists; nullptr and the reason if there is none.
    static std::unique_ptr<ClapInstance> load (const juce::File&, juce::String& error);
    ~ClapInstance() override;

    const juce::String getName() const override;
    void fillInPluginDescription (juce::PluginDescription&) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioPluginInstance::processBlock;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

private:
    struct Module;
    class Parameter;

    explicit ClapInstance (std::shared_ptr<Module>);
    bool takePortsAndKnobs (juce::String& error);
    void handleAsyncUpdate() override;

    // The knobs moved since the plug-in last heard of them, as events at the first sample.
    const std::vector<clap_event_param_value_t>& takeChangedKnobs();

    std::shared_ptr<Module> module;
    clap_host_t host;
    clap_host_params_t hostParams;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    juce::AudioChannelSet portChannels;
    std::vector<Parameter*> knobs;
    std::vector<clap_event_param_value_t> changes;
    clap_input_events_t changedKnobs;
    clap_output_events_t ignoredEvents;
    bool active = false, processing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClapInstance)
};
