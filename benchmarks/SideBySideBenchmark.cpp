// Brimstack next to the peer limiters, each through the thinnest host of its format: the built
// VST3 through the raw VST3 interfaces, the built LV2 and the peers through lilv. Only what a
// host must do per block is timed: copying the block into the plug-in's inputs and one
// process() or run(). JUCE is not linked, so nothing of its hosting is in the figures.
//
//   BrimstackSideBySide [--seconds S] [--passes N] [--block N]... [--rate HZ]... [--plugin URI]...
//                       [--vst3 LIBRARY]...
//
// --vst3 adds another build of Brimstack's VST3 (its .so) on its SSE2 path, to compare a change
// with the build before it in one run.
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    struct Settings
    {
        // Audio per pass, not time spent: each plug-in limits this much once per pass, for each
        // block size and rate.
        double seconds = 20.0;
        int passes = 5;
        std::vector<int> blocks { 16, 32, 64, 128, 512, 4096 };
        std::vector<double> rates { 48000.0, 96000.0 };
        // Found by URI among the bundles lilv loads. One that isn't there is reported and left
        // out, so the defaults need not be installed.
        std::vector<std::string> peers { "http://gareus.org/oss/lv2/dpl#stereo", "http://lsp-plug.in/plugins/lv2/limiter_stereo" };
        std::vector<std::string> otherBuilds;
    };

    // A plug-in prepared for one rate and block size, with its own input and output buffers.
    class Plugin
    {
    public:
        virtual ~Plugin() = default;

        // Processes the block in the inputs into the outputs.
        virtual void process (int numSamples) = 0;

        // The table prints the whole label, while the ratio lines shorten a peer's to the part
        // before its first space.
        std::string label;
        // Sets the role in the ratio lines: true puts the row above the division, false makes it
        // one of the peers below.
        bool isBrimstack = false;
        // The plug-ins are given raw pointers into these vectors once, at set-up, so they must not
        // be resized or reassigned afterwards.
        std::vector<float> in[2], out[2];

    protected:
        // Has to run before a constructor takes pointers to the channels, since assign may move
        // their storage.
        void allocate (int blockSize)
        {
            for (auto* buffers : { &in, &out })
                for (auto& channel : *buffers)
                    channel.assign ((size_t) blockSize, 0.0f);
        }
    };

    //==============================================================================
    // The VST3 as a host loads it: ModuleEntry, the factory, an IComponent and its IAudioProcessor,
    // stereo in and out, active and processing. The context and parameter queues are left out:
    // Brimstack needs neither.
    class Vst3Plugin : public Plugin
    {
    public:
        // Takes the plug-in through the whole VST3 start-up, in the order the format demands:
        // module entry, factory, component, initialize, bus arrangement, processing set-up, bus
        // activation, setActive, setProcessing. A step that is checked and refused throws, which
        // ends the whole comparison.
        Vst3Plugin (const std::string& library, const std::string& name, double rate, int blockSize)
        {
            using namespace Steinberg;
            label = name;
            isBrimstack = true;
            allocate (blockSize);

            // RTLD_LOCAL keeps one build's symbols from satisfying another's, which matters when
            // --vst3 loads a second Brimstack into the same process. RTLD_NOW binds functions at
            // load, so that no lazy binding lands in a timed pass.
            module = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr)
                throw std::runtime_error (dlerror());

            // On Linux a VST3 module is started by passing its own dlopen handle to ModuleEntry,
            // before the factory is asked for. A missing symbol and an entry that returns false
            // end in the same error.
            const auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry"));
            const auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (module, "GetPluginFactory"));
            if (entry == nullptr || getFactory == nullptr || ! entry (module))
                throw std::runtime_error (library + " is not a VST3 module");

            auto* factory = getFactory();
            PClassInfo info {};
            // Takes the first audio effect class that yields a component. The loop ends as soon as
            // component is set, so classes of other categories are passed over and later effects
            // are not created.
            for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
                if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                    factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component));
            factory->release();

            // The order of the tests matters: a null component is caught before it is called, and
            // initialize comes before the processor interface is asked for.
            if (component == nullptr || component->initialize (nullptr) != kResultOk
                || component->queryInterface (Vst::IAudioProcessor_iid, reinterpret_cast<void**> (&processor)) != kResultOk)
                throw std::runtime_error (library + " has no audio effect");

            Vst::SpeakerArrangement stereo[] { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo };
            // blockSize is the largest block the plug-in may be given, and timePass sends blocks
            // of just this size. The set-up has to be done while the component is still inactive.
            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, rate };
            if (processor->setBusArrangements (&stereo[0], 1, &stereo[1], 1) != kResultOk || processor->setupProcessing (setup) != kResultOk)
                throw std::runtime_error (label + " refuses stereo at " + std::to_string (rate));

            component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
            component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
            component->setActive (true);
            processor->setProcessing (true);

            // The bus structures need an array of channel pointers, so inputs and outputs are
            // members: data refers to them for as long as the plug-in runs.
            for (int c = 0; c < 2; ++c)
            {
                inputs[c] = in[c].data();
                outputs[c] = out[c].data();
            }
            buses[0].numChannels = buses[1].numChannels = 2;
            buses[0].channelBuffers32 = inputs;
            buses[1].channelBuffers32 = outputs;
            // Everything in data but the number of samples is fixed here, which leaves process()
            // one field to write and keeps the host's share of the timing small.
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &buses[0];
            data.outputs = &buses[1];
        }

        // Undoes the constructor in reverse: processing stops before the component is deactivated,
        // and both interfaces are released before ModuleExit and dlclose, because their code lives
        // in the library.
        ~Vst3Plugin() override
        {
            if (processor != nullptr)
            {
                processor->setProcessing (false);
                processor->release();
            }
            if (component != nullptr)
            {
                component->setActive (false);
                component->terminate();
                component->release();
            }
            if (const auto exit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit")))
                exit();
            dlclose (module);
        }

        // numSamples must not exceed the block size given to the constructor, which sized both the
        // buffers and the plug-in's set-up.
        void process (int numSamples) override
        {
            data.numSamples = numSamples;
            processor->process (data);
        }

    private:
        void* module = nullptr;
        Steinberg::Vst::IComponent* component = nullptr;
        Steinberg::Vst::IAudioProcessor* processor = nullptr;
        float* inputs[2] {};
        float* outputs[2] {};
        Steinberg::Vst::AudioBusBuffers buses[2] {};
        Steinberg::Vst::ProcessData data {};
    };

    //==============================================================================
    // What an LV2 host hands over: URIDs, the block length bounds and rate as options.
    class Lv2Features
    {
    public:
        // The options and features hold pointers into this object: to its numbers, its option
        // array and itself as the map handle. It must therefore stay where it was built, which
        // Lv2Plugin ensures by keeping it as a member and being created on the heap.
        Lv2Features (double rate, int blockSize)
            : sampleRate ((float) rate), blockLength (blockSize)
        {
            // These are the first two URIs mapped, so they get 1 and 2; the four option keys below
            // follow as 3 to 6.
            const LV2_URID intType = map (LV2_ATOM__Int), floatType = map (LV2_ATOM__Float);
            // Blocks from 1 to blockLength samples are promised, with blockLength the usual size.
            // The zeroed last entry marks the end of the array, as LV2 options carry no count.
            options = {
                { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), sizeof (int), intType, &one },
                { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int), intType, &blockLength },
                { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int), intType, &blockLength },
                { LV2_OPTIONS_INSTANCE, 0, map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &sampleRate },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            };
            // features is filled completely before list takes the addresses of its elements, since
            // growing it later would leave them dangling. The null pushed last ends the list for
            // the plug-in.
            features = { { LV2_URID__map, &mapFeature }, { LV2_URID__unmap, &unmapFeature },
                         { LV2_OPTIONS__options, options.data() }, { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
            for (auto& feature : features)
                list.push_back (&feature);
            list.push_back (nullptr);
        }

        // Returns the same number each time a URI is asked for: its position in uris plus one, as
        // LV2 reserves 0 for no URID. The first URI gets 1, the second 2. Entries are never
        // removed or reordered, which keeps the numbers valid. The linear search is enough for
        // set-up, outside the timed passes.
        LV2_URID map (const char* uri)
        {
            const auto found = std::find (uris.begin(), uris.end(), uri);
            if (found != uris.end())
                return (LV2_URID) (found - uris.begin()) + 1;
            uris.emplace_back (uri);
            return (LV2_URID) uris.size();
        }

        const LV2_Feature* const* get() const { return list.data(); }

    private:
        // LV2 calls back through plain C functions, so the object travels as the handle and is
        // cast back here.
        static LV2_URID mapUri (LV2_URID_Map_Handle self, const char* uri) { return static_cast<Lv2Features*> (self)->map (uri); }
        static const char* unmapUrid (LV2_URID_Unmap_Handle self, LV2_URID urid)
        {
            const auto& uris = static_cast<Lv2Features*> (self)->uris;
            // The inverse of map: URID 1 is uris[0]. Zero and numbers not handed out yet give
            // null.
            return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
        }

        float sampleRate;
        // one is a variable only because an option passes its value by address.
        int blockLength, one = 1;
        std::vector<std::string> uris;
        LV2_URID_Map mapFeature { this, mapUri };
        LV2_URID_Unmap unmapFeature { this, unmapUrid };
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> features;
        std::vector<const LV2_Feature*> list;
    };

    // An LV2 plug-in through lilv: the first two audio inputs and outputs carry the signal, any
    // other audio port silence, every control input its default, atom inputs an empty sequence.
    class Lv2Plugin : public Plugin
    {
    public:
        // Connects each port before activating, as LV2 expects a plug-in's ports to be connected
        // when it runs. The buffers stay connected for the plug-in's life, so process() has none
        // to connect again.
        Lv2Plugin (LilvWorld* world, const LilvPlugin* plugin, bool brimstack, double rate, int blockSize)
            : features (rate, blockSize)
        {
            // The name node belongs to the caller, so its text is copied into label before the
            // node is freed.
            const auto name = lilv_plugin_get_name (plugin);
            label = std::string (lilv_node_as_string (name)) + " (LV2)";
            lilv_node_free (name);
            isBrimstack = brimstack;
            allocate (blockSize);

            instance = lilv_plugin_instantiate (plugin, rate, features.get());
            if (instance == nullptr)
                throw std::runtime_error (label + " does not instantiate");

            const auto ports = lilv_plugin_get_num_ports (plugin);
            std::vector<float> minima (ports), maxima (ports), defaults (ports);
            // lilv fills in NaN where a port declares no such value, which is why the defaults are
            // tested with isnan further down.
            lilv_plugin_get_port_ranges_float (plugin, minima.data(), maxima.data(), defaults.data());
            // Sized for all ports at once, with one slot per port index, so that the addresses
            // connected below stay valid. Slots of ports that aren't controls go unused.
            controls.resize (ports);
            // One silent buffer serves all audio inputs past the second, such as a sidechain.
            spare.assign ((size_t) blockSize, 0.0f);

            // Makes and frees a URI node for each question, which is affordable because ports are
            // only classified during set-up.
            const auto is = [&] (const LilvPort* port, const char* uri)
            {
                auto* node = lilv_new_uri (world, uri);
                const auto result = lilv_port_is_a (plugin, port, node);
                lilv_node_free (node);
                return result;
            };

            int audioIn = 0, audioOut = 0;
            for (uint32_t p = 0; p < ports; ++p)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, p);
                const auto input = is (port, LV2_CORE__InputPort);
                // Control ports use their own slot, as do ports of a kind not handled below; a
                // control output writes its value there.
                void* buffer = &controls[p];

                // Ports are taken in index order, so the first two audio inputs become left and
                // right. Each further output gets a buffer of its own in scratch; when scratch
                // grows, the inner vectors are moved and their samples stay at the connected
                // address. A control input without a default takes its minimum, or 0 if it has
                // neither.
                if (is (port, LV2_CORE__AudioPort))
                    buffer = input ? (audioIn < 2 ? in[audioIn++].data() : spare.data())
                                   : (audioOut < 2 ? out[audioOut++].data() : scratch.emplace_back (blockSize).data());
                else if (is (port, LV2_ATOM__AtomPort))
                    buffer = input ? atomIn() : atomOut();
                else if (input)
                    controls[p] = std::isnan (defaults[p]) ? (std::isnan (minima[p]) ? 0.0f : minima[p]) : defaults[p];

                lilv_instance_connect_port (instance, p, buffer);
            }

            // The counters stop at 2, so this rejects mono plug-ins but accepts those with more
            // channels.
            if (audioIn < 2 || audioOut < 2)
                throw std::runtime_error (label + " is not stereo");

            lilv_instance_activate (instance);
        }

        // The instance is freed in the body, before the members are destroyed, so the buffers and
        // features it points at outlive it.
        ~Lv2Plugin() override
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }

        void process (int numSamples) override
        {
            // A host hands every atom output its whole capacity again before each run.
            for (auto* sequence : outSequences)
                *sequence = { atomCapacity - (uint32_t) sizeof (LV2_Atom), chunkType };
            lilv_instance_run (instance, (uint32_t) numSamples);
        }

    private:
        // In bytes. The buffers are vectors of 8192 / 8 = 1024 uint64_t because LV2 atoms need
        // 8-byte alignment.
        static constexpr uint32_t atomCapacity = 8192;

        // The atom's size leaves out its own header, so an empty sequence has the size of its body
        // alone, with no events after it. It is written once and not refreshed between runs.
        void* atomIn()
        {
            auto& buffer = atoms.emplace_back (atomCapacity / sizeof (uint64_t));
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (buffer.data());
            sequence->atom = { sizeof (LV2_Atom_Sequence_Body), features.map (LV2_ATOM__Sequence) };
            sequence->body = { 0, 0 };
            return sequence;
        }

        // Only reserves the buffer and notes it in outSequences. Its header is written by
        // process(), where the capacity on offer is 8192 bytes less the 8 of the LV2_Atom header,
        // 8184. That header has to be renewed because the plug-in overwrites it with what it
        // wrote.
        void* atomOut()
        {
            chunkType = features.map (LV2_ATOM__Chunk);
            auto& buffer = atoms.emplace_back (atomCapacity / sizeof (uint64_t));
            outSequences.push_back (reinterpret_cast<LV2_Atom*> (buffer.data()));
            return buffer.data();
        }

        // Must exist before instance, which is created from it, and is therefore built in the
        // initialiser list.
        Lv2Features features;
        LilvInstance* instance = nullptr;
        std::vector<float> controls, spare;
        std::vector<std::vector<float>> scratch;
        std::vector<std::vector<uint64_t>> atoms;
        std::vector<LV2_Atom*> outSequences;
        LV2_URID chunkType = 0;
    };

    //==============================================================================
    struct Row
    {
        std::string label;
        bool isBrimstack = false;
        std::vector<double> factors; // one per block size
    };

    // Stereo noise at twice full scale, so that every limiter has work on every block.
    std::vector<float> noise (size_t frames, unsigned seed)
    {
        std::minstd_rand random (seed);
        std::uniform_real_distribution<float> uniform (-2.0f, 2.0f);
        std::vector<float> samples (frames);
        for (auto& s : samples)
            s = uniform (random);
        return samples;
    }

    // Seconds to run the signal through the plug-in once, in whole blocks. With the defaults at 48
    // kHz there are 960000 frames: blocks of 512 use them all, while blocks of 4096 fit 234 times,
    // 958464 frames, and the other 1536 are not processed. blockSize must be the one the plug-in
    // was prepared for, as that many samples are copied into its inputs. The plug-in isn't reset,
    // so each pass continues from the state the last one left.
    double timePass (Plugin& plugin, const std::vector<float> (&signal)[2], int blockSize)
    {
        const auto begin = std::chrono::steady_clock::now();
        for (size_t start = 0; start + (size_t) blockSize <= signal[0].size(); start += (size_t) blockSize)
        {
            for (int c = 0; c < 2; ++c)
                std::memcpy (plugin.in[c].data(), signal[c].data() + start, sizeof (float) * (size_t) blockSize);
            plugin.process (blockSize);
        }
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
    }

    class SideBySide
    {
    public:
        // The search path replaces lilv's default one and only counts if set before the bundles
        // are loaded. Bundles outside these three places are not found, even if LV2_PATH names
        // them.
        explicit SideBySide (Settings s) : settings (std::move (s))
        {
            world = lilv_world_new();
            // The build's own bundle first, so that an installed Brimstack does not stand in for it.
            auto* path = lilv_new_string (world, (std::string (BRIMSTACK_LV2_DIR) + ":/usr/lib/lv2:/usr/local/lib/lv2").c_str());
            lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
            lilv_node_free (path);
            lilv_world_load_all (world);
        }

        // The plug-ins are local to measure(), so they are gone before the world that describes
        // them is freed.
        ~SideBySide() { lilv_world_free (world); }

        void run()
        {
            std::cout << "Real-time factor, stereo noise at twice full scale, fastest of " << settings.passes << " passes over "
                      << settings.seconds << " s (higher is faster); each plug-in through the raw interfaces of its format\n";

            for (const auto rate : settings.rates)
                report (rate, measure (rate));
        }

    private:
        // Every plug-in for one block size at once, their passes taking turns, so that a machine
        // whose speed drifts slows them alike and the ratios hold.
        std::vector<Row> measure (double rate)
        {
            const auto frames = (size_t) (rate * settings.seconds);
            // Two seeds make the channels differ, and fixed seeds give each plug-in and each pass
            // the same samples.
            const std::vector<float> signal[2] { noise (frames, 1), noise (frames, 2) };
            std::vector<Row> rows;

            for (size_t b = 0; b < settings.blocks.size(); ++b)
            {
                const auto blockSize = settings.blocks[b];
                // Loaded afresh for each block size, because a plug-in is prepared for a single
                // one, and destroyed at the end of this round.
                const auto plugins = load (rate, blockSize);
                // Starts at the largest double so that the first pass always replaces it. The
                // minimum is kept, not the mean, since interruptions by other processes can only
                // lengthen a pass.
                std::vector<double> fastest (plugins.size(), std::numeric_limits<double>::max());

                for (int pass = 0; pass < settings.passes; ++pass)
                    for (size_t p = 0; p < plugins.size(); ++p)
                        fastest[p] = std::min (fastest[p], timePass (*plugins[p], signal, blockSize));

                // Adds rows in the first round only; later rounds append to them. This relies on
                // load() returning the same plug-ins in the same order for each block size, so
                // that index p stays one plug-in.
                rows.resize (plugins.size());
                for (size_t p = 0; p < plugins.size(); ++p)
                {
                    rows[p].label = plugins[p]->label;
                    rows[p].isBrimstack = plugins[p]->isBrimstack;
                    // The integer division rounds down to the frames timePass really processed.
                    // For blocks of 4096 at 48 kHz that is 958464 frames, 19.968 s of audio; a
                    // fastest pass of 0.05 s then gives 399.36, printed as 399x.
                    rows[p].factors.push_back ((double) (frames / (size_t) blockSize * (size_t) blockSize) / rate / fastest[p]);
                }
            }
            return rows;
        }

        // Brimstack's VST3 on its SSE2 path and, where the CPU has it, its AVX2 path; its LV2; then
        // each peer that is installed.
        std::vector<std::unique_ptr<Plugin>> load (double rate, int blockSize)
        {
            std::vector<std::unique_ptr<Plugin>> plugins;
            // Copied, as setting the variable may free the text getenv pointed at.
            const auto* given = std::getenv ("BRIMSTACK_NO_AVX2");
            const std::optional<std::string> avx2Setting = given != nullptr ? std::optional<std::string> (given) : std::nullopt;

            // Stays set while the SSE2 instances are built, up to the unsetenv below. The plug-ins
            // read it from this process's environment, so the order of these steps decides which
            // path a row shows.
            setenv ("BRIMSTACK_NO_AVX2", "1", 1);
            plugins.push_back (std::make_unique<Vst3Plugin> (BRIMSTACK_VST3_LIBRARY, "Brimstack (VST3), SSE2", rate, blockSize));
            // For Brimstack's own bundle lv2() throws rather than returning null, so the next line
            // may use the new entry unchecked.
            plugins.push_back (lv2 (BRIMSTACK_LV2_URI, true, rate, blockSize));
            plugins.back()->label = "Brimstack (LV2), SSE2";
            for (const auto& library : settings.otherBuilds)
                plugins.push_back (std::make_unique<Vst3Plugin> (library, library + ", SSE2", rate, blockSize));
            unsetenv ("BRIMSTACK_NO_AVX2");

            __builtin_cpu_init();
            // A variable the user had set is put back and the AVX2 row is left out, so the program
            // can be held to SSE2 from outside. Putting it back also lets the next call to load()
            // find the same setting.
            if (avx2Setting)
                setenv ("BRIMSTACK_NO_AVX2", avx2Setting->c_str(), 1);
            else if (__builtin_cpu_supports ("avx2"))
                plugins.push_back (std::make_unique<Vst3Plugin> (BRIMSTACK_VST3_LIBRARY, "Brimstack (VST3), AVX2", rate, blockSize));

            for (const auto& uri : settings.peers)
                if (auto peer = lv2 (uri, false, rate, blockSize))
                    plugins.push_back (std::move (peer));

            return plugins;
        }

        // Returns null only for a peer that isn't installed, which load() skips. Brimstack's own
        // bundle missing is an error, as there would be nothing to compare.
        std::unique_ptr<Plugin> lv2 (const std::string& uri, bool brimstack, double rate, int blockSize)
        {
            auto* node = lilv_new_uri (world, uri.c_str());
            const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
            lilv_node_free (node);

            if (plugin != nullptr)
                return std::make_unique<Lv2Plugin> (world, plugin, brimstack, rate, blockSize);
            if (brimstack)
                throw std::runtime_error ("the built LV2 bundle is not in " BRIMSTACK_LV2_DIR);
            // load() runs once for each rate and block size, 12 times with the defaults; insert
            // reports true only the first time, so the message appears once per URI.
            if (notFound.insert (uri).second)
                std::cout << uri << " is not installed: left out\n";
            return nullptr;
        }

        // Prints the factors first, then the ratios. The printf output here and the std::cout
        // lines elsewhere keep their order because the two streams are left synchronised.
        void report (double rate, const std::vector<Row>& rows) const
        {
            const auto column = [] (const std::string& text) { std::printf ("%10s", text.c_str()); };

            std::printf ("\n%.0f Hz, block size:%*s", rate, 27, "");
            for (const auto block : settings.blocks)
                column (std::to_string (block));
            std::printf ("\n");

            for (const auto& row : rows)
            {
                std::printf ("%-44s", row.label.c_str());
                for (const auto factor : row.factors)
                    column (std::to_string ((long) std::lround (factor)) + "x");
                std::printf ("\n");
            }

            // Sets each Brimstack row against each peer, so three Brimstack rows and two peers
            // give six lines. Rows of the same kind are not compared.
            for (const auto& row : rows)
                for (const auto& peer : rows)
                {
                    if (! row.isBrimstack || peer.isBrimstack)
                        continue;
                    // A peer's label is cut at its first space to keep the line short; without a
                    // space, find returns npos and substr keeps the whole label.
                    std::printf ("%-44s", (row.label + " / " + peer.label.substr (0, peer.label.find (' '))).c_str());
                    for (size_t b = 0; b < row.factors.size(); ++b)
                    {
                        char ratio[16];
                        // Above 1 means Brimstack is faster: factors of 400 and 250 print as
                        // 1.60x. The ratio uses the unrounded factors, so it can differ slightly
                        // from one worked out from the table.
                        std::snprintf (ratio, sizeof ratio, "%.2fx", row.factors[b] / peer.factors[b]);
                        column (ratio);
                    }
                    std::printf ("\n");
                }
        }

        Settings settings;
        LilvWorld* world = nullptr;
        // Outlives the single calls to load(), which is what lets a missing peer be mentioned only
        // once.
        std::set<std::string> notFound;
    };

    // The repeatable options are gathered apart from the defaults, so that the first one given
    // replaces the default list and the rest add to it: --block 64 --block 256 measures just those
    // two sizes. --vst3 can append directly, as its list starts out empty.
    Settings parse (int argc, char** argv)
    {
        Settings settings;
        std::vector<int> blocks;
        std::vector<double> rates;
        std::vector<std::string> peers;

        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            // Each option takes a value, so an argument standing last on its own, whatever it is,
            // brings up the usage text.
            if (i + 1 >= argc)
                throw std::runtime_error ("usage: BrimstackSideBySide [--seconds S] [--passes N] [--block N]... [--rate HZ]... [--plugin URI]... [--vst3 LIBRARY]...");
            const std::string value = argv[++i];

            if (arg == "--seconds")
                settings.seconds = std::stod (value);
            else if (arg == "--passes")
                settings.passes = std::stoi (value);
            else if (arg == "--block")
                blocks.push_back (std::stoi (value));
            else if (arg == "--rate")
                rates.push_back (std::stod (value));
            else if (arg == "--plugin")
                peers.push_back (value);
            else if (arg == "--vst3")
                settings.otherBuilds.push_back (value);
            else
                throw std::runtime_error ("unknown option " + arg);
        }

        if (! blocks.empty())
            settings.blocks = blocks;
        if (! rates.empty())
            settings.rates = rates;
        if (! peers.empty())
            settings.peers = peers;
        return settings;
    }
}

// parse() runs before SideBySide is built, so a bad option is reported before lilv loads a bundle.
// Failures in parsing, loading or instantiating arrive here as exceptions, number conversion
// errors from std::stod and std::stoi included, and end the run with exit code 1.
int main (int argc, char** argv)
{
    try
    {
        SideBySide (parse (argc, argv)).run();
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "BrimstackSideBySide: " << e.what() << "\n";
        return 1;
    }
}
