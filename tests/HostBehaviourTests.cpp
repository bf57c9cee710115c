// The plug-in under the treatment of demanding hosts and validators: automation from one thread
// while another processes odd block sizes, state saved and restored mid-playback, preparation
// cycles across rates and sizes, editors coming and going, many instances at once. Every
// scenario is seeded and bounded; the output must stay finite, under the ceiling and denormal-free.
#include "Engine.h"
#include "MessageLoop.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include <unistd.h>

namespace
{
    // The automation test loads a new plug-in for each of these rates and also uses the rate as
    // the seed of its audio thread, so every rate meets its own yet repeatable run of block sizes.
    const double rates[] { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };

    // With the output gain at most 0 dB, no output sample may exceed 1 (up to rounding).
    ::testing::AssertionResult soundOutput (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = buffer.getSample (c, i);
                // The finite check is needed because NaN compares false with everything and would
                // pass the level test. Zero is not subnormal, so silence passes; 1e-39 is finite
                // and small but fails on the last condition.
                if (! std::isfinite (x) || std::abs (x) > 1.0f + 1e-6f || std::fpclassify (x) == FP_SUBNORMAL)
                    return ::testing::AssertionFailure() << "channel " << c << ", sample " << i << " is " << x;
            }
        return ::testing::AssertionSuccess();
    }

    // Runs audio on its own thread, in blocks of random sizes from 1 to maxBlock, checking every
    // block, until `blocks` blocks are done or `done` is set; the first failure is kept.
    template <typename Processor>
    std::thread audioThread (Processor& processor, int channels, int maxBlock, int blocks, unsigned seed,
                             std::atomic<bool>& done, std::string& failure)
    {
        // The processor, the flag and the failure text are captured by reference and must outlive
        // the thread, so callers join it before any of them goes out of scope. The rest is copied,
        // as this function returns while the thread is still running.
        return std::thread ([&processor, channels, maxBlock, blocks, seed, &done, &failure]
        {
            std::mt19937 rng (seed);
            // The noise is made once and copied afresh into every block, since the processor
            // overwrites its buffer; otherwise already limited output would be fed in again.
            auto source = Signals::noise (channels, maxBlock, 4.0f, seed);
            juce::AudioBuffer<float> buffer (channels, maxBlock);
            juce::MidiBuffer midi;

            for (int b = 0; b < blocks && failure.empty() && ! done; ++b)
            {
                // The remainder runs from 0 to maxBlock - 1, so adding 1 gives 1 to maxBlock: for
                // 4096, a remainder of 0 gives 1 and 4095 gives 4096. Empty blocks never occur
                // here.
                const auto n = 1 + (int) (rng() % (unsigned) maxBlock);
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, 0, n);
                for (int c = 0; c < channels; ++c)
                    view.copyFrom (c, 0, source, c, 0, n);

                processor.processBlock (view, midi);

                // A failure is stored as text rather than asserted here; it ends the loop, and the
                // test's own thread reports it after the join.
                if (auto result = soundOutput (view, n); ! result)
                    failure = "block " + std::to_string (b) + " of " + std::to_string (n) + " samples: " + result.message();
            }

            // Set on every way out, also after a failure or when the blocks run out: the
            // automation threads and the message loop wait for this flag and would otherwise never
            // stop.
            done = true;
        });
    }

    void keepMessageThreadBusyUntil (const std::atomic<bool>& done)
    {
        // The loop runs in short turns so that the flag is looked at between them; if it is
        // already set, no turn is run.
        while (! done)
            runMessageLoop (5);
    }
}

