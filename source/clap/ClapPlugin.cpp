#include "ClapPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    const char* features[] { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_LIMITER,
                             CLAP_PLUGIN_FEATURE_MASTERING, CLAP_PLUGIN_FEATURE_STEREO,
                             CLAP_PLUGIN_FEATURE_MONO, nullptr };

    // Where a parameter's change comes from. The host already knows the values it sent and the
    // ones a restored state holds (it reads them again), so only the editor's go back to it.
    enum class Source { editor, host, state };
    thread_local Source changing = Source::editor;

    // Brimstack's chunk is a few hundred bytes: a stream that runs past this is not one it wrote.
    constexpr size_t largestChunk = 64 << 20;

    // The VST3 host sends a knob's value normalised; the parameter snaps it to its steps, and the
    // parameter state takes the parameter's value from there. A CLAP host's value takes the same
    // path, so that both formats limit with the same bits.
    float heardValue (const juce::RangedAudioParameter& parameter, float normalised) noexcept
    {
        return parameter.convertFrom0to1 (parameter.convertTo0to1 (parameter.convertFrom0to1 (normalised)));
    }

    // A host's plain value, within the knob's range, as the parameter's 0 to 1.
    float normalisedFrom (const juce::RangedAudioParameter& parameter, double plain) noexcept
    {
        const auto& range = parameter.getNormalisableRange();
        return parameter.convertTo0to1 ((float) std::clamp (plain, (double) range.start, (double) range.end));
    }

    // Rates a host runs at, and none whose look-ahead lines would not fit in memory.
    constexpr double highestRate = 768000.0;

    // JUCE counts the instances that keep it up without a lock, and starts and stops on that
    // count: instances come and go one at a time.
    std::mutex comingAndGoing;
}

const clap_plugin_descriptor_t ClapPlugin::descriptor {
    CLAP_VERSION, BRIMSTACK_CLAP_ID, JucePlugin_Name, JucePlugin_Manufacturer,
    JucePlugin_ManufacturerWebsite, JucePlugin_ManufacturerWebsite, JucePlugin_ManufacturerWebsite,
    JucePlugin_VersionString, "Look-ahead peak limiter", features
};

const clap_plugin_t* ClapPlugin::create (const clap_host_t& host)
{
    const std::scoped_lock oneAtATime (comingAndGoing);
    return &(new ClapPlugin (host))->plugin;
}

ClapPlugin::ClapPlugin (const clap_host_t& h) : host (h)
{
    plugin = {
        &descriptor, this,
        [] (const clap_plugin_t* p) { return of (p).init(); },
        [] (const clap_plugin_t* p) { const std::scoped_lock oneAtATime (comingAndGoing); delete &of (p); },
        [] (const clap_plugin_t* p, double rate, uint32_t, uint32_t maxFrames) { return of (p).activate (rate, maxFrames); },
        [] (const clap_plugin_t* p) { of (p).active = false; of (p).processor->releaseResources(); },
        [] (const clap_plugin_t*) { return true; },
        [] (const clap_plugin_t*) {},
        // A reset silences the look-ahead as a release does (Brimstack's release keeps its memory
        // and takes no lock, so it may run on the audio thread), and the gains start afresh.
        [] (const clap_plugin_t* p)
        {
            auto& engine = *of (p).processor;
            engine.releaseResources();
            engine.gainsStartAtFirstBlock = true;
        },
        [] (const clap_plugin_t* p, const clap_process_t* process) { return of (p).process (*process); },
        extension,
        [] (const clap_plugin_t* p) { of (p).onMainThread(); }
    };

    const auto parameters = processor->getParameters();
    jassert ((size_t) parameters.size() == knobs.size());

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = knobs[i];
        knob.parameter = static_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        // The VST3's ids, so that a host maps automation between the formats.
        knob.id = juce::VST3ClientExtensions::convertJuceParameterId (knob.parameter->paramID, true);
        knob.heard = knob.parameter->convertFrom0to1 (knob.parameter->getValue());
    }

    // The engine reads the knobs in this order.
    jassert (knobs[0].parameter->paramID == "inputGain" && knobs[1].parameter->paramID == "outputGain");
    processor->addListener (this);
}

