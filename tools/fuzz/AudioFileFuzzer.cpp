// Feeds arbitrary bytes to brimstack-render's input path: the renderer's own open-and-check code
// through libsndfile, which picks the format by the bytes, then every frame it promises, read
// into memory and from the file as a render reads them. Beyond the sanitizers' own checks (and
// libFuzzer's for hangs and memory), a promised frame that cannot be read is a finding: the
// length must be what the file holds.
#include "input/AudioInput.h"
#include "Failure.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto file = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("audio-file-fuzzer-" + juce::String (getpid()));
        dir.createDirectory();
        return dir.getChildFile ("input");
    }();

    file.replaceWithData (data, size);

    try
    {
        // Once from the file, once from memory (a smaller limit than the renderer's, for the
        // fuzzer's memory), block by block as a render reads.
        for (const auto limit : { (juce::int64) 0, (juce::int64) 64 << 20 })
        {
            auto input = AudioInput::open (file);
            input.decode (limit, file);
            constexpr int block = 512;
            juce::AudioBuffer<float> buffer (input.channels, block);

            for (juce::int64 position = 0; position < input.length; position += block)
                if (! input.read (buffer, (int) juce::jmin ((juce::int64) block, input.length - position), position))
                    std::abort();
        }
    }
    catch (const Failure&)
    {
    }

    return 0;
}
