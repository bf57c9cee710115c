/*
 * Loads the built CLAP binary, creates its one plug-in and drives it through the C interface while
 * recording what it asks of the host. The constructor fills the host's function tables first,
 * because the plug-in may call them as soon as it is created, then goes from module to entry to
 * factory to plug-in, and the destructor undoes those steps in reverse. Parameter changes reach
 * the plug-in through one shared event list, refilled before each process or flush, and its
 * replies collect in `sent`. Requests for main-thread work are only noted until runMainThread
 * carries them out.
 */
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
    // The callbacks are plain C function pointers that capture nothing, so the object comes back
    // through host_data, which the constructor sets to `this`.
    ClapHost& hostOf (const clap_host_t* host) { return *static_cast<ClapHost*> (host->host_data); }

    clap_output_events_t outputTo (std::vector<ClapHost::Sent>& sent)
    {
        // The list keeps a pointer to `sent`, not a copy, so the vector must outlive the call.
        // Other event types are accepted but not recorded.
        return { &sent, [] (const clap_output_events_t* l, const clap_event_header_t* e)
        {
            auto& to = *static_cast<std::vector<ClapHost::Sent>*> (l->ctx);

            if (e->type == CLAP_EVENT_PARAM_VALUE)
                to.push_back ({ e->type, reinterpret_cast<const clap_event_param_value_t*> (e)->param_id,
                                reinterpret_cast<const clap_event_param_value_t*> (e)->value });
            else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END)
                to.push_back ({ e->type, reinterpret_cast<const clap_event_param_gesture_t*> (e)->param_id, 0.0 });

            return true;
        } };
    }
}

std::string ClapHost::binary() { return BRIMSTACK_CLAP_BINARY; }

