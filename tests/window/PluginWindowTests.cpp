// The built VST3's and CLAP's editors in real X windows, hosted as a DAW hosts them (the host
// embeds the plug-in's own window in its own): opened and closed again and again while audio
// runs, as validators do, at a host's content scale of 1 and 2. What reaches the screen is read back from
// the X server: the window's size, and the plate's pixels, which must be the art's at that scale.
#include "ClapHost.h"
#include "Lv2Host.h"
#include "MessageLoop.h"
#include "PluginHost.h"
#include "ScreenPlate.h"
#include "Signals.h"
#include "Spawned.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <thread>

namespace
{
    // Noise that needs limiting, through the plug-in on an audio thread of its own, until the
    // object goes.
    struct AudioRunning
    {
        explicit AudioRunning (juce::AudioPluginInstance& p) : plugin (p) {}

        ~AudioRunning()
        {
            stop = true;
            thread.join();
        }

        juce::AudioPluginInstance& plugin;
        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::thread thread { [this]
        {
            const auto noise = Signals::noise (2, 512, 4.0f, 7);
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;

            while (! stop)
            {
                buffer.makeCopyOf (noise, true);
                plugin.processBlock (buffer, midi);
                ++blocks;
            }
        } };
    };
}

namespace
{
    // A user's drag on PUSH!, from its pointer 90 pixels up, in the window given: xdotool moves
    // the mouse while the caller runs its own event loop.
    Spawned dragPushUp (::Window window)
    {
        const auto id = std::to_string (window);
        return Spawned ({ "xdotool", "mousemove", "--window", id, "235", "290", "sleep", "0.3", "mousedown", "1", "sleep", "0.3",
                          "mousemove", "--window", id, "235", "250", "sleep", "0.3", "mousemove", "--window", id, "235", "200",
                          "sleep", "0.3", "mouseup", "1" },
                        inheritedEnvironment());
    }
}

using ScreenPlate::expectPlateShown;
using ScreenPlate::scaled;

TEST (PluginWindow, OpensAgainAndAgainWhileAudioRunsSizedAndDrawnForItsContentScale)
{
    auto plugin = PluginHost::load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    AudioRunning audio (*plugin);

    for (int round = 0; round < 3; ++round)
        for (const auto& scale : { scaled (0), scaled (1) })
        {
            const auto at = "round " + std::to_string (round) + ", content scale " + juce::String (scale.factor).toStdString();
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr) << at;

            // Shown first, then scaled, as a host does when the window moves to a denser screen.
            editor->addToDesktop (0);
            editor->setVisible (true);
            runMessageLoop (300);
            editor->setScaleFactor (scale.factor);
            runMessageLoop (700);

            const auto width = scale.plate.getWidth(), height = scale.plate.getHeight();
            ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (width, height)) << at;
            ASSERT_NE (editor->getPeer(), nullptr) << at;
            expectPlateShown ((::Window) editor->getPeer()->getNativeHandle(), scale, at);
            editor.reset();
        }

    EXPECT_GT (audio.blocks.load(), 0);
}

// The LV2's editor through JUCE's LV2 host, which hosts it as Ardour and jalv do (instance access,
// the UI's write function and touch): a drag on PUSH! reaches the host as writes to the knob's
// control port, inside a gesture, so that the host's own controls and automation follow it.
TEST (PluginWindow, Lv2EditorMovesReachTheHostAsControlPortWrites)
{
    Lv2Host host;
    auto plugin = host.load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    auto* push = named (*plugin, "Input Gain");
    ASSERT_NE (push, nullptr);

    struct Heard final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float value) override { values.push_back (value); }
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
        std::vector<float> values;
        int begun = 0, ended = 0;
    } heard;
    push->addListener (&heard);

    {
        AudioRunning audio (*plugin);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        runMessageLoop (1000);
        ASSERT_NE (editor->getPeer(), nullptr);

        auto drag = dragPushUp ((::Window) editor->getPeer()->getNativeHandle());

        while (drag.isRunning())
            runMessageLoop (50);

        EXPECT_EQ (drag.wait (1.0), 0) << "xdotool";
        runMessageLoop (500);
        editor.reset();
    }
    push->removeListener (&heard);

    ASSERT_FALSE (heard.values.empty()) << "the drag did not reach the host";
    EXPECT_GT (push->getValue(), 0.0f) << "dragged up, PUSH! should rise from 0 dB";
    EXPECT_EQ (heard.begun, 1) << "one gesture around the drag";
    EXPECT_EQ (heard.ended, 1) << "one gesture around the drag";
}