TEST (HostBehaviour, AutomationFromAnotherThreadWhileBlocksOfRandomSizeRun)
{
    for (double rate : rates)
    {
        auto plugin = PluginHost::load (rate, 4096);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (rate, 4096);

        std::atomic<bool> done { false };
        std::string failure;
        auto audio = audioThread (*plugin, 2, 4096, 300, (unsigned) rate, done, failure);

        std::thread automation ([&]
        {
            std::mt19937 rng (7);
            std::uniform_real_distribution<float> value (0.0f, 1.0f);
            // There is no pause between changes, so many of them can fall within a single block.
            // Either of the first two parameters is picked, with a normalised value from 0 to 1.
            while (! done)
                plugin->getParameters()[(int) (rng() % 2)]->setValueNotifyingHost (value (rng));
        });

        keepMessageThreadBusyUntil (done);
        // Audio ends first and has set the flag by then, which ends the automation. Only after
        // both joins may the plug-in be released and the failure text be read from this thread.
        audio.join();
        automation.join();
        plugin->releaseResources();
        EXPECT_EQ (failure, "") << rate << " Hz";
    }
}

TEST (HostBehaviour, EditorOpenWhileKnobsAreAutomatedAndAudioRuns)
{
    Engine engine (48000.0, 4096);
    std::unique_ptr<juce::AudioProcessorEditor> editor (engine.processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    std::atomic<bool> done { false };
    std::string failure;
    auto audio = audioThread (engine.processor, 2, 4096, 400, 3, done, failure);

    std::thread automation ([&]
    {
        std::mt19937 rng (11);
        // The remainder reaches 2400, so the input gain spans 0 to 24 dB and the output gain 0 to
        // -24 dB. The output gain must not rise above 0 dB, because soundOutput takes 1 as the
        // ceiling.
        while (! done)
            engine.setGains ((float) (rng() % 2401) / 100.0f, -(float) (rng() % 2401) / 100.0f);
    });

    keepMessageThreadBusyUntil (done);
    audio.join();
    automation.join();
    // The editor goes while its processor still exists and after both threads have ended.
    editor.reset();
    EXPECT_EQ (failure, "");
}

TEST (HostBehaviour, StateSavedAndRestoredDuringPlayback)
{
    auto plugin = PluginHost::load (44100.0, 512);
    ASSERT_NE (plugin, nullptr);
    // Both values are set before playback and nothing automates them later, so any difference
    // between the two chunks below comes from the restore itself.
    plugin->getParameters()[0]->setValueNotifyingHost (0.25f);
    plugin->getParameters()[1]->setValueNotifyingHost (0.8f);
    plugin->prepareToPlay (44100.0, 512);

    std::atomic<bool> done { false };
    std::string failure;
    auto audio = audioThread (*plugin, 2, 512, 3000, 5, done, failure);

    int rounds = 0;
    while (! done)
    {
        juce::MemoryBlock saved, again;
        plugin->getStateInformation (saved);
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        plugin->getStateInformation (again);
        ASSERT_EQ (again, saved) << "round " << rounds << ": the chunk changed on its way through a restore";
        ++rounds;
        // Gives the message loop a turn between rounds, while the audio thread keeps processing.
        runMessageLoop (1);
    }

    audio.join();
    plugin->releaseResources();
    EXPECT_EQ (failure, "");
    // Without a completed round the comparison above would never have run and the test would prove
    // nothing.
    EXPECT_GT (rounds, 0);
}

TEST (HostBehaviour, PrepareProcessReleaseCyclesAtOddRatesAndSizes)
{
    // One instance goes through all 48 combinations of rate and block size, so each preparation
    // starts from what the previous one left behind.
    auto plugin = PluginHost::load (44100.0, 512);
    ASSERT_NE (plugin, nullptr);
    std::mt19937 rng (13);
    juce::MidiBuffer midi;

    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (int block : { 1, 2, 63, 512, 4096, 8192 })
        {
            const auto at = juce::String (rate) + " Hz, block " + juce::String (block);
            plugin->prepareToPlay (rate, block);

            // The first block after each preparation has no samples, before any audio has passed.
            juce::AudioBuffer<float> empty (2, 0);
            plugin->processBlock (empty, midi);

            for (int pass = 0; pass < 3; ++pass)
            {
                // Never longer than the prepared size; with a block size of 1 it is always 1.
                const auto n = 1 + (int) (rng() % (unsigned) block);
                auto buffer = Signals::noise (2, n, 4.0f, (unsigned) rng());
                plugin->processBlock (buffer, midi);
                ASSERT_TRUE (soundOutput (buffer, n)) << at;
            }

            plugin->releaseResources();
            // A second release in a row must be accepted, and the next preparation must work after
            // it.
            plugin->releaseResources();
        }
    }
}

