// Feeds arbitrary bytes to brimstack-render's input path as a WAV, AIFF or FLAC file (chosen by
// its first four bytes): the renderer's own open-and-check code, then every frame it promises,
// read into memory and through JUCE's reader as a render reads them. Beyond the sanitizers' own checks (and
// libFuzzer's for hangs and memory), a WAV or AIFF promising more frames than it has bytes is a
// finding.
#include "AudioInput.h"
#include "Failure.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Made once and never destroyed, as JUCE would otherwise be torn down at exit under them.
    static auto& formats = *[]
    {
        auto* manager = new juce::AudioFormatManager();
        manager->registerBasicFormats();
        return manager;
    }();
    static const auto folder = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("audio-file-fuzzer-" + juce::String (getpid()));
        dir.createDirectory();
        return dir;
    }();

    const auto startsWith = [&] (const char* magic) { return size >= 4 && std::memcmp (data, magic, 4) == 0; };
    const auto file = folder.getChildFile (startsWith ("fLaC") ? "input.flac" : startsWith ("FORM") ? "input.aiff" : "input.wav");
    file.replaceWithData (data, size);

    try
    {
        auto input = AudioInput::open (formats, file);

        if (input.reader->getFormatName() != juce::FlacAudioFormat().getFormatName() && input.length > (juce::int64) size)
            std::abort();

        // As a render reads it: into memory where it fits (a smaller limit than the renderer's,
        // for the fuzzer's memory), then block by block from there or from the file.
        input.decode ((juce::int64) 64 << 20, file);
        constexpr int block = 512;
        juce::AudioBuffer<float> buffer (input.channels, block);

        for (juce::int64 position = 0; position < input.length; position += block)
            input.read (buffer, (int) juce::jmin ((juce::int64) block, input.length - position), position);
    }
    catch (const Failure&)
    {
    }

    return 0;
}
