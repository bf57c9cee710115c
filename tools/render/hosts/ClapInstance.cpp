/*
 * Runs a CLAP plug-in behind JUCE's processor interface. load opens the shared library, makes the
 * plug-in, then reads its ports and knobs; a step that fails ends in nullptr and a reason.
 * Instances of one file share the loaded library and hold it until their plug-in is destroyed. A
 * knob moved from JUCE only raises a flag, and the next prepareToPlay or processBlock turns raised
 * flags into events in one reused list, which the plug-in reads through callbacks. Activation must
 * come before processing, and both are undone before the plug-in is destroyed.
 */
#include "hosts/ClapInstance.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace
{
    // The limit covers fixed-size fields whose text may fill the array with no closing zero. Null
    // or invalid UTF-8 becomes an empty string.
    juce::String textOf (const char* text, size_t limit)
    {
        if (text == nullptr)
            return {};

        const auto length = strnlen (text, limit);
        return juce::CharPointer_UTF8::isValidString (text, (int) length) ? juce::String::fromUTF8 (text, (int) length) : juce::String();
    }

    // Meant for one or two only, which takePortsAndKnobs checks before it calls; whatever isn't 1
    // maps to stereo.
    juce::AudioChannelSet channelsOf (uint32_t count)
    {
        return count == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    }
}

// The file loaded once however many instances use it, as clap_entry's init and deinit are to
// be called once each.
struct ClapInstance::Module
{
    // Returns the copy already in use, or loads and starts a new one. An early return drops the
    // half-made module, whose destructor undoes just the steps that succeeded.
    static std::shared_ptr<Module> open (const juce::File& file, juce::String& error)
    {
        static std::mutex lock;
        // Weak, so the table itself keeps no library loaded: it goes with its last user, and a
        // later open loads it afresh.
        static std::map<juce::String, std::weak_ptr<Module>> loaded;
        const std::lock_guard<std::mutex> guard (lock);
        auto& slot = loaded[file.getFullPathName()];

        if (auto existing = slot.lock())
            return existing;

        auto module = std::make_shared<Module>();
        module->path = file.getFullPathName();
        module->handle = dlopen (module->path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (module->handle == nullptr)
        {
            // The loader's reason, without the path it starts with.
            const auto reason = textOf (dlerror(), 4096);
            // The 2 skips the colon and space: "/p/x.clap: undefined symbol" becomes "undefined
            // symbol".
            error = reason.startsWith (module->path + ": ") ? reason.substring (module->path.length() + 2) : reason;
            return nullptr;
        }

        module->entry = static_cast<const clap_plugin_entry_t*> (dlsym (module->handle, "clap_entry"));

        if (module->entry == nullptr || ! clap_version_is_compatible (module->entry->clap_version))
        {
            error = "it has no clap_entry of a CLAP version this host speaks";
            return nullptr;
        }

        // The result is kept because deinit may only follow an init that succeeded.
        if (! (module->initialised = module->entry->init (module->path.toRawUTF8())))
        {
            error = "it did not start";
            return nullptr;
        }

        module->factory = static_cast<const clap_plugin_factory_t*> (module->entry->get_factory (CLAP_PLUGIN_FACTORY_ID));

        if (module->factory == nullptr || module->factory->get_plugin_count (module->factory) == 0)
        {
            error = "no plug-in found in it";
            return nullptr;
        }

        // Stored last, so a file that failed is tried again from the start next time.
        slot = module;
        return module;
    }

    ~Module()
    {
        // deinit is code inside the library, so it has to run before dlclose unmaps it.
        if (initialised)
            entry->deinit();

        if (handle != nullptr)
            dlclose (handle);
    }

    juce::String path;
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    bool initialised = false;
};

// A knob, normalised over the plug-in's range as JUCE's hosts present every parameter.
class ClapInstance::Parameter final : public juce::HostedAudioProcessorParameter
{
public:
    // The value is set directly, not through setValue, so the plug-in's own starting value isn't
    // sent back to it as a change.
    Parameter (const ClapInstance& o, const clap_param_info_t& i, double plain)
        : owner (o), info (i), value ((float) toNormalised (plain)) {}

    juce::String getParameterID() const override { return juce::String (info.id); }
    float getValue() const override { return value; }

    void setValue (float newValue) override
    {
        // Value first, then flag: takeChangedKnobs clears the flag before it reads the value, so a
        // move landing in between is at worst sent twice, not lost.
        value = newValue;
        changed = true;
    }

