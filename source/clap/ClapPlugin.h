#pragma once

// JUCE's X11 classes, which the editor's event loop below is built on.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "PluginProcessor.h"

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>

#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

// One Brimstack inside a CLAP host: the processor, the knobs as the audio thread hears them, and
// the editor in the host's window.
class ClapPlugin final : private juce::AudioProcessorListener
{
public:
    static const clap_plugin_descriptor_t descriptor;

    // The factory's create: a host may call it on any thread, even while it destroys another.
    static const clap_plugin_t* create (const clap_host_t& host);

private:
    explicit ClapPlugin (const clap_host_t& host);
    ~ClapPlugin() override;

    // A knob's value travels between the host's events (audio thread), the parameter the editor
    // and the state use (main thread) and the host again, without a lock on the audio thread.
    struct Knob
    {
        juce::RangedAudioParameter* parameter = nullptr;
        clap_id id = CLAP_INVALID_ID;

        // What the engine limits with: the parameter's own value, or the host's newest one.
        std::atomic<float> heard { 0.0f };

        // The host's newest value (0 to 1) while the parameter has yet to take it.
        std::atomic<float> fromHost { 0.0f };
        std::atomic<bool> hostValueWaiting { false };
    };

    // A gesture's start or end, or a new value, from the editor for the host.
    struct EditorEvent
    {
        uint16_t type;
        size_t knob;
        double value;
    };

    // The editor in the host's window, and the clock that runs JUCE's message loop there.
    class Gui;

    bool init();
    bool activate (double sampleRate, uint32_t maxFrames);
    clap_process_status process (const clap_process_t&);
    void limitFrames (std::array<float*, 2> channels, int numChannels, uint32_t from, uint32_t to) noexcept;
    void takeHostEvents (const clap_input_events_t&) noexcept;
    void takeHostEvent (const clap_event_header_t&) noexcept;
    void tellHost (const clap_output_events_t&) noexcept;
    void catchUpWithHost();
    void onMainThread();
    Knob* knobWithId (clap_id) noexcept;

    bool save (const clap_ostream_t&);
    bool load (const clap_istream_t&);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void sendToHost (int index, uint16_t type, double value);

    static ClapPlugin& of (const clap_plugin_t*) noexcept;
    static const void* extension (const clap_plugin_t*, const char* id);

    static const clap_plugin_audio_ports_t audioPorts;
    static const clap_plugin_params_t params;
    static const clap_plugin_state_t state;
    static const clap_plugin_latency_t latency;
    static const clap_plugin_gui_t gui;
    static const clap_plugin_timer_support_t timerSupport;

    const clap_host_t& host;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    clap_plugin_t plugin;

    // As JUCE's own plug-in wrappers do: JUCE stays up while any instance lives, and runs its
    // messages on a thread of its own while no editor is open.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<juce::detail::MessageThread> messageThread;

    // Goes under JUCE's message-thread lock (see the destructor).
    std::unique_ptr<BrimstackAudioProcessor> processor = std::make_unique<BrimstackAudioProcessor>();
    std::array<Knob, 2> knobs;

    // Written on the main thread, read by whichever thread processes or flushes.
    juce::AbstractFifo fromEditorOrder { 256 };
    std::array<EditorEvent, 256> fromEditor {};
    std::atomic<bool> hostValuesWaiting { false };
    bool active = false;

    std::unique_ptr<Gui> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClapPlugin)
};
