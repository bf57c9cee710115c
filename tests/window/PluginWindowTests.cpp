// The built VST3's editor in a real X window, hosted as a DAW hosts it (JUCE's VST3 host embeds
// the plug-in's own window in its own): opened and closed again and again while audio runs, as
// validators do, at a host's content scale of 1 and 2. What reaches the screen is read back from
// the X server: the window's size, and the plate's pixels, which must be the art's at that scale.
#include "BinaryData.h"
#include "MessageLoop.h"
#include "PluginHost.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

    // What the X server shows in a window, as 0xRRGGBB per pixel.
    std::vector<juce::uint32> grab (juce::ComponentPeer& peer, int width, int height)
    {
        std::vector<juce::uint32> pixels;
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return pixels;

        if (auto* image = XGetImage (display, (::Window) peer.getNativeHandle(), 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
        {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels.push_back ((juce::uint32) XGetPixel (image, x, y) & 0xffffffu);

            XDestroyImage (image);
        }

        XCloseDisplay (display);
        return pixels;
    }

    juce::Image art (const char* data, int size) { return juce::ImageFileFormat::loadFrom (data, (size_t) size); }
}

TEST (PluginWindow, OpensAgainAndAgainWhileAudioRunsSizedAndDrawnForItsContentScale)
{
    auto plugin = PluginHost::load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    AudioRunning audio (*plugin);

    struct Scale
    {
        float factor;
        juce::Image plate, overlay;
    };

    const Scale scales[] {
        { 1.0f, art (BinaryData::background_png, BinaryData::background_pngSize),
                art (BinaryData::meter_overlay_png, BinaryData::meter_overlay_pngSize) },
        { 2.0f, art (BinaryData::background_2x_png, BinaryData::background_2x_pngSize),
                art (BinaryData::meter_overlay_2x_png, BinaryData::meter_overlay_2x_pngSize) },
    };

    for (int round = 0; round < 3; ++round)
        for (const auto& scale : scales)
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

            // Wherever the plate is opaque and nothing is drawn over it (the overlay, the two
            // knobs with their values), the window shows the plate's own pixels.
            const auto shown = grab (*editor->getPeer(), width, height);
            ASSERT_EQ (shown.size(), (size_t) (width * height)) << at << ": the window could not be read";

            const juce::Rectangle<int> knobs[] { juce::Rectangle<int> (150, 190, 170, 200) * (int) scale.factor,
                                                 juce::Rectangle<int> (500, 190, 170, 200) * (int) scale.factor };
            int compared = 0, differing = 0;

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto wanted = scale.plate.getPixelAt (x, y);

                    if (wanted.getAlpha() < 255 || scale.overlay.getPixelAt (x, y).getAlpha() != 0
                        || knobs[0].contains (x, y) || knobs[1].contains (x, y))
                        continue;

                    ++compared;
                    const auto seen = shown[(size_t) (y * width + x)];

                    if (seen != (wanted.getARGB() & 0xffffffu) && ++differing <= 5)
                        ADD_FAILURE() << at << ": (" << x << ", " << y << ") shows " << juce::String::toHexString ((int) seen)
                                      << ", the plate has " << wanted.toDisplayString (false);
                }

            EXPECT_GT (compared, width * height / 2) << at;
            EXPECT_EQ (differing, 0) << at << ", of " << compared << " plate pixels";
            editor.reset();
        }

    EXPECT_GT (audio.blocks.load(), 0);
}