TEST (HostBehaviour, EditorOpenedAndClosedManyTimes)
{
    {
        // This processor never sees prepareToPlay, so its editors open on a state without a rate
        // or buffers set by a host.
        BrimstackAudioProcessor neverPrepared;
        for (int i = 0; i < 20; ++i)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (neverPrepared.createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            runMessageLoop (1);
        }
    }

    Engine engine (96000.0, 256);
    std::atomic<bool> done { false };
    std::string failure;
    // The million blocks are only an upper bound; the flag set after the last editor normally ends
    // the thread.
    auto audio = audioThread (engine.processor, 2, 256, 1000000, 17, done, failure);

    for (int i = 0; i < 100; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (engine.processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        runMessageLoop (2);
        editor.reset();
    }

    done = true; // the audio only had to run while the editors came and went

    audio.join();
    EXPECT_EQ (failure, "");
}

TEST (HostBehaviour, SixteenInstancesProcessAtOnce)
{
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (int i = 0; i < 16; ++i)
    {
        plugins.push_back (PluginHost::load (48000.0, 1024));
        ASSERT_NE (plugins.back(), nullptr);
        // Spreads the first parameter evenly over the instances: 0 gives 0.0, 3 gives 0.2 and 15
        // gives 1.0.
        plugins.back()->getParameters()[0]->setValueNotifyingHost ((float) i / 15.0f);
        plugins.back()->prepareToPlay (48000.0, 1024);
    }

    // Atomics can be neither copied nor moved, so the vector gets its full size at once. The
    // threads hold references to these elements and to the failure texts, so neither vector may
    // grow while they run.
    std::vector<std::atomic<bool>> done (16);
    std::vector<std::string> failures (16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.push_back (audioThread (*plugins[(size_t) i], 2, 1024, 150, (unsigned) i, done[(size_t) i], failures[(size_t) i]));

    for (auto& t : threads)
        t.join();

    for (int i = 0; i < 16; ++i)
    {
        plugins[(size_t) i]->releaseResources();
        EXPECT_EQ (failures[(size_t) i], "") << "instance " << i;
    }
}

TEST (HostRunLoop, AFileHandlerUnregisteredByAnEarlierOneInTheSameRoundIsNotCalled)
{
    // A message that deletes a hosted plug-in takes its run loop's file handlers with it, while
    // their files may be ready in the same round of the loop: they must not be called after it.
    int first[2], second[2];
    ASSERT_EQ (pipe (first), 0);
    // Opened while the first pipe is still open, so its descriptors are higher: if the first pipe
    // has 3 and 4, this one gets 5 and 6. The order of the handlers rests on this.
    ASSERT_EQ (pipe (second), 0);
    auto secondCalled = false;
    juce::LinuxEventLoop::registerFdCallback (first[0], [&] (int)
    {
        // The handler removes itself while it is running. It never reads the byte, so its pipe
        // stays ready and would call it again in later rounds.
        juce::LinuxEventLoop::unregisterFdCallback (first[0]);
        juce::LinuxEventLoop::unregisterFdCallback (second[0]);
    });
    juce::LinuxEventLoop::registerFdCallback (second[0], [&] (int) { secondCalled = true; });

    // Both ready before the round; the first sorts first.
    ASSERT_EQ (write (first[1], "x", 1), 1);
    ASSERT_EQ (write (second[1], "x", 1), 1);
    runMessageLoop (50);
    EXPECT_FALSE (secondCalled) << "a handler was called after it was unregistered";

    for (const auto fd : { first[0], first[1], second[0], second[1] })
        close (fd);
}
