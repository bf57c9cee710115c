// The barest LV2 host: lilv, the URID map the plug-in requires and nothing else, as PipeWire's
// filter-chain hosts it. It connects the audio ports, and of the others only those it is told
// to: every optional port stays unconnected unless named.
//
//   BareLv2Host BUNDLE RATE BLOCK IN.f32 OUT.f32 [SYMBOL=VALUE ...] [--atoms-after BLOCKS]
//
// IN and OUT are raw 32-bit floats, interleaved stereo. SYMBOL=VALUE connects that control port
// holding VALUE; --atoms-after connects both atom ports (an empty sequence in, room out) once
// that many blocks have run, as a host that connects them late.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
    // The numbers handed out so far, shared by the plug-in, through the map feature, and by main,
    // which looks up its atom types in the same table so that both sides mean the same type by a
    // number.
    std::map<std::string, LV2_URID> uris;

    LV2_URID map (LV2_URID_Map_Handle, const char* uri)
    {
        // emplace leaves an entry that is already there alone, so a URI asked for again gets its
        // first number back. The first URI gets 1, the next new one 2; 0 is not given out, as LV2
        // keeps it for a failed mapping.
        return uris.emplace (uri, (LV2_URID) uris.size() + 1).first->second;
    }

    // Returns the exit status, so that main can report and leave in one statement.
    int fail (const std::string& why)
    {
        std::cerr << "BareLv2Host: " << why << "\n";
        return 1;
    }

    // An atom port's buffer: an empty sequence going in; coming out, room that the plug-in
    // fills with a sequence, handed over afresh before every run.
    struct AtomBuffer
    {
        // `size` counts the bytes after the atom's header, not the header itself. Going in, it is
        // the 8 bytes of a sequence body with no events behind it; coming out, it is the room left
        // for the plug-in, 65536 - 8 = 65528 bytes.
        void reset (LV2_URID type, uint32_t size)
        {
            *reinterpret_cast<LV2_Atom*> (bytes.data()) = { size, type };
            // Clears the sequence body's unit and padding, so nothing from the run before is left
            // in them.
            std::memset (bytes.data() + sizeof (LV2_Atom), 0, sizeof (LV2_Atom_Sequence_Body));
        }

        // Never resized: the plug-in keeps the address it is given when the port is connected.
        std::vector<std::uint8_t> bytes = std::vector<std::uint8_t> (65536);
    };
}