ClapPlugin::~ClapPlugin()
{
    editor.reset();
    processor->removeListener (this);

    // The parameter state's timer runs on JUCE's message thread, which is not this one while no
    // editor is open: it must not fire while the processor goes.
    const juce::MessageManagerLock messageThreadWaits;
    processor.reset();
}

ClapPlugin& ClapPlugin::of (const clap_plugin_t* p) noexcept { return *static_cast<ClapPlugin*> (p->plugin_data); }

bool ClapPlugin::init()
{
    const auto get = [this] (const char* id) { return host.get_extension != nullptr ? host.get_extension (&host, id) : nullptr; };

    // Only whole interfaces are taken: a host's missing function is an interface it lacks.
    if (auto* offered = static_cast<const clap_host_params_t*> (get (CLAP_EXT_PARAMS)))
        if (offered->rescan != nullptr && offered->request_flush != nullptr)
            hostParams = offered;

    if (auto* offered = static_cast<const clap_host_timer_support_t*> (get (CLAP_EXT_TIMER_SUPPORT)))
        if (offered->register_timer != nullptr && offered->unregister_timer != nullptr)
            hostTimers = offered;

    return host.request_callback != nullptr;
}

bool ClapPlugin::activate (double sampleRate, uint32_t maxFrames)
{
    if (active || ! (sampleRate > 0.0 && sampleRate <= highestRate))
        return false;

    catchUpWithHost();

    // A host may promise any block length; longer blocks are limited in slices of this one.
    const auto blockSize = (int) std::clamp<uint32_t> (maxFrames, 1, 4096);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    active = true;
    return true;
}

//==============================================================================
clap_process_status ClapPlugin::process (const clap_process_t& p)
{
    std::array<float*, 2> channels {};
    int numChannels = 0;

    if (p.audio_outputs_count > 0 && p.audio_outputs != nullptr && p.audio_outputs[0].data32 != nullptr)
    {
        auto& out = p.audio_outputs[0];
        const auto* in = p.audio_inputs_count > 0 && p.audio_inputs != nullptr && p.audio_inputs[0].data32 != nullptr ? &p.audio_inputs[0] : nullptr;
        out.constant_mask = 0;

        // A channel the host gives no input for is silent; one past stereo stays silent.
        for (uint32_t c = 0; c < out.channel_count; ++c)
        {
            const auto* source = in != nullptr && c < in->channel_count && c < channels.size() ? in->data32[c] : nullptr;

            if (source == nullptr)
                std::fill_n (out.data32[c], p.frames_count, 0.0f);
            else if (source != out.data32[c])
                std::copy_n (source, p.frames_count, out.data32[c]);
        }

        numChannels = (int) std::min<size_t> (out.channel_count, channels.size());
        std::copy_n (out.data32, numChannels, channels.begin());
    }

    // Each knob change takes effect at the sample the host gives it.
    uint32_t done = 0;
    const auto count = p.in_events != nullptr && p.in_events->size != nullptr && p.in_events->get != nullptr ? p.in_events->size (p.in_events) : 0;

    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* event = p.in_events->get (p.in_events, i);

        if (event == nullptr)
            continue;

        if (const auto at = std::min (event->time, p.frames_count); at > done)
        {
            limitFrames (channels, numChannels, done, at);
            done = at;
        }

        takeHostEvent (*event);
    }

    limitFrames (channels, numChannels, done, p.frames_count);

    if (p.out_events != nullptr)
        tellHost (*p.out_events);

    if (hostValuesWaiting.exchange (false))
        host.request_callback (&host);

    return CLAP_PROCESS_CONTINUE;
}

