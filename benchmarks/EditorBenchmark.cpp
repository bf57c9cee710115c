// The editor open in a real window, as a session leaves it: the process's CPU per second of wall
// time ("cpu_percent"), the times per second its threads wake up and the editor's paints per second, while stage one's gain stands at 1
// (silence), stands at a steady reduction, or moves. Needs an X display: run it under xvfb-run.
#include "MessageLoop.h"
#include "PluginEditor.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>

namespace
{
    struct CountedEditor final : BrimstackAudioProcessorEditor
    {
        using BrimstackAudioProcessorEditor::BrimstackAudioProcessorEditor;

        void paint (juce::Graphics& g) override
        {
            ++paints;
            BrimstackAudioProcessorEditor::paint (g);
        }

        int paints = 0;
    };

    double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
               + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) * 1.0e-6;
    }

    // Times any of the process's threads went to sleep waiting: each is a wake-up, which on a
    // quiet editor costs more than the work done once awake.
    long processWaits()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_nvcsw;
    }

    enum class Gain { silence, steady, moving };

    // Stage one's gain at a time: 1, a steady 3 dB of reduction, or a reduction that sweeps
    // 0 to 5 dB and back twice a second, as limiting on drums does.
    float gainAt (Gain gain, double seconds)
    {
        switch (gain)
        {
            case Gain::silence: return 1.0f;
            case Gain::steady:  return 0.708f;
            case Gain::moving:  return (float) std::pow (10.0, -0.125 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::twoPi * seconds)));
        }
        return 1.0f;
    }

    void editor (benchmark::State& state, Gain gain)
    {
        if (std::getenv ("DISPLAY") == nullptr)
        {
            state.SkipWithError ("needs an X display: run it under xvfb-run");
            return;
        }

        // A bare Xvfb lacks the atoms a window manager makes, and answers JUCE's questions about
        // them with errors, which Xlib's own handler makes fatal. JUCE's apps, and hosts, ignore
        // them, as this does.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        const juce::ScopedJuceInitialiser_GUI gui;
        BrimstackAudioProcessor processor;
        CountedEditor window (processor);
        window.setOpaque (true);
        window.addToDesktop (0);
        window.setVisible (true);
        runMessageLoop (500);  // mapped and painted once

        const auto start = juce::Time::getMillisecondCounterHiRes();
        double cpu = 0.0, wall = 0.0;
        long waits = 0;
        int paints = 0;

        for (auto _ : state)
        {
            const auto cpuBefore = processCpuSeconds();
            const auto waitsBefore = processWaits();
            const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
            const auto paintsBefore = window.paints;

            // One second of the message loop, waiting for each message as a host's loop does;
            // the meter's clock wakes it every 33 ms, and the gain is where the audio thread
            // would have left it.
            while (juce::Time::getMillisecondCounterHiRes() - wallBefore < 1000.0)
            {
                const auto now = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
                processor.stage1Gains[0].store (gainAt (gain, now), std::memory_order_relaxed);
                processor.stage1Gains[1].store (1.0f, std::memory_order_relaxed);
                juce::detail::dispatchNextMessageOnSystemQueue (false);
            }

            cpu += processCpuSeconds() - cpuBefore;
            waits += processWaits() - waitsBefore;
            wall += (juce::Time::getMillisecondCounterHiRes() - wallBefore) * 0.001;
            paints += window.paints - paintsBefore;
        }

        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["paints_per_s"] = (double) paints / wall;
        state.counters["wakeups_per_s"] = (double) waits / wall;
        window.removeFromDesktop();
    }

    void silence (benchmark::State& state) { editor (state, Gain::silence); }
    void steady (benchmark::State& state) { editor (state, Gain::steady); }
    void moving (benchmark::State& state) { editor (state, Gain::moving); }
}

BENCHMARK (silence)->Name ("editor/silence")->Iterations (10)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (steady)->Name ("editor/steady")->Iterations (10)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (moving)->Name ("editor/moving")->Iterations (10)->Unit (benchmark::kMillisecond)->UseRealTime();