    float getDefaultValue() const override { return (float) toNormalised (info.default_value); }
    juce::String getName (int maximumLength) const override { return textOf (info.name, sizeof (info.name)).substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }

    juce::String getText (float normalised, int maximumLength) const override
    {
        // On a range of -24 to 24, 0.75 is plain 12; if the plug-in gives no text for it, the knob
        // shows 12.00.
        char text[256] {};
        const auto plain = toPlain (normalised);
        const auto said = owner.params->value_to_text (owner.plugin, info.id, plain, text, sizeof (text));
        return (said ? textOf (text, sizeof (text)) : juce::String (plain, 2)).substring (0, maximumLength);
    }

    float getValueForText (const juce::String& text) const override
    {
        double plain = 0.0;
        // Text the plug-in can't read leaves the knob where it is.
        return owner.params->text_to_value (owner.plugin, info.id, text.toRawUTF8(), &plain) ? (float) toNormalised (plain) : value.load();
    }

    double toPlain (float normalised) const { return info.min_value + (double) normalised * (info.max_value - info.min_value); }

    double toNormalised (double plain) const
    {
        const auto range = info.max_value - info.min_value;
        // On a range of -24 to 24, plain 6 gives 30 / 48 = 0.625, and values outside sit at the
        // nearer end. A knob without a range gives 0 instead of dividing by zero.
        return range > 0.0 ? juce::jlimit (0.0, 1.0, (plain - info.min_value) / range) : 0.0;
    }