// The CLAP's editor in a window of the host's, on the host's main thread, its messages run by
// the host's timer (or, in a host without timers, by the callbacks the editor's own clock asks
// for), while the audio thread processes. A drag on PUSH! reaches the host as a gesture around
// the new values, and the value the host reads is the last one it was sent.
static void openClapEditorAgainAndAgainWhileAudioRuns (ClapHost::Offers offers)
{
    const std::string host = offers == ClapHost::Offers::nothing ? "a host without timers" : "a host with timers";
    ClapHost clap (offers);
    ASSERT_TRUE (clap.loaded() && clap.gui != nullptr && clap.timerSupport != nullptr);
    const auto push = clap.info (0);
    ASSERT_TRUE (clap.activate (48000.0, 512));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio { [&]
    {
        auto noise = Signals::noise (2, 512, 4.0f, 7);
        juce::AudioBuffer<float> out (2, 512);

        while (! stop)
        {
            clap.process (noise.getArrayOfReadPointers(), out.getArrayOfWritePointers(), 512);
            ++blocks;
        }
    } };

    const auto runMainThread = [&clap] (int milliseconds)
    {
        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds; juce::Time::getMillisecondCounter() < end;)
        {
            clap.runMainThread();
            juce::Thread::sleep (5);
        }
    };

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    for (int round = 0; round < 3; ++round)
        for (const auto& scale : { scaled (0), scaled (1) })
        {
            const auto at = host + ", round " + std::to_string (round) + ", scale " + juce::String (scale.factor).toStdString();
            const auto width = scale.plate.getWidth(), height = scale.plate.getHeight();
            const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
            XMapWindow (display, parent);
            XSync (display, False);

            ASSERT_TRUE (clap.gui->is_api_supported (clap.plugin, CLAP_WINDOW_API_X11, false)) << at;
            ASSERT_TRUE (clap.gui->create (clap.plugin, CLAP_WINDOW_API_X11, false)) << at;
            EXPECT_EQ (clap.timers.size(), offers == ClapHost::Offers::nothing ? 0u : 1u) << at << ": the editor runs on one timer of the host's where it has them";
            ASSERT_TRUE (clap.gui->set_scale (clap.plugin, scale.factor)) << at;
            EXPECT_FALSE (clap.gui->can_resize (clap.plugin)) << at;
            clap_gui_resize_hints_t hints { true, true, true, 1, 1 };
            ASSERT_TRUE (clap.gui->get_resize_hints (clap.plugin, &hints)) << at;
            EXPECT_FALSE (hints.can_resize_horizontally || hints.can_resize_vertically || hints.preserve_aspect_ratio) << at;
            uint32_t w = 0, h = 0;
            ASSERT_TRUE (clap.gui->get_size (clap.plugin, &w, &h)) << at;
            EXPECT_EQ (juce::Point<int> ((int) w, (int) h), juce::Point<int> (width, height)) << at;

            clap_window_t window { CLAP_WINDOW_API_X11, {} };
            window.x11 = parent;
            ASSERT_TRUE (clap.gui->set_parent (clap.plugin, &window)) << at;
            ASSERT_TRUE (clap.gui->show (clap.plugin)) << at;
            runMainThread (1000);
            expectPlateShown (parent, scale, at);

            if (round == 0 && scale.plate.getWidth() == 800)
            {
                auto drag = dragPushUp (parent);

                while (drag.isRunning())
                    runMainThread (50);

                EXPECT_EQ (drag.wait (1.0), 0) << "xdotool";
                runMainThread (300);
            }

            EXPECT_TRUE (clap.gui->hide (clap.plugin)) << at;
            clap.gui->destroy (clap.plugin);
            EXPECT_TRUE (clap.timers.empty()) << at << ": the editor left its timer behind";
            clap.runMainThread();
            juce::Thread::sleep (100);
            EXPECT_EQ (clap.callbacksAsked.load(), 0) << at << ": the editor's clock outlived it";
            XDestroyWindow (display, parent);
            XSync (display, False);
        }

    stop = true;
    audio.join();
    XCloseDisplay (display);
    EXPECT_GT (blocks.load(), 0);

    // Begin, values, end: a host records a drag as one gesture.
    std::vector<ClapHost::Sent> pushed;
    for (const auto& sent : clap.sent)
        if (sent.param == push.id)
            pushed.push_back (sent);

    ASSERT_GE (pushed.size(), 3u) << host << ": the drag did not reach the host";
    EXPECT_EQ (pushed.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (pushed.back().type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ (pushed[pushed.size() - 2].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_GT (pushed[pushed.size() - 2].value, 1.0) << "dragged up, PUSH! should rise";
    EXPECT_EQ (pushed[pushed.size() - 2].value, clap.value (push.id));
}

TEST (PluginWindow, ClapEditorOpensAgainAndAgainInTheHostsWindowWhileAudioRuns)
{
    openClapEditorAgainAndAgainWhileAudioRuns (ClapHost::Offers::paramsAndTimers);
    openClapEditorAgainAndAgainWhileAudioRuns (ClapHost::Offers::nothing);
}
