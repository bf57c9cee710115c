#pragma once

#include "ScreenPlate.h"
#include "Session.h"
#include "Spawned.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// Debian's Qtractor, a real CLAP host, as a user runs it: its window on the session's X server,
// its engine on the session's JACK server, its settings in the session's home, with the built
// Brimstack.clap in ~/.clap. Qtractor takes a session file as its only argument and saves it on
// SIGUSR1.
class Qtractor
{
public:
    explicit Qtractor (const Session& session);
    ~Qtractor();

    // A session of one stereo audio track playing `clip` from the transport's start, with
    // Brimstack inserted on it and restored from `state` (the plug-in's own chunk).
    void writeSession (const juce::File& file, const juce::File& clip, int clipFrames, const std::vector<char>& state) const;

    // Starts Qtractor on a session and waits until its main window shows it; false if it never did.
    bool open (const juce::File& sessionFile);

    // Saves the session in place (SIGUSR1); false if the file did not change.
    bool save();

    // Ends Qtractor as a user quits it, discarding changes if it asks.
    void quit();

    // The top-level window whose title starts with `title`, or 0 once `seconds` have passed.
    ScreenPlate::WindowId window (const std::string& title, double seconds) const;

    // The session's main window (0 when none is open).
    ScreenPlate::WindowId mainWindow() const { return main; }

    const juce::File& log() const { return logFile; }

private:
    const Session& session;
    juce::File logFile, sessionFile;
    std::unique_ptr<Spawned> process;
    ScreenPlate::WindowId main = 0;
};

// A JACK client that records Qtractor's master outputs while it rolls the JACK transport from
// its start, as a user presses play; a take with an xrun in it is played again.
class MasterTake
{
public:
    explicit MasterTake (const std::string& server);
    ~MasterTake();

    // `frames` from the first period in which the transport rolls, or an empty buffer if that
    // never finished.
    juce::AudioBuffer<float> record (int frames);

private:
    static int process (jack_nframes_t frames, void* self);

    jack_client_t* client = nullptr;
    jack_port_t* ins[2] {};
    juce::AudioBuffer<float> recorded;
    std::atomic<bool> armed { false }, finished { false };
    std::atomic<int> xruns { 0 };
    int position = 0;
};
