#pragma once

#include "PrivateDisplay.h"
#include "Spawned.h"
#include "WaitFor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// What a program (the standalone app, a host) meets on a musician's desktop, private to one
// test: an X server (Xvfb), a JACK server on the dummy backend if asked for, and a home folder
// for its settings.
class Session
{
public:
    explicit Session (bool withJack);
    ~Session();

    const juce::File& homeFolder() const { return home; }
    const std::string& displayName() const { return display.name(); }
    std::vector<std::string> environment() const;
    const std::string& jackServer() const { return serverName; }

    // Runs xdotool against the app's window; false if it failed.
    bool xdotool (const std::vector<std::string>& args) const;

    static constexpr double rate = 48000.0;
    static constexpr int period = 1024;

private:
    juce::File home;
    PrivateDisplay display;
    std::string serverName;
    std::unique_ptr<Spawned> jackd;
};

// A JACK client wired to the app's ports: it plays a signal into them and records what comes
// back over the same frames.
class Loopback
{
public:
    explicit Loopback (const std::string& server);
    ~Loopback();

    // Waits for the app's ports and connects to them; false if that never worked.
    bool connect (double seconds);

    // Plays `signal` (stereo) and returns what came back, frame for frame from the first one
    // played, or an empty buffer if it did not finish within `seconds`.
    juce::AudioBuffer<float> playAndRecord (const juce::AudioBuffer<float>& signal, double seconds);

private:
    static int process (jack_nframes_t frames, void* self);

    jack_client_t* client = nullptr;
    jack_port_t* outs[2] {}, * ins[2] {};
    juce::AudioBuffer<float> playing, recorded;
    std::atomic<bool> armed { false }, finished { false };
    int position = 0;
};
