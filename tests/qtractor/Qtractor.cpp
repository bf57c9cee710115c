#include "Qtractor.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <signal.h>

#include <cstring>

namespace
{
    // The plug-in state as Qtractor keeps it in a session: Qt's qCompress (the length, big-endian,
    // then a zlib stream) in base64.
    juce::String qtractorsState (const std::vector<char>& chunk)
    {
        juce::MemoryOutputStream packed;
        packed.writeIntBigEndian ((int) chunk.size());
        {
            juce::GZIPCompressorOutputStream zlib (packed, 9);
            zlib.write (chunk.data(), chunk.size());
        }
        return juce::Base64::toBase64 (packed.getData(), packed.getDataSize());
    }
}

Qtractor::Qtractor (const Session& s)
    : session (s), logFile (s.homeFolder().getChildFile ("qtractor.log"))
{
    // Qtractor's windows come and go while the test looks at them: an X error over one just
    // gone is no failure (Xlib's own handler would end the process over it).
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    const auto clapFolder = session.homeFolder().getChildFile (".clap");
    clapFolder.createDirectory();
    EXPECT_TRUE (juce::File (BRIMSTACK_CLAP_BINARY).copyFileTo (clapFolder.getChildFile ("Brimstack.clap")));

    // No autosave to ask about, the plug-ins' output left on Qtractor's own, and a double-click
    // on a plug-in opens its editor.
    const auto settings = session.homeFolder().getChildFile (".config/rncbc.org/Qtractor.conf");
    settings.getParentDirectory().createDirectory();
    EXPECT_TRUE (settings.replaceWithText ("[AutoSave]\nEnabled=false\n\n"
                                           "[Options]\nDisplay\\StdoutCapture=false\nDisplay\\ConfirmRemove=false\n\n"
                                           "[Plugins]\nClapPaths=" + clapFolder.getFullPathName() + "\nOpenEditor=true\n\n"
                                           "[Program]\nVersion=0.9.31\n"));
}

Qtractor::~Qtractor()
{
    quit();
}

void Qtractor::writeSession (const juce::File& file, const juce::File& clip, int clipFrames, const std::vector<char>& state) const
{
    const auto plugin = session.homeFolder().getChildFile (".clap/Brimstack.clap").getFullPathName();

    // The master bus is left unconnected: the take connects to it.
    const juce::String text =
        "<!DOCTYPE qtractorSession>\n"
        "<session version=\"Qtractor 0.9.31\" name=\"" + file.getFileNameWithoutExtension() + "\">\n"
        " <properties>\n"
        "  <directory>" + file.getParentDirectory().getFullPathName() + "</directory>\n"
        "  <sample-rate>" + juce::String ((int) Session::rate) + "</sample-rate>\n"
        "  <tempo>120</tempo><ticks-per-beat>960</ticks-per-beat><beats-per-bar>4</beats-per-bar><beat-divisor>2</beat-divisor>\n"
        " </properties>\n"
        " <devices>\n"
        "  <audio-engine>\n"
        "   <audio-control><transport-mode>duplex</transport-mode><timebase>1</timebase></audio-control>\n"
        "   <audio-bus mode=\"duplex\" name=\"Master\">\n"
        "    <monitor>0</monitor><channels>2</channels><auto-connect>0</auto-connect>\n"
        "    <input-gain>1</input-gain><input-panning>0</input-panning><input-plugins/>\n"
        "    <output-gain>1</output-gain><output-panning>0</output-panning><output-plugins/>\n"
        "   </audio-bus>\n"
        "  </audio-engine>\n"
        " </devices>\n"
        " <tracks>\n"
        "  <track type=\"audio\" name=\"T1\">\n"
        "   <properties><input-bus>Master</input-bus><output-bus>Master</output-bus></properties>\n"
        "   <state><mute>0</mute><solo>0</solo><record>0</record><monitor>0</monitor><gain>1</gain><panning>0</panning></state>\n"
        "   <clips>\n"
        "    <clip name=\"clip\">\n"
        "     <properties><name>clip</name><start>0</start><offset>0</offset><length>" + juce::String (clipFrames) + "</length><gain>1</gain></properties>\n"
        "     <audio-clip><filename>" + clip.getFullPathName() + "</filename></audio-clip>\n"
        "    </clip>\n"
        "   </clips>\n"
        "   <plugins>\n"
        "    <plugin type=\"CLAP\">\n"
        "     <filename>" + plugin + "</filename><index>0</index><activated>1</activated>\n"
        "     <configs><config key=\"state\">" + qtractorsState (state) + "</config></configs>\n"
        "    </plugin>\n"
        "   </plugins>\n"
        "  </track>\n"
        " </tracks>\n"
        "</session>\n";

    EXPECT_TRUE (file.replaceWithText (text));
}