    const ClapInstance& owner;
    // A copy, cookie included, since takeChangedKnobs hands the cookie back with the knob's event.
    // It must stay declared before value, whose initialiser reads the range from it.
    const clap_param_info_t info;
    std::atomic<float> value;
    std::atomic<bool> changed { false };
};

//==============================================================================
std::unique_ptr<ClapInstance> ClapInstance::load (const juce::File& file, juce::String& error)
{
    auto module = Module::open (file, error);

    if (module == nullptr)
        return nullptr;

    // The host the plug-in is made with; it learns its instance once there is one.
    auto instance = std::unique_ptr<ClapInstance> (new ClapInstance (module));
    const auto* descriptor = module->factory->get_plugin_descriptor (module->factory, 0);
    const auto* plugin = descriptor != nullptr ? module->factory->create_plugin (module->factory, &instance->host, descriptor->id) : nullptr;

    if (plugin == nullptr || ! plugin->init (plugin))
    {
        // CLAP wants destroy even after a failed init. The instance's own pointer is still null
        // here, so its destructor won't destroy the plug-in a second time.
        if (plugin != nullptr)
            plugin->destroy (plugin);

        error = "it did not start";
        return nullptr;
    }

    // From here the instance owns the plug-in, and a refusal below destroys it through the
    // destructor.
    instance->plugin = plugin;

    if (! instance->takePortsAndKnobs (error))
        return nullptr;

    return instance;
}

// Stereo stands only until takePortsAndKnobs knows the real ports. The tables filled in here point
// at this object and its members, so an instance has to stay at one address.
ClapInstance::ClapInstance (std::shared_ptr<Module> m)
    : AudioPluginInstance (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo()).withOutput ("Output", juce::AudioChannelSet::stereo())),
      module (std::move (m))
{
    changedKnobs = {
        &changes,
        [] (const clap_input_events_t* l) { return (uint32_t) static_cast<std::vector<clap_event_param_value_t>*> (l->ctx)->size(); },
        [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* { return &(*static_cast<std::vector<clap_event_param_value_t>*> (l->ctx))[i].header; }
    };
    // Returning true tells the plug-in its event was taken, though it is dropped.
    ignoredEvents = { nullptr, [] (const clap_output_events_t*, const clap_event_header_t*) { return true; } };
    // These do nothing, so the knobs and their ranges stay as read at load.
    hostParams = {
        [] (const clap_host_t*, clap_param_rescan_flags) {},
        [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
        [] (const clap_host_t*) {}
    };
    // Requests to restart or to process are ignored. A request for the main thread may come from
    // another thread, so it goes through the async update, which ends in handleAsyncUpdate.
    host = {
        CLAP_VERSION, this, "brimstack-render", "Quorvane", "https://quorvane.example", JucePlugin_VersionString,
        [] (const clap_host_t* h, const char* id) -> const void*
        {
            return id != nullptr && std::strcmp (id, CLAP_EXT_PARAMS) == 0 ? &static_cast<ClapInstance*> (h->host_data)->hostParams : nullptr;
        },
        [] (const clap_host_t*) {},
        [] (const clap_host_t*) {},
        [] (const clap_host_t* h) { static_cast<ClapInstance*> (h->host_data)->triggerAsyncUpdate(); }
    };
}

ClapInstance::~ClapInstance()
{
    // Comes first, so no pending callback can reach a plug-in that is already destroyed.
    cancelPendingUpdate();

    if (plugin != nullptr)
    {
        // CLAP allows destroy only on a deactivated plug-in.
        releaseResources();
        plugin->destroy (plugin);
    }
}

// One main input and output of one or two channels, and the knobs with their current values.
bool ClapInstance::takePortsAndKnobs (juce::String& error)
{
    // CLAP forbids asking for extensions before init, so load calls this after it. Knobs, state
    // and latency are optional and stay null when absent, hence the checks wherever they are used;
    // ports are required.
    const auto extension = [this] (const char* id) { return plugin->get_extension (plugin, id); };
    const auto* ports = static_cast<const clap_plugin_audio_ports_t*> (extension (CLAP_EXT_AUDIO_PORTS));
    params = static_cast<const clap_plugin_params_t*> (extension (CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state_t*> (extension (CLAP_EXT_STATE));
    latency = static_cast<const clap_plugin_latency_t*> (extension (CLAP_EXT_LATENCY));

    clap_audio_port_info_t in {}, out {};

    if (ports == nullptr || ports->count (plugin, true) != 1 || ports->count (plugin, false) != 1
        || ! ports->get (plugin, 0, true, &in) || ! ports->get (plugin, 0, false, &out)
        || in.channel_count < 1 || in.channel_count > 2 || in.channel_count != out.channel_count)
    {
        error = "it is not an effect with one mono or stereo input and output";
        return false;
    }

    // Set before the layout is asked for, because isBusesLayoutSupported compares against it.
    portChannels = channelsOf (in.channel_count);

    if (! setBusesLayout ({ { portChannels }, { portChannels } }))
    {
        error = "its ports could not be taken";
        return false;
    }

    for (uint32_t i = 0, count = params != nullptr ? params->count (plugin) : 0; i < count; ++i)
    {
        clap_param_info_t info {};
        double plain = 0.0;

        if (! params->get_info (plugin, i, &info))
            continue;

        params->get_value (plugin, info.id, &plain);
        auto knob = std::make_unique<Parameter> (*this, info, plain);
        // The bare pointer is taken before ownership moves to the processor, which keeps its
        // parameters for its whole life.
        knobs.push_back (knob.get());
        addHostedParameter (std::move (knob));
    }

    // There is at most one event per knob, so filling the list on the audio thread never has to
    // allocate.
    changes.reserve (knobs.size());
    return true;
}

const juce::String ClapInstance::getName() const { return textOf (plugin->desc->name, 256); }

void ClapInstance::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = d.descriptiveName = getName();
    d.pluginFormatName = "CLAP";
    d.category = "Effect";
    d.manufacturerName = textOf (plugin->desc->vendor, 256);
    d.version = textOf (plugin->desc->version, 256);
    d.fileOrIdentifier = module->path;
    // JUCE wants a number here, so the plug-in's text id is hashed.
    d.uniqueId = d.deprecatedUid = textOf (plugin->desc->id, 256).hashCode();
    d.isInstrument = false;
    d.numInputChannels = d.numOutputChannels = portChannels.size();
}

bool ClapInstance::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The ports are read once at load, so no other channel count is accepted afterwards.
    return layouts.getMainInputChannelSet() == portChannels && layouts.getMainOutputChannelSet() == portChannels;
}

void ClapInstance::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // CLAP forbids activating twice, so a repeated prepare first stops and deactivates.
    releaseResources();

    // Knobs set before the start are where the plug-in starts, as with a VST3.
    if (params != nullptr && ! takeChangedKnobs().empty())
        params->flush (plugin, &changedKnobs, &ignoredEvents);

    setRateAndBufferSizeDetails (sampleRate, maximumExpectedSamplesPerBlock);
    // CLAP needs at least one frame as minimum and maximum. If activation fails, processBlock
    // gives silence.
    active = plugin->activate (plugin, sampleRate, 1, (uint32_t) juce::jmax (1, maximumExpectedSamplesPerBlock));
    // Latency can depend on the rate and may only be asked for once the plug-in is active.
    setLatencySamples (active && latency != nullptr ? (int) latency->get (plugin) : 0);
}

void ClapInstance::releaseResources()
{
    // exchange clears each flag as it is read, so a second call does nothing. Processing has to
    // stop before deactivation.
    if (std::exchange (processing, false))
        plugin->stop_processing (plugin);

    if (std::exchange (active, false))
        plugin->deactivate (plugin);
}

// Knobs moved since the last block reach the plug-in at its first sample, as JUCE's VST3 host
// sends them.
void ClapInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Processing starts with the first block because CLAP wants that call on the audio thread. A
    // refusal gives silence, not the dry input, and is tried again next block.
    if (! active || (! processing && ! (processing = plugin->start_processing (plugin))))
    {
        buffer.clear();
        return;
    }

    takeChangedKnobs();

    // One buffer in and out, as the plug-in's ports pair them, in blocks no longer than it was
    // activated for.
    for (int done = 0; done < buffer.getNumSamples();)
    {
        // A buffer of 1000 samples with a block size of 512 goes through as 512 and then 488.
        const auto n = juce::jmin (buffer.getNumSamples() - done, juce::jmax (1, getBlockSize()));
        const auto numChannels = juce::jmin (buffer.getNumChannels(), portChannels.size());
        std::array<float*, 2> channels {};

        for (int c = 0; c < numChannels; ++c)
            channels[(size_t) c] = buffer.getWritePointer (c, done);

        clap_audio_buffer_t audio { channels.data(), nullptr, (uint32_t) numChannels, 0, 0 };
        // Both point at the same samples, so the plug-in works in place and the result is already
        // in the buffer.
        auto input = audio, output = audio;
        // -1 means no steady time is known, and the null transport means the plug-in runs free of
        // any tempo or position.
        const clap_process_t call { -1, (uint32_t) n, nullptr, &input, &output, 1, 1, &changedKnobs, &ignoredEvents };

        // A block the plug-in failed is to be thrown away.
        if (plugin->process (plugin, &call) == CLAP_PROCESS_ERROR)
            buffer.clear (done, n);

        // The events are timed at sample 0, so leaving them would repeat them at the start of
        // every later slice.
        changes.clear();
        done += n;
    }
}

