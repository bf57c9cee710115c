#pragma once

#include "Failure.h"
#include "meters/Loudness.h"
#include "output/ReadBack.h"

#include <optional>
#include <vector>

// What one pass through the plug-in saw, beside the loudness.
struct PassFigures
{
    float inputPeak = 0.0f, outputPeak = 0.0f;  // linear
    float largestReduction = 0.0f;              // dB, stage one
    double meanReduction = 0.0;
    juce::int64 samplesAboveCeiling = 0;
    double pluginSeconds = 0.0;
};

// What rendering one file found, for the report on screen and for --json.
struct FileReport
{
    juce::File input, output, plot;
    std::optional<Failure> failure;     // set when the file was not rendered

    juce::String label;                 // "Brimstack (VST3)"
    bool isBrimstack = false;
    double rate = 0.0;                  // the output's, and the limiter's
    double fileRate = 0.0;              // the input file's, before any conversion
    int channels = 0, bits = 0;
    juce::String dither;                // "tpdf" or "none" for integer files, empty for floats
    juce::String codec;                 // a lossy file's ("MP3", "Ogg Vorbis", "Opus"), empty for PCM
    int kbps = 0;                       // its bitrate
    juce::int64 length = 0;             // frames

    float inputDb = 0.0f, outputDb = 0.0f;  // the knobs: PUSH! and CEILING
    bool lowered = false;                   // the loudness target took the output gain down
    std::optional<double> targetLufs;
    std::optional<double> truePeakLimit; // dBTP
    juce::String deliveryTarget;         // --for NAME, or empty
    int renders = 0;                    // passes through the plug-in, a target's search included

    PassFigures figures;
    Loudness in {}, out {};
    // A lossy file read back, or the platform's codecs a lossless one was checked through
    // (--codec-safe); the rounds it took to hold the limit (and a lossy file's target) after
    // them, and where the rounds moved the samples' limit and loudness.
    std::vector<Decoded> decoded;
    juce::StringArray notChecked;       // codecs the platform uses that cannot be checked here
    int rounds = 1;
    std::optional<double> samplesHeldTo, samplesAimedAt;

    // What the output was made from (--skip-existing), and where an earlier run made it as
    // this one would, that run's entry for it, which stands instead of a render.
    juce::String inputSha256;
    juce::var earlier;
};

// What rendering files as one album found: the pair of gains they share, and the album's
// figures, all its files as one programme.
struct AlbumReport
{
    float inputDb = 0.0f, outputDb = 0.0f;
    int renders = 0;                    // passes through the plug-in for each file
    std::optional<double> targetLufs, truePeakLimit;
    double inputLufs = 0.0, outputLufs = 0.0;   // integrated
    double outputTruePeak = 0.0;                // dBTP, the highest of any file's
};

namespace Report
{
    // The report of one rendered file, on stdout.
    void print (const FileReport&);

    // A batch's table: a line per file, in the order given.
    void printSummary (const std::vector<FileReport>&);

    // An album's line under the table: the gains its files share and its figures.
    void printAlbum (const AlbumReport&);

    // Every file's report as JSON, with the version and settings they were rendered with, and the
    // album's (or an earlier run's album entry, where every file stands from it); non-finite
    // levels (silence) are null. Throws Failure (output).
    void writeJson (const juce::File&, const std::vector<FileReport>&, const juce::String& settings,
                    const std::optional<AlbumReport>& album = std::nullopt, const juce::var& earlierAlbum = {});

    // When the file was last written, in nanoseconds (JUCE's own reading is in whole seconds):
    // an output written again under other settings, even to the same size, is told apart.
    juce::int64 writtenAt (const juce::File&);

    // A level in decibels, "-inf" for silence.
    juce::String decibels (double db, const char* unit, int decimals = 2);
}
