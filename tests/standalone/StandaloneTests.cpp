// The standalone app as a musician runs it: on a desktop (Xvfb) with a JACK server (the dummy
// backend), fed and recorded by a JACK client of the test's own.
#include "Engine.h"
#include "Session.h"
#include "Signals.h"

#include <gtest/gtest.h>

namespace
{
    Spawned startApp (const Session& session) { return Spawned ({ BRIMSTACK_STANDALONE_APP }, session.environment()); }

    juce::File settingsFile (const Session& session) { return session.homeFolder().getChildFile (".config/Brimstack.settings"); }

    int firstSound (const juce::AudioBuffer<float>& audio)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! juce::exactlyEqual (audio.getSample (0, i), 0.0f) || ! juce::exactlyEqual (audio.getSample (1, i), 0.0f))
                return i;

        return -1;
    }

    // Half a second of silence, `seconds` of the signal, half a second of silence again.
    juce::AudioBuffer<float> framed (const juce::AudioBuffer<float>& signal)
    {
        const auto pad = (int) Session::rate / 2;
        juce::AudioBuffer<float> audio (2, signal.getNumSamples() + 2 * pad);
        audio.clear();
        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, pad, signal, c, 0, signal.getNumSamples());
        return audio;
    }

    // What came back is the engine's output for what went in, sample for sample, wherever in
    // its stream the app was when the signal arrived (it had only silence before).
    void expectTheEnginesOutput (const juce::AudioBuffer<float>& sent, const juce::AudioBuffer<float>& received, float inputDb, float outputDb)
    {
        ASSERT_EQ (received.getNumSamples(), sent.getNumSamples()) << "the recording did not finish";
        auto expected = sent;
        Engine engine (Session::rate, Session::period, inputDb, outputDb);
        engine.process (expected, { Session::period });

        const auto lag = firstSound (received) - firstSound (expected);
        ASSERT_TRUE (firstSound (received) >= 0 && lag >= 0 && lag <= 4 * Session::period)
            << "nothing came back where the signal went (first sound at " << firstSound (received) << ")";

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i + lag < received.getNumSamples(); ++i)
                ASSERT_EQ (received.getSample (c, i + lag), expected.getSample (c, i)) << "channel " << c << ", sample " << i << " of the engine's output";
    }

    float knob (const juce::File& settings, const char* id)
    {
        juce::PropertiesFile file (settings, {});
        juce::MemoryBlock state;
        if (! state.fromBase64Encoding (file.getValue ("filterState")))
            return -100.0f;

        BrimstackAudioProcessor processor;
        processor.setStateInformation (state.getData(), (int) state.getSize());
        return processor.parameterState.getRawParameterValue (id)->load();
    }
}

TEST (Standalone, PlaysTheEnginesOutputThroughJackAndHoldsTheCeiling)
{
    Session session (true);
    auto app = startApp (session);
    Loopback loopback (session.jackServer());
    ASSERT_TRUE (loopback.connect (20.0)) << "the app's JACK ports did not appear";

    const auto sent = framed (Signals::noise (2, (int) Session::rate, 3.0f, 21));
    const auto received = loopback.playAndRecord (sent, 30.0);
    expectTheEnginesOutput (sent, received, 0.0f, 0.0f);
    EXPECT_LE (received.getMagnitude (0, received.getNumSamples()), 1.0f) << "a sample above the ceiling";

    EXPECT_EQ (app.terminate (5.0), 0) << "SIGTERM quits cleanly";
}

TEST (Standalone, WithoutAJackServerComesUpAndQuitsOnSigterm)
{
    Session session (false);
    auto app = startApp (session);
    juce::Thread::sleep (2000);
    ASSERT_TRUE (app.isRunning()) << "the app did not stay up without JACK";
    EXPECT_EQ (app.terminate (5.0), 0) << "SIGTERM quits cleanly within seconds";
    EXPECT_TRUE (settingsFile (session).existsAsFile()) << "its settings were saved on the way out";
}