// Each failure records a test failure and returns early with `plugin` null, which is what loaded()
// reports.
ClapHost::ClapHost (Offers o) : offers (o)
{
    // Room for what a test sends and receives, so that the host never allocates on the audio thread.
    events.reserve (256);
    sent.reserve (4096);
    // The list points at the member `events`, so setEvents can change its contents without
    // rebuilding it.
    inputEvents = {
        &events,
        [] (const clap_input_events_t* l) { return (uint32_t) static_cast<std::vector<clap_event_param_value_t>*> (l->ctx)->size(); },
        [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* { return &(*static_cast<std::vector<clap_event_param_value_t>*> (l->ctx))[i].header; }
    };

    hostParams = {
        [] (const clap_host_t* h, clap_param_rescan_flags flags) { hostOf (h).rescans.push_back (flags); },
        [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
        [] (const clap_host_t* h) { ++hostOf (h).flushesAsked; }
    };
    hostTimers = {
        [] (const clap_host_t* h, uint32_t, clap_id* id)
        {
            // The requested period is ignored: runMainThread fires each registered timer once per
            // call. Ids count up from 1 and are not reused after a timer is unregistered.
            auto& self = hostOf (h);
            *id = self.nextTimer++;
            self.timers.push_back (*id);
            return true;
        },
        [] (const clap_host_t* h, clap_id id)
        {
            auto& registered = hostOf (h).timers;
            const auto found = std::find (registered.begin(), registered.end(), id);
            const auto known = found != registered.end();

            if (known)
                registered.erase (found);

            return known;
        }
    };
    host = {
        CLAP_VERSION, this, "Brimstack's tests", "Quorvane", "", "1",
        [] (const clap_host_t* h, const char* id) -> const void*
        {
            auto& self = hostOf (h);

            if (self.offers == Offers::nothing)
                return nullptr;

            if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
                return &self.hostParams;

            if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)
                return &self.hostTimers;

            return nullptr;
        },
        [] (const clap_host_t*) {},
        [] (const clap_host_t*) {},
        [] (const clap_host_t* h) { ++hostOf (h).callbacksAsked; }
    };

    // RTLD_NOW makes an unresolved symbol fail here, not in the middle of a test.
    module = dlopen (binary().c_str(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
    {
        ADD_FAILURE() << binary() << " did not load: " << dlerror();
        return;
    }

    entry = static_cast<const clap_plugin_entry_t*> (dlsym (module, "clap_entry"));

    if (entry == nullptr || ! clap_version_is_compatible (entry->clap_version) || ! entry->init (binary().c_str()))
    {
        ADD_FAILURE() << binary() << " has no usable clap_entry";
        // Cleared so that the destructor calls deinit only after an init that succeeded.
        entry = nullptr;
        return;
    }

    factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));

    if (factory == nullptr || factory->get_plugin_count (factory) != 1)
    {
        ADD_FAILURE() << binary() << " has no factory of one plug-in";
        return;
    }

    plugin = factory->create_plugin (factory, &host, factory->get_plugin_descriptor (factory, 0)->id);

    if (plugin == nullptr || ! plugin->init (plugin))
    {
        ADD_FAILURE() << "the plug-in was not created";

        // A plug-in whose init failed still has to be destroyed; the null that follows keeps the
        // destructor from doing it twice.
        if (plugin != nullptr)
            plugin->destroy (plugin);

        plugin = nullptr;
        return;
    }

    // CLAP allows get_extension only from init onwards. An extension the plug-in lacks leaves its
    // pointer null, and the methods below use theirs unchecked.
    const auto extension = [this] (const char* id) { return plugin->get_extension (plugin, id); };
    audioPorts = static_cast<const clap_plugin_audio_ports_t*> (extension (CLAP_EXT_AUDIO_PORTS));
    params = static_cast<const clap_plugin_params_t*> (extension (CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state_t*> (extension (CLAP_EXT_STATE));
    latency = static_cast<const clap_plugin_latency_t*> (extension (CLAP_EXT_LATENCY));
    gui = static_cast<const clap_plugin_gui_t*> (extension (CLAP_EXT_GUI));
    timerSupport = static_cast<const clap_plugin_timer_support_t*> (extension (CLAP_EXT_TIMER_SUPPORT));
}

ClapHost::~ClapHost()
{
    if (plugin != nullptr)
    {
        deactivate();
        plugin->destroy (plugin);
    }

    if (entry != nullptr)
        entry->deinit();

    if (module != nullptr)
        dlclose (module);
}

bool ClapHost::activate (double sampleRate, uint32_t maxFrames)
{
    // Blocks may run from 1 to maxFrames. If start_processing refuses, `active` stays true so that
    // deactivate still undoes the activation.
    active = plugin->activate (plugin, sampleRate, 1, maxFrames);
    processing = active && plugin->start_processing (plugin);
    return processing;
}

void ClapHost::deactivate()
{
    // The exchange clears each flag as it is read, so a repeated call, or the destructor's, does
    // nothing more. Processing must stop before deactivation.
    if (std::exchange (processing, false))
        plugin->stop_processing (plugin);

    if (std::exchange (active, false))
        plugin->deactivate (plugin);
}

void ClapHost::process (const float* const* in, float* const* out, uint32_t frames, const std::vector<Change>& changes)
{
    setEvents (changes);
    const auto sentTo = outputTo (sent);
    // One stereo port each way: `in` and `out` must each hold two channel pointers. The cast only
    // satisfies CLAP's non-const field.
    clap_audio_buffer_t input { const_cast<float**> (in), nullptr, 2, 0, 0 };
    clap_audio_buffer_t output { const_cast<float**> (out), nullptr, 2, 0, 0 };
    const clap_process_t call { -1, frames, nullptr, &input, &output, 1, 1, &inputEvents, &sentTo };

    EXPECT_EQ (plugin->process (plugin, &call), CLAP_PROCESS_CONTINUE);
}

void ClapHost::flush (const std::vector<Change>& changes)
{
    setEvents (changes);
    const auto sentTo = outputTo (sent);
    params->flush (plugin, &inputEvents, &sentTo);
}

void ClapHost::setEvents (const std::vector<Change>& changes)
{
    events.clear();

    // The -1s are wildcards for note, port, channel and key, so a value applies to the whole
    // parameter. Order is kept as given.
    for (const auto& c : changes)
        events.push_back ({ { sizeof (clap_event_param_value_t), c.time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 },
                            c.param, nullptr, -1, -1, -1, -1, c.value });
}

double ClapHost::value (clap_id param) const
{
    double v = 0.0;
    EXPECT_TRUE (params->get_value (plugin, param, &v)) << "param " << param;
    return v;
}

clap_param_info_t ClapHost::info (uint32_t index) const
{
    clap_param_info_t info {};
    EXPECT_TRUE (params->get_info (plugin, index, &info)) << "param " << index;
    return info;
}

std::vector<char> ClapHost::save (size_t stride) const
{
    struct Sink { std::vector<char> bytes; size_t stride; } sink { {}, stride };
    const clap_ostream_t stream { &sink, [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
    {
        auto& to = *static_cast<Sink*> (s->ctx);
        // Taking fewer bytes than offered makes the plug-in write the rest again: with a stride of
        // 7, 20 bytes go as 7, 7 and 6.
        const auto n = std::min<uint64_t> (size, to.stride);
        to.bytes.insert (to.bytes.end(), static_cast<const char*> (data), static_cast<const char*> (data) + n);
        return (int64_t) n;
    } };

    EXPECT_TRUE (state->save (plugin, &stream));
    return sink.bytes;
}

std::vector<char> ClapHost::stateAt (double inputDb, double outputDb)
{
    ClapHost clap;
    // No activation is needed, since flush also works on an inactive plug-in.
    clap.flush ({ { 0, clap.info (0).id, inputDb }, { 0, clap.info (1).id, outputDb } });
    return clap.save();
}

bool ClapHost::load (const std::vector<char>& chunk, size_t stride, size_t failAfter) const
{
    struct Source { const std::vector<char>& bytes; size_t stride, failAfter, read; } source { chunk, stride, failAfter, 0 };
    const clap_istream_t stream { &source, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
    {
        auto& from = *static_cast<Source*> (s->ctx);

        // Checked before each read, so the limit can be overshot: with 100 bytes, stride 40 and
        // failAfter 50, large reads give 40, 40, then -1. Without a failure, the end of the chunk
        // reads as 0.
        if (from.read >= from.failAfter)
            return -1;

        const auto n = std::min<uint64_t> ({ size, from.stride, from.bytes.size() - from.read });
        std::copy_n (from.bytes.begin() + (ptrdiff_t) from.read, n, static_cast<char*> (buffer));
        from.read += n;
        return (int64_t) n;
    } };

    return state->load (plugin, &stream);
}

void ClapHost::runMainThread()
{
    // Several requests become one call. The count is reset first, so a request made during that
    // call waits for the next run.
    if (callbacksAsked.exchange (0) > 0)
        plugin->on_main_thread (plugin);

    // A copy is walked because on_timer may register or unregister timers, which would invalidate
    // iteration over the original.
    for (const auto timer : std::vector<clap_id> (timers))
        timerSupport->on_timer (plugin, timer);
}