void ClapPlugin::limitFrames (std::array<float*, 2> channels, int numChannels, uint32_t from, uint32_t to) noexcept
{
    if (numChannels == 0 || to <= from)
        return;

    for (auto& channel : channels)
        if (channel != nullptr)
            channel += from;

    // A view of the host's memory: JUCE keeps a few channel pointers without allocating.
    juce::AudioBuffer<float> frames (channels.data(), numChannels, (int) (to - from));
    processor->limit (frames, knobs[0].heard, knobs[1].heard);
}

void ClapPlugin::takeHostEvents (const clap_input_events_t& in) noexcept
{
    if (in.size == nullptr || in.get == nullptr)
        return;

    for (uint32_t i = 0, count = in.size (&in); i < count; ++i)
        if (const auto* event = in.get (&in, i))
            takeHostEvent (*event);
}

void ClapPlugin::takeHostEvent (const clap_event_header_t& event) noexcept
{
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE
        || event.size < sizeof (clap_event_param_value_t))
        return;

    const auto& change = reinterpret_cast<const clap_event_param_value_t&> (event);
    auto* knob = knobWithId (change.param_id);

    if (knob == nullptr || ! std::isfinite (change.value))
        return;

    const auto& parameter = *knob->parameter;
    const auto normalised = normalisedFrom (parameter, change.value);

    knob->heard.store (heardValue (parameter, normalised), std::memory_order_relaxed);
    knob->fromHost.store (normalised, std::memory_order_relaxed);
    knob->hostValueWaiting.store (true, std::memory_order_release);
    hostValuesWaiting.store (true, std::memory_order_relaxed);
}

// What the editor did, in the order it did it. An event the host's list does not take waits,
// with those behind it, for the next process or flush.
void ClapPlugin::tellHost (const clap_output_events_t& out) noexcept
{
    if (out.try_push == nullptr)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0, pushed = 0;
    fromEditorOrder.prepareToRead (fromEditorOrder.getNumReady(), start1, size1, start2, size2);

    const auto push = [&] (const EditorEvent& e)
    {
        const auto& knob = knobs[e.knob];

        if (e.type == CLAP_EVENT_PARAM_VALUE)
        {
            const clap_event_param_value_t event { { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, e.type, CLAP_EVENT_IS_LIVE },
                                                   knob.id, nullptr, -1, -1, -1, -1, e.value };
            return out.try_push (&out, &event.header);
        }

        const clap_event_param_gesture_t event { { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, e.type, CLAP_EVENT_IS_LIVE }, knob.id };
        return out.try_push (&out, &event.header);
    };

    const auto pushAll = [&] (int first, int size)
    {
        for (int i = first; i < first + size; ++i)
        {
            if (! push (fromEditor[(size_t) i]))
                return false;

            ++pushed;
        }

        return true;
    };

    if (pushAll (start1, size1))
        pushAll (start2, size2);

    fromEditorOrder.finishedRead (pushed);
}

// On the main thread: the parameters (and with them the editor and the state) take the values
// the host sent the audio thread.
void ClapPlugin::catchUpWithHost()
{
    const juce::ScopedValueSetter<Source> fromHost (changing, Source::host);
    hostValuesWaiting.store (false, std::memory_order_relaxed);

    for (auto& knob : knobs)
        if (knob.hostValueWaiting.exchange (false, std::memory_order_acquire))
            knob.parameter->setValueNotifyingHost (knob.fromHost.load (std::memory_order_relaxed));
}

ClapPlugin::Knob* ClapPlugin::knobWithId (clap_id id) noexcept
{
    const auto found = std::find_if (knobs.begin(), knobs.end(), [id] (const Knob& k) { return k.id == id; });
    return found != knobs.end() ? &*found : nullptr;
}