int main (int argc, char** argv)
{
    if (argc < 6)
        return fail ("usage: BareLv2Host BUNDLE RATE BLOCK IN.f32 OUT.f32 [SYMBOL=VALUE ...] [--atoms-after BLOCKS]");

    // lilv wants a bundle's URI to end in a slash, since the files in the bundle are resolved
    // against it.
    const std::string bundle = std::string (argv[1]) + "/";
    const auto rate = std::atof (argv[2]);
    const auto block = (uint32_t) std::atoi (argv[3]);

    std::map<std::string, float> controls;
    // The block count never equals -1, so without the option the atom ports stay unconnected to
    // the end.
    long atomsAfter = -1;
    for (int i = 6; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Given last with no count after it, the option falls through to the branches below and,
        // having no '=', is refused.
        if (arg == "--atoms-after" && i + 1 < argc)
            atomsAfter = std::atol (argv[++i]);
        else if (const auto equals = arg.find ('='); equals != std::string::npos)
            controls[arg.substr (0, equals)] = std::strtof (arg.c_str() + equals + 1, nullptr);
        else
            return fail ("not a SYMBOL=VALUE: " + arg);
    }

    std::ifstream inFile (argv[4], std::ios::binary);
    const std::vector<char> raw ((std::istreambuf_iterator<char> (inFile)), std::istreambuf_iterator<char>());
    // A frame is 8 bytes, two floats. The division drops an incomplete frame at the end: 20 bytes
    // make 2 frames, and only 16 bytes are copied.
    const auto frames = raw.size() / (2 * sizeof (float));
    std::vector<float> interleaved (2 * frames);
    std::memcpy (interleaved.data(), raw.data(), interleaved.size() * sizeof (float));

    auto* world = lilv_world_new();
    auto* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
    // Loads this bundle alone rather than all that lilv can find, so an installed copy cannot be
    // picked up instead; hence exactly one plug-in is expected.
    lilv_world_load_bundle (world, bundleUri);
    const auto* plugins = lilv_world_get_all_plugins (world);
    if (lilv_plugins_size (plugins) != 1)
        return fail ("expected one plug-in in " + bundle);
    const auto* plugin = lilv_plugins_get (plugins, lilv_plugins_begin (plugins));

    // The plug-in may go on calling the map for as long as it lives, so these stay in main's scope
    // until after the instance is freed. The feature list ends with a null pointer.
    LV2_URID_Map mapFeature { nullptr, map };
    const LV2_Feature mapping { LV2_URID__map, &mapFeature };
    const LV2_Feature* features[] { &mapping, nullptr };
    auto* instance = lilv_plugin_instantiate (plugin, rate, features);
    if (instance == nullptr)
        return fail ("the plug-in did not instantiate");

    auto* audioPort = lilv_new_uri (world, LV2_CORE__AudioPort);
    auto* inputPort = lilv_new_uri (world, LV2_CORE__InputPort);
    auto* controlPort = lilv_new_uri (world, LV2_CORE__ControlPort);
    auto* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);

    // Inputs are channels 0 and 1, outputs 2 and 3, each pair in the order of the port indices.
    std::vector<float> channels[4];
    // Sized for all ports up front: the ports are connected to addresses inside it, which growing
    // it would move.
    std::vector<float> controlValues (lilv_plugin_get_num_ports (plugin));
    std::vector<std::pair<uint32_t, bool>> atomPorts;  // index, whether an input
    int audioIns = 0, audioOuts = 0;

    for (uint32_t index = 0; index < lilv_plugin_get_num_ports (plugin); ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

        if (lilv_port_is_a (plugin, port, audioPort))
        {
            const auto isInput = lilv_port_is_a (plugin, port, inputPort);
            auto& buffer = channels[isInput ? audioIns++ : 2 + audioOuts++];
            // Sized before its address is taken and not again after; no run is longer than
            // `block`.
            buffer.resize (block);
            lilv_instance_connect_port (instance, index, buffer.data());
        }
        else if (lilv_port_is_a (plugin, port, controlPort) && controls.count (symbol) == 1)
        {
            controlValues[index] = controls[symbol];
            lilv_instance_connect_port (instance, index, &controlValues[index]);
        }
        else if (lilv_port_is_a (plugin, port, atomPort))
        {
            // Only noted here; the run loop connects them when their block comes, if it does.
            atomPorts.emplace_back (index, lilv_port_is_a (plugin, port, inputPort));
        }
    }

    if (audioIns != 2 || audioOuts != 2)
        return fail ("expected two audio inputs and two outputs");

    const auto sequenceType = map (nullptr, LV2_ATOM__Sequence), chunkType = map (nullptr, LV2_ATOM__Chunk);
    AtomBuffer eventsIn, eventsOut;
    bool atomsConnected = false;
    std::vector<float> output (2 * frames);
    lilv_instance_activate (instance);

    for (size_t start = 0, blocks = 0; start < frames; start += block, ++blocks)
    {
        // `blocks` counts the runs already done: with 10, the ports are connected just before the
        // eleventh run, and with 0 before the first.
        if ((long) blocks == atomsAfter)
        {
            for (const auto& [index, isInput] : atomPorts)
                lilv_instance_connect_port (instance, index, (isInput ? eventsIn : eventsOut).bytes.data());
            atomsConnected = true;
        }

        if (atomsConnected)
        {
            // Needed before each run, since the plug-in overwrites the output's header with what
            // it wrote, and the next run must find the full room there again.
            eventsIn.reset (sequenceType, sizeof (LV2_Atom_Sequence_Body));
            eventsOut.reset (chunkType, (uint32_t) (eventsOut.bytes.size() - sizeof (LV2_Atom)));
        }

        // The last block may be short: 10257 frames in blocks of 256 make 40 full runs and one of
        // 17.
        const auto n = (uint32_t) std::min<size_t> (block, frames - start);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                channels[c][i] = interleaved[2 * (start + i) + (size_t) c];

        lilv_instance_run (instance, n);

        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                output[2 * (start + i) + (size_t) c] = channels[2 + c][i];
    }

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    // The nodes belong to the world, so they go before it, and the instance before both.
    for (auto* node : { bundleUri, audioPort, inputPort, controlPort, atomPort })
        lilv_node_free (node);
    lilv_world_free (world);

    std::ofstream outFile (argv[5], std::ios::binary);
    outFile.write (reinterpret_cast<const char*> (output.data()), (std::streamsize) (output.size() * sizeof (float)));
    // A file that would not open or take the data leaves the stream failed, which becomes exit
    // status 1.
    return outFile ? 0 : fail (std::string ("cannot write ") + argv[5]);
}
