#pragma once

#include "Spawned.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// brimstack-render as users run it: a child process in a folder, judged by its exit code, its
// output and what it leaves in the folder.
namespace RenderTool
{
    struct Run
    {
        int exitCode = -1;      // 128 + the signal when a signal ended it; -1 when it timed out
        bool timedOut = false;  // killed after the time allowed
        juce::String out, err;
    };

    // Which copy of the tool runs, and the home folder and font folders it sees: by default the
    // build tree's, with the user's home and the system's fonts.
    struct Copy
    {
        juce::File binary { BRIMSTACK_RENDER_TOOL };
        juce::File home;
        juce::File fonts;
    };

    // Runs the tool in `folder`, stdout and stderr each captured to a file, so that they can be
    // told apart and neither pipe can fill up; killed if it runs longer than `seconds`.
    Run run (const juce::File& folder, const juce::StringArray& args, double seconds = 120.0, const Copy& copy = {});

    // Starts the tool in `folder` and returns at once; finish() waits for it (or kills it).
    struct Started
    {
        juce::File outFile, errFile;
        Spawned process;
    };
    Started start (const juce::File& folder, const juce::StringArray& args, const Copy& copy = {});
    Run finish (Started& started, double seconds);

    // Runs another program to its end: what it said when it failed, else nothing.
    juce::String failureOf (const juce::StringArray& command);

    // ffmpeg's decode of a file as 32-bit floats, its channels interleaved; `failure` says why not.
    std::vector<float> ffmpegDecode (const juce::File& file, juce::String& failure);

    void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits);

    // Brimstack's two knobs, in decibels, as a host test sets them.
    struct Knobs
    {
        float inputDb, outputDb;

        std::string name() const { return juce::String (inputDb).toStdString() + "/" + juce::String (outputDb).toStdString() + " dB"; }
    };

    // What brimstack-render makes of `clip` through `plugin` at those knobs, as a host's take is
    // held to it; written beside the clip.
    juce::AudioBuffer<float> renderedThrough (const juce::String& plugin, const juce::File& clip, Knobs knobs);
    juce::AudioBuffer<float> readAudio (const juce::File& file);

    // The text after a figure's name on its line of the report.
    juce::String figure (const juce::String& report, const juce::String& name);

    // Every name in the folder, hidden ones included, sorted.
    juce::StringArray namesIn (const juce::File& folder);

    // A fresh folder, removed with everything in it.
    struct Folder
    {
        Folder() { dir.getFile().createDirectory(); }
        ~Folder() { dir.getFile().deleteRecursively(); }
        juce::File operator() (const char* name) const { return dir.getFile().getChildFile (name); }
        juce::TemporaryFile dir;
    };
}
