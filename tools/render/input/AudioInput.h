#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sf_private_tag;

// An audio file opened for rendering through libsndfile, checked before a frame is read, its
// length the frames the file really holds: headers lie (a streamed file promises nothing or
// everything, a cut-off one more than it has), so what cannot be counted from the bytes present
// is counted by decoding. A render that reads `length` frames reads each of them once and stops.
struct AudioInput
{
    juce::int64 length = 0;     // frames
    double rate = 0.0;
    int channels = 0;
    int bits = 0;               // the file's sample size; 0 for a lossy decode, which has none
    juce::StringPairArray metadata;     // what the file says of itself, as JUCE's writers name it

    // The whole file as floats, once read into memory: every pass then reads it from there.
    std::optional<juce::AudioBuffer<float>> decoded;

    AudioInput();
    AudioInput (AudioInput&&) noexcept;
    AudioInput& operator= (AudioInput&&) noexcept;
    ~AudioInput();

    // Throws Failure (input) saying what is wrong with the file.
    static AudioInput open (const juce::File& file);

    // Reads every frame into memory where they take at most `limitBytes`; else the passes go on
    // reading the file. Throws Failure (input) when the file cannot be read.
    void decode (juce::int64 limitBytes, const juce::File& file);

    // n frames from `position` into the start of `into`, from memory or the file; false when the
    // file cannot be read there.
    bool read (juce::AudioBuffer<float>& into, int n, juce::int64 position);

    // Every frame from the start, `frames` at a time, each stretch handed to `take` with how many
    // it holds. Returns the frames read: fewer than `length` where the file cannot be read on.
    juce::int64 readEach (int frames, const std::function<void (const juce::AudioBuffer<float>& stretch, int n)>& take);

private:
    struct Close
    {
        void operator() (sf_private_tag*) const noexcept;
    };

    bool readFile (juce::AudioBuffer<float>& into, int n, juce::int64 position);
    bool restart();

    struct Source;

    std::unique_ptr<Source> source;     // the file's bytes as libsndfile reads them
    std::unique_ptr<sf_private_tag, Close> sound;
    juce::int64 next = 0;       // where reading the file stands: a pass starts again only at the start
    std::vector<float> interleaved;
};