bool Qtractor::open (const juce::File& file)
{
    quit();
    sessionFile = file;

    // Its engine will not start without the ALSA sequencer, which a machine without sound
    // hardware lacks; a stand-in is preloaded into Qtractor alone.
    auto environment = session.environment();
    environment.push_back ("LD_PRELOAD=" BRIMSTACK_ALSA_SEQ_STAND_IN);
    process = std::make_unique<Spawned> (std::vector<std::string> { "qtractor", file.getFullPathName().toStdString() },
                                         environment, session.homeFolder(), logFile, logFile);

    // The title names the session once it is loaded, plug-ins and all.
    main = window (file.getFullPathName().toStdString(), 30.0);
    juce::Thread::sleep (500);
    return main != 0;
}

bool Qtractor::save()
{
    if (process == nullptr)
        return false;

    const auto before = sessionFile.loadFileAsString();
    process->signal (SIGUSR1);
    return waitFor (10.0, [&] { return sessionFile.loadFileAsString() != before; });
}

void Qtractor::quit()
{
    if (process == nullptr)
        return;

    // Asked whether to save the changes (the take's connections count as one), it discards them.
    process->signal (SIGTERM);
    waitFor (10.0, [&]
    {
        if (const auto question = window ("Warning", 0.0))
            session.xdotool ({ "windowfocus", "--sync", std::to_string (question), "key", "Tab", "key", "space" });

        return ! process->isRunning();
    });

    EXPECT_GE (process->wait (5.0), 0) << "Qtractor had to be killed";
    process.reset();
    main = 0;
}

ScreenPlate::WindowId Qtractor::window (const std::string& title, double seconds) const
{
    ScreenPlate::WindowId found = 0;
    auto* display = XOpenDisplay (session.displayName().c_str());

    if (display == nullptr)
        return 0;

    // Qtractor's windows are the root's children: the private X server runs no window manager.
    waitFor (seconds, [&]
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count && found == 0; ++i)
            {
                char* name = nullptr;
                XWindowAttributes attributes {};

                if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                    && XFetchName (display, children[i], &name) != 0 && name != nullptr)
                {
                    if (std::strncmp (name, title.c_str(), title.size()) == 0)
                        found = children[i];

                    XFree (name);
                }
            }

            XFree (children);
        }

        return found != 0;
    });

    XCloseDisplay (display);
    return found;
}

//==============================================================================
MasterTake::MasterTake (const std::string& server)
{
    jack_status_t status;
    client = jack_client_open ("brimstack-take", (jack_options_t) (JackNoStartServer | JackServerName), &status, server.c_str());

    if (client == nullptr)
        return;

    for (int c = 0; c < 2; ++c)
        ins[c] = jack_port_register (client, ("in_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    jack_set_process_callback (client, process, this);
    jack_set_xrun_callback (client, [] (void* self) { ++static_cast<MasterTake*> (self)->xruns; return 0; }, this);
    jack_transport_stop (client);
    jack_activate (client);

    for (int c = 0; c < 2; ++c)
    {
        const auto from = "Qtractor:Master/out_" + std::to_string (c + 1);
        EXPECT_EQ (jack_connect (client, from.c_str(), jack_port_name (ins[c])), 0) << from;
    }
}

MasterTake::~MasterTake()
{
    if (client != nullptr)
        jack_client_close (client);
}

juce::AudioBuffer<float> MasterTake::record (int frames)
{
    if (client == nullptr)
        return {};

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        recorded.setSize (2, frames);
        recorded.clear();
        position = 0;
        finished = false;
        xruns = 0;

        // From the start, as a user rewinds and presses play; Qtractor follows the transport.
        jack_transport_locate (client, 0);
        juce::Thread::sleep (300);
        armed = true;
        jack_transport_start (client);
        const auto done = waitFor (frames / Session::rate + 20.0, [this] { return finished.load(); });
        armed = false;
        jack_transport_stop (client);
        juce::Thread::sleep (300);

        if (! done)
            return {};

        if (xruns == 0)
            return recorded;
    }

    ADD_FAILURE() << "every take had an xrun";
    return {};
}

int MasterTake::process (jack_nframes_t frames, void* data)
{
    auto& self = *static_cast<MasterTake*> (data);
    jack_position_t where;

    // From the first period that rolls on: Qtractor locates the transport again as it starts,
    // without a jump in what it plays.
    if (! self.armed || self.finished || (self.position == 0 && jack_transport_query (self.client, &where) != JackTransportRolling))
        return 0;

    const auto n = std::min ((int) frames, self.recorded.getNumSamples() - self.position);

    for (int c = 0; c < 2; ++c)
        std::memcpy (self.recorded.getWritePointer (c, self.position), jack_port_get_buffer (self.ins[c], frames), (size_t) n * sizeof (float));

    if ((self.position += n) == self.recorded.getNumSamples())
        self.finished = true;

    return 0;
}