//==============================================================================
void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float)
{
    // The engine already limits with a host's value.
    if (changing == Source::host || ! juce::isPositiveAndBelow (index, (int) knobs.size()))
        return;

    auto& knob = knobs[(size_t) index];
    const auto value = knob.parameter->convertFrom0to1 (knob.parameter->getValue());
    knob.heard.store (value, std::memory_order_relaxed);

    // The newer value wins over a host's that the parameter has yet to take.
    knob.hostValueWaiting.store (false, std::memory_order_relaxed);

    if (changing == Source::editor)
        sendToHost (index, CLAP_EVENT_PARAM_VALUE, value);
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) { sendToHost (index, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0.0); }
void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)   { sendToHost (index, CLAP_EVENT_PARAM_GESTURE_END, 0.0); }

// A full queue drops the event: the host has not listened for hundreds of them.
void ClapPlugin::sendToHost (int index, uint16_t type, double value)
{
    if (! juce::isPositiveAndBelow (index, (int) knobs.size()))
        return;

    fromEditorOrder.write (1).forEach ([&] (int i) { fromEditor[(size_t) i] = { type, (size_t) index, value }; });

    if (hostParams != nullptr)
        hostParams->request_flush (&host);
}

//==============================================================================
bool ClapPlugin::save (const clap_ostream_t& stream)
{
    catchUpWithHost();
    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);

    for (size_t done = 0; done < chunk.getSize();)
    {
        const auto left = chunk.getSize() - done;
        const auto written = stream.write (&stream, static_cast<const char*> (chunk.getData()) + done, left);

        if (written <= 0)
            return false;

        done += std::min ((size_t) written, left);
    }

    return true;
}

bool ClapPlugin::load (const clap_istream_t& stream)
{
    // Host values still on their way are older than the state.
    catchUpWithHost();

    juce::MemoryOutputStream chunk;
    char buffer[4096];

    for (;;)
    {
        const auto got = stream.read (&stream, buffer, sizeof (buffer));

        if (got == 0)
            break;

        if (got < 0 || (size_t) got > sizeof (buffer) || chunk.getDataSize() + (size_t) got > largestChunk)
            return false;

        chunk.write (buffer, (size_t) got);
    }

    const juce::ScopedValueSetter<Source> fromState (changing, Source::state);

    if (! processor->restoreState (chunk.getData(), (int) chunk.getDataSize()))
        return false;

    if (hostParams != nullptr)
        hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES);

    return true;
}

//==============================================================================
// JUCE's messages (repaints, the meter's clock, the X connection) run on the host's main thread,
// as they would in the host's own event loop: when the host's timer fires, or, in a host without
// timers, when the host answers the callbacks the editor's own clock asks for (every CLAP host
// answers those).
class ClapPlugin::Gui : private juce::HighResolutionTimer
{
public:
    Gui (BrimstackAudioProcessor& processor, const clap_host_t& h, const clap_host_timer_support_t* timers)
        : host (h), hostTimers (timers), editor (processor.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;

        window.addAndMakeVisible (*editor);
        fitToEditor();

        if (hostTimers == nullptr || ! hostTimers->register_timer (&host, interval, &timer))
            startTimer (interval);
    }

    ~Gui() override
    {
        stopTimer();

        if (timer != CLAP_INVALID_ID)
            hostTimers->unregister_timer (&host, timer);
    }

    bool isUsable() const noexcept { return editor != nullptr && (timer != CLAP_INVALID_ID || isTimerRunning()); }

    void runMessages() { eventLoop->processPendingEvents(); }

    void timerFired (clap_id firedTimer)
    {
        if (firedTimer == timer)
            runMessages();
    }

    void setScale (double scale)
    {
        editor->setScaleFactor ((float) scale);
        fitToEditor();
    }

    // In the host's pixels, as the VST3 gives them.
    juce::Point<int> size() const { return (window.getLocalBounds().toFloat() * juce::Desktop::getInstance().getGlobalScaleFactor()).getBottomRight().roundToInt(); }

    void embedIn (clap_xwnd parent) { window.addToDesktop (0, reinterpret_cast<void*> (parent)); }
    void setVisible (bool shown) { window.setVisible (shown); }

private:
    static constexpr int interval = 16;

    void hiResTimerCallback() override { host.request_callback (&host); }

