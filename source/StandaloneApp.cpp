// `brimstack`, the standalone app: JUCE's standalone window around the plug-in, started the way
// a musician expects of a Linux audio tool. It plays through JACK when a JACK server (or
// PipeWire's JACK) runs, else through ALSA; it keeps its device, connections and knobs in its
// settings file; it quits cleanly, saving them, from the window and on SIGTERM or Ctrl-C.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "AppIcon.h"
#include "SettingsFile.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace
{
    std::atomic<bool> quitRequested { false };

    void requestQuit (int)
    {
        quitRequested = true;
    }

    juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        return options;
    }

    juce::String help()
    {
        return juce::String (JucePlugin_Name " " JucePlugin_VersionString " by " JucePlugin_Manufacturer
                             ": the look-ahead peak limiter as a standalone app, for a live source.\n\n"
                             "usage: brimstack [--help | --version]\n\n"
                             "It plays through JACK when a JACK server runs (PipeWire's JACK too), otherwise through\n"
                             "ALSA; Options in the window chooses the device. Connect its ports (\"" JucePlugin_Name "\")\n"
                             "with any JACK patchbay. It remembers the device, its connections and the knobs in\n")
               + settingsOptions().getDefaultFile().getFullPathName() + "\n";
    }
}

class BrimstackStandaloneApp final : public juce::JUCEApplication
{
public:
    BrimstackStandaloneApp()
    {
        properties.setStorageParameters (settingsOptions());
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const auto args = getCommandLineParameterArray();

        // Asked to print something, it prints it and quits; an argument it does not take is one
        // line and a pointer to the help.
        const auto answer = [this] (std::ostream& stream, const juce::String& text, int status)
        {
            stream << text;
            setApplicationReturnValue (status);
            quit();
        };

        if (args.contains ("--help") || args.contains ("-h"))
            return answer (std::cout, help(), 0);
        if (args.contains ("--version"))
            return answer (std::cout, "brimstack " BRIMSTACK_PACKAGE_VERSION "\n", 0);
        if (commandLine.isNotEmpty())
            return answer (std::cerr, "brimstack: unknown argument: " + commandLine + "\ntry 'brimstack --help'\n", 2);

        // The handlers only raise a flag; the message thread sees it and quits as the close
        // button does, so that the settings are saved.
        for (const auto signal : { SIGTERM, SIGINT })
            std::signal (signal, requestQuit);
        signalWatch.startTimer (50);

        // JUCE reads the settings file as it finds it; a damaged one is mended first.
        if (const auto note = SettingsFile::keepReadable (settingsOptions().getDefaultFile()); note.isNotEmpty())
            std::cerr << "brimstack: " << note << "\n";

        auto holder = createPluginHolder();

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            headless = std::move (holder);
            return;
        }

        window = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(),
                                                                 juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                                 std::move (holder));
        window->setIcon (juce::ImageCache::getFromMemory (AppIcon::brimstack_png, AppIcon::brimstack_pngSize));
        window->setVisible (true);
    }

    void shutdown() override
    {
        signalWatch.stopTimer();
        window = nullptr;
        headless = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (auto* holder = currentHolder())
            holder->savePluginState();

        quit();
    }

    void anotherInstanceStarted (const juce::String&) override {}

private:
    juce::StandalonePluginHolder* currentHolder() const
    {
        return window != nullptr ? window->getPluginHolder() : headless.get();
    }

    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder()
    {
        auto* settings = properties.getUserSettings();
        const auto deviceChosen = settings->getXmlValue ("audioSetup") != nullptr;

        // A limiter for a live source passes its input on purpose: JUCE would mute it against
        // feedback through speakers until unmuted. The choice, once made, is kept.
        if (! settings->containsKey ("shouldMuteInput"))
            settings->setValue ("shouldMuteInput", false);

        auto holder = std::make_unique<juce::StandalonePluginHolder> (settings, false);

        // JACK first, when a server runs, as Linux audio tools do; ALSA otherwise, until a device
        // is chosen in the settings.
        if (! deviceChosen)
        {
            auto& devices = holder->deviceManager;

            for (auto* type : devices.getAvailableDeviceTypes())
            {
                if (type->getTypeName() != "JACK")
                    continue;

                type->scanForDevices();

                if (! type->getDeviceNames().isEmpty())
                    devices.setCurrentAudioDeviceType (type->getTypeName(), true);
            }
        }

        return holder;
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> headless;
    juce::TimedCallback signalWatch { [this]
    {
        if (quitRequested.exchange (false))
            systemRequestedQuit();
    } };
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new BrimstackStandaloneApp(); }
