#pragma once

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The built Brimstack.clap loaded as a CLAP host loads it (dlopen, clap_entry, its factory), one
// plug-in created from it, and a host that serves params and timer-support (or, as some hosts'
// probing instances, no extension at all) and records what the plug-in asks of it. The test's
// thread is the host's main thread.
class ClapHost
{
public:
    enum class Offers { paramsAndTimers, nothing };

    explicit ClapHost (Offers offers = Offers::paramsAndTimers);
    ~ClapHost();

    // An event the plug-in sent the host.
    struct Sent
    {
        uint16_t type;
        clap_id param;
        double value;
    };

    static std::string binary();

    bool loaded() const noexcept { return plugin != nullptr; }

    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();

    // One process() call over `frames` samples of each channel, with the knob values in
    // `changes` (sorted by time); what the plug-in sends back is added to `sent`.
    struct Change
    {
        uint32_t time;
        clap_id param;
        double value;
    };
    void process (const float* const* in, float* const* out, uint32_t frames, const std::vector<Change>& changes = {});

    // params.flush with these changes, as a host calls it while nothing is processed.
    void flush (const std::vector<Change>& changes = {});

    double value (clap_id param) const;

    // The param at this index, as the plug-in describes it.
    clap_param_info_t info (uint32_t index) const;

    // The state written in pieces of at most `stride` bytes, or read back so; a read fails with
    // -1 once `failAfter` bytes are read.
    std::vector<char> save (size_t stride = 4096) const;

    // The state a fresh plug-in saves with its knobs at these values (PUSH!, then CEILING, in dB).
    static std::vector<char> stateAt (double inputDb, double outputDb);
    bool load (const std::vector<char>& chunk, size_t stride = 4096, size_t failAfter = SIZE_MAX) const;

    // What the host's main thread does: calls on_main_thread where it was asked to, and fires
    // the timers the plug-in registered.
    void runMainThread();

    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_audio_ports_t* audioPorts = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timerSupport = nullptr;

    std::vector<Sent> sent;
    std::atomic<int> callbacksAsked { 0 }, flushesAsked { 0 };
    std::vector<clap_param_rescan_flags> rescans;
    std::vector<clap_id> timers;

private:
    // The changes as the plug-in reads them from a process() or flush() call.
    void setEvents (const std::vector<Change>& changes);

    std::vector<clap_event_param_value_t> events;
    clap_input_events_t inputEvents;
    void* module = nullptr;
    clap_host_t host;
    clap_host_params_t hostParams;
    clap_host_timer_support_t hostTimers;
    clap_id nextTimer = 1;
    Offers offers;
    bool active = false, processing = false;
};