    void fitToEditor()
    {
        const auto area = window.getLocalArea (editor.get(), editor->getLocalBounds());
        window.setSize (area.getWidth(), area.getHeight());
    }

    const clap_host_t& host;
    const clap_host_timer_support_t* hostTimers;

    // Takes JUCE's message thread over for the host's main thread before the editor exists, and
    // hands it back after the editor and its window are gone.
    juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component window;
    clap_id timer = CLAP_INVALID_ID;
};

void ClapPlugin::onMainThread()
{
    catchUpWithHost();

    if (editor != nullptr)
        editor->runMessages();
}

//==============================================================================
const void* ClapPlugin::extension (const clap_plugin_t*, const char* id)
{
    const std::pair<const char*, const void*> extensions[] {
        { CLAP_EXT_AUDIO_PORTS, &audioPorts }, { CLAP_EXT_PARAMS, &params }, { CLAP_EXT_STATE, &state },
        { CLAP_EXT_LATENCY, &latency }, { CLAP_EXT_GUI, &gui }, { CLAP_EXT_TIMER_SUPPORT, &timerSupport },
    };

    for (const auto& [name, table] : extensions)
        if (id != nullptr && std::strcmp (id, name) == 0)
            return table;

    return nullptr;
}

// Stereo in and out. Mono would be a second configuration, offered through an extension the
// CLAP headers Brimstack builds with do not have.
const clap_plugin_audio_ports_t ClapPlugin::audioPorts {
    [] (const clap_plugin_t*, bool) -> uint32_t { return 1; },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        if (index != 0 || info == nullptr)
            return false;

        *info = {};
        info->id = 0;
        of (p).processor->getBus (isInput, 0)->getName().copyToUTF8 (info->name, sizeof (info->name));
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->channel_count = 2;
        info->port_type = CLAP_PORT_STEREO;
        info->in_place_pair = 0;
        return true;
    }
};