const std::vector<clap_event_param_value_t>& ClapInstance::takeChangedKnobs()
{
    // The list is shared with changedKnobs and refilled on each call, so the returned reference
    // holds only until the next one. The four -1s in an event address the knob as a whole instead
    // of a single note, port, channel or key.
    changes.clear();

    for (auto* knob : knobs)
        if (knob->changed.exchange (false))
            changes.push_back ({ { sizeof (clap_event_param_value_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 },
                                 knob->info.id, knob->info.cookie, -1, -1, -1, -1, knob->toPlain (knob->getValue()) });

    return changes;
}

void ClapInstance::handleAsyncUpdate()
{
    // Several requests made before the message thread gets here are merged into one call.
    if (plugin != nullptr)
        plugin->on_main_thread (plugin);
}

void ClapInstance::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream stream;
    const clap_ostream_t out { &stream, [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
    {
        // CLAP expects the number of bytes written, or -1 on failure.
        return static_cast<juce::MemoryOutputStream*> (s->ctx)->write (data, (size_t) size) ? (int64_t) size : -1;
    } };

    // Without the state extension, or if saving fails, the caller gets an empty block, not a
    // partial one.
    if (state != nullptr && state->save (plugin, &out))
        destData = stream.getMemoryBlock();
    else
        destData.reset();
}

void ClapInstance::setStateInformation (const void* data, int sizeInBytes)
{
    juce::MemoryInputStream stream (data, (size_t) juce::jmax (0, sizeInBytes), false);
    const clap_istream_t in { &stream, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
    {
        // read takes an int, so one call gives at most 1 MiB; the plug-in keeps asking until it
        // gets 0 at the end.
        return static_cast<juce::MemoryInputStream*> (s->ctx)->read (buffer, (int) juce::jmin<uint64_t> (size, 1 << 20));
    } };

    if (state != nullptr)
        state->load (plugin, &in);
}
