#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <exception>

// Loads VST3 and LV2 bundles through JUCE's hosting, and .clap files. The loader must outlive
// what it loads.
class Hosting
{
public:
    struct Plugin
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::String label;     // "Brimstack (VST3)"
        bool isBrimstack = false;
    };

    // A bundle path (.vst3 or .lv2), a .clap file or an LV2 URI; empty means the Brimstack VST3 of this build,
    // else the installed one. Throws Failure (plugin). On the message thread, as below.
    Plugin load (const juce::String& bundleOrUri, double sampleRate, int blockSize);

    // Sets the main buses to this many channels in and out; false if the plug-in refuses.
    static bool setChannels (juce::AudioPluginInstance&, int channels);

    // Input and output gain in decibels, through the parameters of those names.
    static void setBrimstackGains (juce::AudioPluginInstance&, float inputDb, float outputDb);

    // Which files the plug-in would be loaded from, and when each last changed, as one line: a
    // plug-in upgraded in place renders other bytes under the same settings. An LV2 URI is
    // named as given; a plug-in that cannot be found is named as asked.
    static juce::String identity (const juce::String& bundleOrUri);

private:
    juce::PluginDescription describe (const juce::String& bundleOrUri);
    static Plugin loadClap (const juce::File&, double sampleRate, int blockSize);

    juce::VST3PluginFormat vst3;
    std::unique_ptr<juce::LV2PluginFormat> lv2;
};

// Runs `fn` on the message thread and waits for it, passing back what it throws. Plug-ins are
// loaded, prepared, released and deleted there, as a host does; only audio runs elsewhere.
template <typename Fn>
void onMessageThread (Fn&& fn)
{
    struct Call
    {
        Fn& fn;
        std::exception_ptr thrown;
    } call { fn, nullptr };

    juce::MessageManager::getInstance()->callFunctionOnMessageThread ([] (void* data) -> void*
    {
        auto& c = *static_cast<Call*> (data);

        try
        {
            c.fn();
        }
        catch (...)
        {
            c.thrown = std::current_exception();
        }

        return nullptr;
    }, &call);

    if (call.thrown != nullptr)
        std::rethrow_exception (call.thrown);
}