const clap_plugin_params_t ClapPlugin::params {
    [] (const clap_plugin_t* p) { return (uint32_t) of (p).knobs.size(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    {
        auto& knobs = of (p).knobs;

        if (index >= knobs.size() || info == nullptr)
            return false;

        auto& knob = knobs[index];
        const auto& parameter = *knob.parameter;
        *info = {};
        info->id = knob.id;
        info->flags = CLAP_PARAM_IS_AUTOMATABLE;
        info->cookie = &knob;
        parameter.getName (CLAP_NAME_SIZE - 1).copyToUTF8 (info->name, sizeof (info->name));
        info->min_value = parameter.getNormalisableRange().start;
        info->max_value = parameter.getNormalisableRange().end;
        info->default_value = parameter.convertFrom0to1 (parameter.getDefaultValue());
        return true;
    },
    [] (const clap_plugin_t* p, clap_id id, double* value)
    {
        const auto* knob = of (p).knobWithId (id);

        if (knob == nullptr || value == nullptr)
            return false;

        *value = knob->heard.load (std::memory_order_relaxed);
        return true;
    },
    // The VST3's texts: the value, then the unit where the parameter has one.
    [] (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    {
        const auto* knob = of (p).knobWithId (id);

        if (knob == nullptr || display == nullptr || size == 0 || ! std::isfinite (value))
            return false;

        const auto& parameter = *knob->parameter;
        auto text = parameter.getText (normalisedFrom (parameter, value), (int) size - 1);

        if (parameter.getLabel().isNotEmpty())
            text << " " << parameter.getLabel();

        text.copyToUTF8 (display, size);
        return true;
    },
    [] (const clap_plugin_t* p, clap_id id, const char* display, double* value)
    {
        const auto* knob = of (p).knobWithId (id);

        if (knob == nullptr || display == nullptr || value == nullptr)
            return false;

        // JUCE's UTF-8 reader trusts its input, and the host's text is outside input.
        const auto length = (int) strnlen (display, 256);
        const auto text = juce::CharPointer_UTF8::isValidString (display, length) ? juce::String::fromUTF8 (display, length) : juce::String();

        if (! text.containsAnyOf ("0123456789"))
            return false;

        const auto& parameter = *knob->parameter;
        *value = parameter.convertFrom0to1 (parameter.getValueForText (text));
        return true;
    },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        auto& self = of (p);

        if (in != nullptr)
            self.takeHostEvents (*in);

        if (out != nullptr)
            self.tellHost (*out);

        // Inactive, the host flushes on the main thread, where the parameters may follow at once.
        if (! self.active)
            self.catchUpWithHost();
        else if (self.hostValuesWaiting.exchange (false))
            self.host.request_callback (&self.host);
    }
};

const clap_plugin_state_t ClapPlugin::state {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return stream != nullptr && of (p).save (*stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return stream != nullptr && of (p).load (*stream); }
};

const clap_plugin_latency_t ClapPlugin::latency {
    [] (const clap_plugin_t* p) { return (uint32_t) juce::jmax (0, of (p).processor->getLatencySamples()); }
};

// The editor embedded in the host's X11 window. Whether it can be shown depends on the window
// alone: some hosts ask on an instance whose host offers no extensions, then show the editor of
// another that offers them.
const clap_plugin_gui_t ClapPlugin::gui {
    [] (const clap_plugin_t*, const char* api, bool floating)
    {
        return ! floating && api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0;
    },
    [] (const clap_plugin_t*, const char** api, bool* floating)
    {
        if (api == nullptr || floating == nullptr)
            return false;

        *api = CLAP_WINDOW_API_X11;
        *floating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool floating)
    {
        auto& self = of (p);

        if (self.editor != nullptr || floating || api == nullptr || std::strcmp (api, CLAP_WINDOW_API_X11) != 0)
            return false;

        self.editor = std::make_unique<Gui> (*self.processor, self.host, self.hostTimers);

        if (! self.editor->isUsable())
            self.editor.reset();

        return self.editor != nullptr;
    },
    [] (const clap_plugin_t* p) { of (p).editor.reset(); },
    [] (const clap_plugin_t* p, double scale)
    {
        auto& editor = of (p).editor;

        if (editor == nullptr || ! std::isfinite (scale) || scale <= 0.0)
            return false;

        editor->setScale (scale);
        return true;
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        auto& editor = of (p).editor;

        if (editor == nullptr || width == nullptr || height == nullptr)
            return false;

        *width = (uint32_t) editor->size().x;
        *height = (uint32_t) editor->size().y;
        return true;
    },
    [] (const clap_plugin_t*) { return false; },
    // Neither way: hosts that size their frame by the hints (Qtractor) then keep it fixed.
    [] (const clap_plugin_t*, clap_gui_resize_hints_t* hints)
    {
        if (hints == nullptr)
            return false;

        *hints = { false, false, false, 0, 0 };
        return true;
    },
    [] (const clap_plugin_t*, uint32_t*, uint32_t*) { return false; },
    // The editor keeps its size: a host may only set the one it has.
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height)
    {
        auto& editor = of (p).editor;
        return editor != nullptr && juce::Point<int> ((int) width, (int) height) == editor->size();
    },
    [] (const clap_plugin_t* p, const clap_window_t* window)
    {
        auto& editor = of (p).editor;

        if (editor == nullptr || window == nullptr || window->api == nullptr || std::strcmp (window->api, CLAP_WINDOW_API_X11) != 0)
            return false;

        editor->embedIn (window->x11);
        return true;
    },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { auto& editor = of (p).editor; if (editor != nullptr) editor->setVisible (true); return editor != nullptr; },
    [] (const clap_plugin_t* p) { auto& editor = of (p).editor; if (editor != nullptr) editor->setVisible (false); return editor != nullptr; }
};

const clap_plugin_timer_support_t ClapPlugin::timerSupport {
    [] (const clap_plugin_t* p, clap_id timer)
    {
        if (auto& editor = of (p).editor)
            editor->timerFired (timer);
    }
};
