/*
 * Builds a private desktop for a program under test and passes audio through that program over
 * JACK. Session brings up the display, the home folder and, on request, jackd, and environment()
 * is what points a child at them. Loopback joins the same JACK server as a client: connect() wires
 * its ports to the app's, then playAndRecord() hands a signal to process(), which JACK calls on
 * its own thread. The two threads share the buffers and `position`, with `armed` and `finished`
 * deciding which side may touch them.
 */
#include "Session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

Session::Session (bool withJack)
    : home (juce::File::createTempFile ("home"))
{
    // A JACK server name of its own: the last test's server may still be going away.
    static int sessions = 0;
    // The process id keeps parallel test runs apart and the counter keeps sessions within one run
    // apart, as in "brimstack-test-4711-2".
    serverName = "brimstack-test-" + std::to_string (getpid()) + "-" + std::to_string (++sessions);

    home.createDirectory();

    if (withJack)
    {
        // Synchronous mode: a cycle waits for every client, so a busy machine delays the audio
        // instead of dropping it.
        jackd = std::make_unique<Spawned> (std::vector<std::string> { "jackd", "-n", serverName, "-S", "-t", "10000", "-d", "dummy",
                                                                       "-r", std::to_string ((int) rate), "-p", std::to_string (period) },
                                           environment());
        // The server counts as up once a client can open. JackNoStartServer keeps the probe from
        // launching a server itself, which would make the check meaningless.
        const auto started = waitFor (10.0, [this]
        {
            jack_status_t status;
            auto* probe = jack_client_open ("brimstack-probe", (jack_options_t) (JackNoStartServer | JackServerName), &status, serverName.c_str());
            if (probe != nullptr)
                jack_client_close (probe);
            return probe != nullptr;
        });
        EXPECT_TRUE (started) << "jackd did not start";
    }

    EXPECT_FALSE (display.name().empty()) << "Xvfb did not start";
}

Session::~Session()
{
    // jackd is stopped before the folder goes, because it runs with that folder as its HOME.
    jackd.reset();
    home.deleteRecursively();
}

// This is the child's whole environment; nothing of the tests' own gets through. `display` is
// built before the constructor's body runs, so its name is already known when jackd is started
// with this.
std::vector<std::string> Session::environment() const
{
    return { "PATH=/usr/bin:/bin", "DISPLAY=" + display.name(), "HOME=" + home.getFullPathName().toStdString(),
             "JACK_DEFAULT_SERVER=" + serverName, "JACK_NO_AUDIO_RESERVATION=1", "LANG=C.UTF-8" };
}

bool Session::xdotool (const std::vector<std::string>& args) const
{
    auto argv = std::vector<std::string> { "xdotool" };
    argv.insert (argv.end(), args.begin(), args.end());
    // Without files given, the output is discarded. A failed start or a run beyond 10 s gives -1,
    // which counts as failure like any nonzero exit code.
    Spawned run (argv, environment());
    return run.wait (10.0) == 0;
}

Loopback::Loopback (const std::string& server)
{
    // The outcome is left in `client`: null means no server answered, and connect() then returns
    // false.
    waitFor (10.0, [&]
    {
        jack_status_t status;
        client = jack_client_open ("brimstack-test", (jack_options_t) (JackNoStartServer | JackServerName), &status, server.c_str());
        return client != nullptr;
    });

    if (client == nullptr)
        return;

    for (int c = 0; c < 2; ++c)
    {
        outs[c] = jack_port_register (client, ("out_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        ins[c] = jack_port_register (client, ("in_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    // Ports and callback come before activation, as JACK may call process() from then on and it
    // uses all four ports.
    jack_set_process_callback (client, process, this);
    jack_activate (client);
}

Loopback::~Loopback()
{
    if (client != nullptr)
        jack_client_close (client);
}

bool Loopback::connect (double seconds)
{
    if (client == nullptr)
        return false;

    // The app's ports exist a moment before its client is active, and a device it reopens
    // takes its connections with it: connect until all four hold, and again once it settled.
    const auto connectAll = [this]
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto n = std::to_string (c + 1);
            for (const auto& [from, to] : { std::pair<std::string, std::string> { jack_port_name (outs[c]), "Brimstack:in_" + n },
                                            { "Brimstack:out_" + n, jack_port_name (ins[c]) } })
            {
                const auto result = jack_connect (client, from.c_str(), to.c_str());
                // EEXIST means the connection already stands, which is what lets connectAll run
                // again and again until all hold.
                if (result != 0 && result != EEXIST)
                    return false;
            }
        }

        return true;
    };

    if (! waitFor (seconds, connectAll))
        return false;

    juce::Thread::sleep (500);
    return waitFor (seconds, connectAll);
}

juce::AudioBuffer<float> Loopback::playAndRecord (const juce::AudioBuffer<float>& signal, double seconds)
{
    // The order matters. After a completed run `armed` is still true and only `finished` holds the
    // callback off, so clearing `finished` can start playback at once; buffers and position must
    // be ready by then.
    playing = signal;
    recorded.setSize (2, signal.getNumSamples());
    recorded.clear();
    position = 0;
    finished = false;
    armed = true;

    if (! waitFor (seconds, [this] { return finished.load(); }))
    {
        armed = false;
        return {};
    }

    return recorded;
}

int Loopback::process (jack_nframes_t frames, void* data)
{
    auto& self = *static_cast<Loopback*> (data);

    for (int c = 0; c < 2; ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (self.outs[c], frames));
        const auto* in = static_cast<const float*> (jack_port_get_buffer (self.ins[c], frames));
        // Silence first: it is what goes out while idle and after the signal's last frame within a
        // cycle.
        std::memset (out, 0, frames * sizeof (float));

        if (! self.armed || self.finished)
            continue;

        // The last cycle may be partial: 2500 frames in cycles of 1024 are copied as 1024, 1024
        // and 452. Input and output use the same offset, so any delay through the app shows in the
        // recording.
        const auto n = std::min ((int) frames, self.playing.getNumSamples() - self.position);
        std::memcpy (out, self.playing.getReadPointer (c, self.position), (size_t) n * sizeof (float));
        std::memcpy (self.recorded.getWritePointer (c, self.position), in, (size_t) n * sizeof (float));
    }

    if (self.armed && ! self.finished)
    {
        // Moved on only after the loop, since both channels copy from the same position. It may
        // pass the end, 3072 for 2500 frames, hence the >= below.
        self.position += (int) frames;
        if (self.position >= self.playing.getNumSamples())
            self.finished = true;
    }

    return 0;
}