TEST (Standalone, KnobsComeBackAfterAQuitAndTheAudioStartsThere)
{
    Session session (true);

    {
        auto app = startApp (session);
        Loopback loopback (session.jackServer());
        ASSERT_TRUE (loopback.connect (20.0));

        // Each knob's value box, clicked and typed into, as a user does: the window is the
        // 800 x 500 editor under JUCE's 26-pixel title bar, inside a 1-pixel border.
        struct Knob { int x; std::vector<std::string> keys; };
        for (const auto& knob : { Knob { 236, { "1", "2" } }, Knob { 586, { "minus", "3" } } })
        {
            std::vector<std::string> args { "search", "--sync", "--name", "^Brimstack$", "windowfocus", "--sync", "%1",
                                            "mousemove", "--window", "%1", std::to_string (knob.x), "222", "click", "1", "sleep", "0.3", "key", "--delay", "40" };
            args.insert (args.end(), knob.keys.begin(), knob.keys.end());
            args.push_back ("Return");
            ASSERT_TRUE (session.xdotool (args)) << "xdotool could not reach the window";
        }

        juce::Thread::sleep (500);
        ASSERT_EQ (app.terminate (5.0), 0);
    }

    ASSERT_FLOAT_EQ (knob (settingsFile (session), "inputGain"), 12.0f) << "the typed value was not saved";
    ASSERT_FLOAT_EQ (knob (settingsFile (session), "outputGain"), -3.0f);

    // The JACK device chosen in Options, as a user does once: from then on the app opens it.
    {
        juce::PropertiesFile settings (settingsFile (session), {});
        juce::XmlElement device ("DEVICESETUP");
        device.setAttribute ("deviceType", "JACK");
        device.setAttribute ("audioOutputDeviceName", "system");
        device.setAttribute ("audioInputDeviceName", "system");
        settings.setValue ("audioSetup", &device);
        ASSERT_TRUE (settings.save());
    }

    auto app = startApp (session);
    Loopback loopback (session.jackServer());
    ASSERT_TRUE (loopback.connect (20.0));
    const auto sent = framed (Signals::sine (2, (int) Session::rate, Session::rate, 997.0, 0.05f));
    expectTheEnginesOutput (sent, loopback.playAndRecord (sent, 30.0), 12.0f, -3.0f);
    EXPECT_EQ (app.terminate (5.0), 0);
}

// A settings file damaged, cut short or written to harm: the app still comes up and quits
// cleanly, with what could be read. A knobs' state that cannot be read costs the device setting
// nothing. Before, a negative byte count in the knobs' state aborted the app at every start.
TEST (Standalone, StartsWhateverItsSettingsFileHolds)
{
    // Written as JUCE writes it; JUCE's own PropertiesFile would hang saving the hostile values.
    const auto written = [] (const juce::String& knobs, const juce::String& device, const juce::String& other = "0")
    {
        juce::XmlElement properties ("PROPERTIES");
        for (const auto& [name, value] : { std::pair { "shouldMuteInput", other }, { "audioSetup", device }, { "filterState", knobs } })
        {
            auto* element = properties.createNewChildElement ("VALUE");
            element->setAttribute ("name", name);
            element->setAttribute ("val", value);
        }
        return properties.toString().toStdString();
    };
    const auto goodDevice = R"(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Brimstack test device"/>)";
    const auto goodKnobs = []
    {
        Engine engine (Session::rate, Session::period, 12.0f, -3.0f);
        juce::MemoryBlock chunk;
        engine.processor.getStateInformation (chunk);
        return chunk.toBase64Encoding();
    }();
    const auto good = written (goodKnobs, goodDevice);

    struct Case { const char* name; std::string text; bool keepsDevice; };
    const Case cases[] {
        { "knobs' state with a negative byte count", written ("-1.AAAA", goodDevice), true },
        { "knobs' state with a byte count beyond its text", written ("2000000000.AAAA", goodDevice), true },
        { "cut short in the knobs' state", good.substr (0, good.find ("filterState") + 40), true },
        { "device setting that sends the XML reader round for ever", written (goodKnobs, "<DEVICESETUP><?x?>text</DEVICESETUP>"), false },
        { "device setting that runs the XML reader past its end", written (goodKnobs, "<DEVICESETUP>&#x4"), false },
        { "other value that sends the XML reader round for ever on saving", written (goodKnobs, goodDevice, "<A><?x?>text</A>"), true },
        { "device setting with text before a child whose attributes run long (found by the fuzzer: JUCE wrapped them with no line break)",
          R"(<PROPERTIES><VALUE name="audioSetup"><DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Brimstack test device">)"
          R"(text<MIDIINPUT name="a device whose name runs on past the sixty characters of a line"/></DEVICESETUP></VALUE></PROPERTIES>)", true },
        { "file that sends the XML reader round for ever", "<PROPERTIES><?x?>text</PROPERTIES>", false },
        { "JUCE's binary form claiming two billion values", std::string ("PROP\xff\xff\xff\x7f", 8) + std::string (100, '\x01'), false },
        { "not a settings file at all", std::string ("\x89PNG\r\n\x1a\n\0\0", 10), false },
    };

    for (const auto& c : cases)
    {
        Session session (false);
        settingsFile (session).getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFile (session).replaceWithData (c.text.data(), c.text.size()));

        auto app = startApp (session);
        juce::Thread::sleep (2000);
        ASSERT_TRUE (app.isRunning()) << c.name << ": the app did not come up";
        EXPECT_EQ (app.terminate (5.0), 0) << c.name << ": the app did not quit cleanly";

        juce::PropertiesFile settings (settingsFile (session), {});
        EXPECT_TRUE (settings.containsKey ("filterState")) << c.name << ": the knobs were not saved";

        if (c.keepsDevice)
        {
            const auto device = settings.getXmlValue ("audioSetup");
            EXPECT_TRUE (device != nullptr && device->getStringAttribute ("audioOutputDeviceName") == "Brimstack test device")
                << c.name << ": the device setting was lost";
        }
    }
}
