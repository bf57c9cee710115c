// The audio thread never allocates, frees or locks: not while the knobs move on another thread,
// not while the editor is open and its timer reads the meter, not in the CLAP while the host's
// knob changes arrive inside its blocks.
#include "AudioThreadWatch.h"
#include "ClapHost.h"
#include "Engine.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
    // Processes noise on its own thread, counting what processBlock does there, while the calling
    // thread runs `meanwhile` over and over until the audio is done.
    AudioThreadWatch::Counts processWhileWatching (Engine& engine, int blockSize, int blocks,
                                                   const std::function<void()>& meanwhile = std::this_thread::yield)
    {
        AudioThreadWatch::Counts counts;
        std::atomic<bool> done { false };

        std::thread audio ([&]
        {
            auto buffer = Signals::noise (engine.processor.getTotalNumOutputChannels(), blockSize, 3.0f, 43);
            juce::MidiBuffer midi;
            engine.processor.processBlock (buffer, midi); // first touch of the thread outside the watch

            AudioThreadWatch::start();
            for (int b = 0; b < blocks; ++b)
                engine.processor.processBlock (buffer, midi);
            counts = AudioThreadWatch::stop();
            done = true;
        });

        while (! done)
            meanwhile();

        audio.join();
        return counts;
    }
}

TEST (RealtimeSafety, ProcessBlockNeitherAllocatesNorLocks)
{
    // The watch itself must see what it claims to see.
    static int* volatile sink = nullptr;
    AudioThreadWatch::start();
    sink = new int (1);
    delete sink;
    std::mutex m;
    m.lock();
    m.unlock();
    const auto selfCheck = AudioThreadWatch::stop();
    ASSERT_EQ (selfCheck.allocations, 1);
    ASSERT_EQ (selfCheck.frees, 1);
    ASSERT_EQ (selfCheck.locks, 1);

    struct Case { double rate; int block; };
    for (const auto& c : { Case { 44100.0, 512 }, Case { 48000.0, 64 }, Case { 192000.0, 4096 }, Case { 22050.0, 1 } })
    {
        Engine engine (c.rate, c.block, 12.0f, -3.0f);
        const auto counts = processWhileWatching (engine, c.block, 200);
        EXPECT_EQ (counts.total(), 0) << c.rate << " Hz, block " << c.block << ": " << counts.allocations << " allocations, "
                                      << counts.frees << " frees, " << counts.locks << " locks";
    }
}

TEST (RealtimeSafety, StaysCleanWhileKnobsMoveAndTheEditorIsOpen)
{
    Engine engine (48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor (engine.processor.createEditorIfNeeded());
    std::atomic<bool> done { false };

    std::thread knobs ([&]
    {
        for (int i = 0; ! done; ++i)
            engine.setGains ((float) (i % 25), -(float) (i % 13));
    });

    // The message thread keeps the editor's timer and repaints going meanwhile.
    const auto counts = processWhileWatching (engine, 256, 2000, [] { runMessageLoop (20); });
    done = true;
    knobs.join();
    editor.reset();

    EXPECT_EQ (counts.total(), 0) << counts.allocations << " allocations, " << counts.frees << " frees, " << counts.locks << " locks";
}

// The host's changes inside blocks and through flush, while the main thread hands them on to the
// parameters. The watch sees inside the plug-in: a value's text is made there, and allocates.
TEST (RealtimeSafety, TheClapTakesKnobChangesInsideBlocksWithoutAllocatingOrLocking)
{
    ClapHost clap;
    ASSERT_TRUE (clap.loaded() && clap.activate (48000.0, 512));
    const clap_param_info_t knobs[] { clap.info (0), clap.info (1) };

    char text[32];
    AudioThreadWatch::start();
    clap.params->value_to_text (clap.plugin, knobs[0].id, 3.0, text, sizeof (text));
    ASSERT_GT (AudioThreadWatch::stop().allocations, 0) << "the watch does not see inside the plug-in";

    std::vector<std::vector<ClapHost::Change>> changes;
    for (int b = 0; b < 16; ++b)
        changes.push_back ({ { (uint32_t) b * 7, knobs[0].id, b * 1.5 }, { (uint32_t) b * 7, knobs[1].id, -b * 1.25 }, { 500, knobs[0].id, 24.0 - b } });

    AudioThreadWatch::Counts counts;
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        auto noise = Signals::noise (2, 512, 3.0f, 43);
        juce::AudioBuffer<float> out (2, 512);
        clap.process (noise.getArrayOfReadPointers(), out.getArrayOfWritePointers(), 512);

        AudioThreadWatch::start();
        for (size_t b = 0; b < 2000; ++b)
        {
            clap.process (noise.getArrayOfReadPointers(), out.getArrayOfWritePointers(), 512, changes[b % changes.size()]);

            if (b % 100 == 0)
                clap.flush (changes[(b + 3) % changes.size()]);
        }
        counts = AudioThreadWatch::stop();
        done = true;
    });

    while (! done)
    {
        clap.runMainThread();
        juce::Thread::sleep (1);
    }

    audio.join();
    EXPECT_EQ (counts.total(), 0) << counts.allocations << " allocations, " << counts.frees << " frees, " << counts.locks << " locks";
}
