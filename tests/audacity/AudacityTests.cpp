// Debian's Audacity 3.2.4 as a user runs it, on an X server and in a home folder of the test's
// own, with the build's LV2 folder added to the plug-ins it finds, driven through its
// mod-script-pipe. Brimstack offers its two knobs to the user, and applied at the settings last
// used (Audacity's scripting passes an LV2 effect no parameters) it makes of a file what
// brimstack-render makes of it through the same bundle, sample for sample.
#include "PrivateDisplay.h"
#include "RenderTool.h"
#include "Signals.h"
#include "Spawned.h"
#include "Takes.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <utility>

using RenderTool::Knobs;

namespace
{
    constexpr double rate = 48000.0;
    constexpr auto uri = "https://quorvane.example/plugins/brimstack";
    constexpr auto scriptModule = "/usr/lib/audacity/modules/mod-script-pipe.so";

    // The group of pluginsettings.cfg that holds one kind of Brimstack's settings: Audacity keeps
    // them under the effect's family, vendor and name in base64, its '=' escaped.
    juce::String settingsGroup (const char* kind)
    {
        const juce::String id ("Effect_LV2_Quorvane_Brimstack");
        const auto encoded = juce::Base64::toBase64 (id.toRawUTF8(), id.getNumBytesAsUTF8()).replace ("=", "\\=");
        return "[pluginsettings/base64\\:" + encoded + "/private/" + kind + "]";
    }

    // The settings on a settings line of Audacity's (Parameters=Input_Gain="0" ...), by name.
    std::map<std::string, std::string> settingsOn (const juce::String& line)
    {
        std::map<std::string, std::string> settings;
        const auto text = line.fromFirstOccurrenceOf ("Parameters=", false, false).toStdString();
        const std::regex setting (R"re((\w+)="([^"]*)")re");
        for (std::sregex_iterator i (text.begin(), text.end(), setting), end; i != end; ++i)
            settings[(*i)[1]] = (*i)[2];
        return settings;
    }

    // Audacity in a private home on a private display, stopped by its pid. Its first start
    // registers the plug-ins it finds, checking each in a second Audacity (audacity --host) that
    // loads mod-script-pipe too and takes the pipe over under the same name; so the plug-ins are
    // registered at a start of their own, and the tests drive later ones, which find nothing new.
    class Audacity
    {
    public:
        Audacity()
        {
            // A write to the pipe of an Audacity that has just ended is a failed command, not the
            // end of the test executable.
            signal (SIGPIPE, SIG_IGN);
            EXPECT_FALSE (display.name().empty()) << "Xvfb did not start";
            EXPECT_TRUE (launch()) << "Audacity's first start did not show its window; it said: " << log().loadFileAsString();
            quit();
        }

        ~Audacity() { quit(); }

        // Starts Audacity with what it has stored and connects to its script pipe; false if its
        // window or the pipe never came.
        bool start()
        {
            if (! launch())
                return false;

            // A pipe left by an Audacity that has ended has no reader, so it opens only once this
            // Audacity has made its own and waits on it.
            if (! waitFor (10.0, [this] { return (toAudacity = open (pipe ("to").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
                return false;

            fcntl (toAudacity, F_SETFL, 0); // writes wait for Audacity, as a script's do
            fromAudacity = open (pipe ("from").c_str(), O_RDONLY | O_NONBLOCK);
            return fromAudacity >= 0;
        }

        // One scripting command: Audacity's answer, up to its "BatchCommand finished:" line and
        // the blank line after it, or what had come when Audacity ended or `seconds` passed.
        std::string command (const std::string& line, double seconds = 60.0)
        {
            const auto sent = line + "\n";
            if (write (toAudacity, sent.data(), sent.size()) != (ssize_t) sent.size())
                return {};

            std::string answer;
            waitFor (seconds, [&]
            {
                pollfd waiting { fromAudacity, POLLIN, 0 };
                char bytes[4096];
                if (poll (&waiting, 1, 50) > 0)
                    if (const auto got = read (fromAudacity, bytes, sizeof (bytes)); got > 0)
                        answer.append (bytes, (size_t) got);

                const auto end = answer.find ("BatchCommand finished: ");
                return (end != std::string::npos && answer.find ("\n\n", end) != std::string::npos) || ! process->isRunning();
            });
            return answer;
        }

        // Ends it as a desktop does (SIGTERM); it is killed if it is still running 10 s later.
        void quit()
        {
            for (auto* end : { &toAudacity, &fromAudacity })
                if (*end >= 0)
                    close (std::exchange (*end, -1));

            if (process)
            {
                EXPECT_GE (process->terminate (10.0), 0) << "Audacity had to be killed";
            }

            process.reset();
        }

        juce::File config (const char* name) const { return home.getChildFile (".config/audacity").getChildFile (name); }
        juce::File log() const { return home.getChildFile ("audacity.log"); }

        RenderTool::Folder folder;

    private:
        static std::string pipe (const char* direction)
        {
            return "/tmp/audacity_script_pipe." + std::string (direction) + "." + std::to_string (getuid());
        }

        // Writes the preferences and starts Audacity: whether its main window showed.
        bool launch()
        {
            quit();
            writePreferences();

            // Started in its home, which has no lv2 folder: Audacity adds a relative "lv2" to
            // LV2_PATH, and lilv crashes on a bundle found through it.
            process.emplace (std::vector<std::string> { "audacity" },
                             std::vector<std::string> { "PATH=/usr/bin:/bin", "DISPLAY=" + display.name(), "HOME=" + home.getFullPathName().toStdString(),
                                                        "LANG=C.UTF-8", "TZ=UTC", "LV2_PATH=" BRIMSTACK_LV2_FOLDER },
                             home, log(), log());

            // Scripting is answered once the main window is up: a command sent sooner never is.
            Spawned search ({ "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Audacity$" },
                            { "PATH=/usr/bin:/bin", "DISPLAY=" + display.name() });
            return search.wait (60.0) == 0;
        }

        // Audacity's own preferences, written afresh before each start (so no start finds a
        // project to recover from the last one's end).
        void writePreferences() const
        {
            struct stat module {};
            stat (scriptModule, &module);
            std::tm modified {};
            gmtime_r (&module.st_mtime, &modified);
            char stamp[32];
            std::strftime (stamp, sizeof (stamp), "%Y-%m-%dT%H:%M:%S", &modified);

            const auto temp = home.getChildFile ("temp");
            temp.deleteRecursively();
            config ("audacity.cfg").getParentDirectory().createDirectory();

            // The version as 3.2.4 writes it: without one, Audacity resets the GUI group as an
            // older version's. Scripting is enabled as the Modules preferences enable it (status 1,
            // for that file at that time), and WAV is exported as 32-bit float (libsndfile's
            // SF_FORMAT_WAV 0x10000 with SF_FORMAT_FLOAT, 6), as the export dialog stores it.
            EXPECT_TRUE (config ("audacity.cfg").replaceWithText (
                "PrefsVersion=1.1.1r1\n"
                "[Version]\nMajor=3\nMinor=2\nMicro=4\n"
                "[GUI]\nShowSplashScreen=0\n"
                "[Directories]\nTempDir=" + temp.getFullPathName() + "\n"
                "[Module]\nmod-script-pipe=1\n"
                "[ModulePath]\nmod-script-pipe=" + juce::String (scriptModule) + "\n"
                "[ModuleDateTime]\nmod-script-pipe=" + juce::String (stamp) + "\n"
                "[FileFormats/ExportFormat_SF1_Type]\nWAV_10000=6\n"));
        }

        juce::File home = folder ("home");
        PrivateDisplay display;
        std::optional<Spawned> process;
        int toAudacity = -1, fromAudacity = -1;
    };

    class AudacityTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite() { audacity = std::make_unique<Audacity>(); }
        static void TearDownTestSuite() { audacity.reset(); }

        static inline std::unique_ptr<Audacity> audacity;
    };

    bool finished (const std::string& answer) { return answer.find ("BatchCommand finished: OK") != std::string::npos; }

    // The lines of the group in one of Audacity's config files that holds `line`, its header first.
    juce::StringArray groupWith (const juce::File& file, const juce::String& line)
    {
        juce::StringArray group;
        for (const auto& l : juce::StringArray::fromLines (file.loadFileAsString()))
        {
            if (l.startsWith ("["))
            {
                if (group.contains (line))
                    return group;
                group.clear();
            }
            group.add (l);
        }
        return group.contains (line) ? group : juce::StringArray();
    }

    // The knobs as the settings Brimstack's dialog was last applied with: Audacity keeps them
    // under the control ports' names, spaces as underscores.
    void setLastUsed (const Audacity& audacity, Knobs knobs)
    {
        const auto file = audacity.config ("pluginsettings.cfg");
        auto lines = juce::StringArray::fromLines (file.loadFileAsString());
        const auto at = lines.indexOf (settingsGroup ("CurrentSettings")) + 1;
        ASSERT_TRUE (at > 0 && lines[at].startsWith ("Parameters=")) << "Audacity stored no settings for Brimstack";

        auto line = lines[at].toStdString();
        line = std::regex_replace (line, std::regex (R"re(Input_Gain="[^"]*")re"), "Input_Gain=\"" + juce::String (knobs.inputDb).toStdString() + "\"");
        line = std::regex_replace (line, std::regex (R"re(Output_Gain="[^"]*")re"), "Output_Gain=\"" + juce::String (knobs.outputDb).toStdString() + "\"");
        lines.set (at, line);
        ASSERT_TRUE (file.replaceWithText (lines.joinIntoString ("\n") + "\n"));
    }

    // Silence around the noise, a tenth of a second each side: longer than the lags sought.
    constexpr int pad = (int) rate / 10;
    constexpr int widestLag = 256;
}

TEST_F (AudacityTest, RegistersBrimstackAndOffersItsInputAndOutputGain)
{
    const auto registered = groupWith (audacity->config ("pluginregistry.cfg"), "Path=" + juce::String (uri));
    EXPECT_TRUE (registered.contains ("Enabled=1") && registered.contains ("Valid=1"))
        << "Brimstack is not registered and enabled; the registry has: " << registered.joinIntoString ("\n");

    // Listing the commands loads each effect, which stores its factory settings: one for each
    // control its dialog offers.
    ASSERT_TRUE (audacity->start()) << "Audacity did not answer on its script pipe; it said: " << audacity->log().loadFileAsString();
    const auto commands = audacity->command ("GetInfo: Type=Commands Format=JSON");
    EXPECT_TRUE (finished (commands)) << commands;
    EXPECT_NE (commands.find ("\"id\":\"Brimstack\""), std::string::npos) << "Audacity offers no Brimstack command";
    audacity->quit();

    const auto stored = groupWith (audacity->config ("pluginsettings.cfg"), settingsGroup ("FactoryDefaults"));
    const auto settings = settingsOn (stored[1]);
    std::cout << "[ Audacity ] Brimstack's settings:";
    for (const auto& [name, value] : settings)
        std::cout << " " << name << "=" << value;
    std::cout << std::endl;

    for (const auto* knob : { "Input_Gain", "Output_Gain" })
        EXPECT_EQ (settings.count (knob) == 1 ? settings.at (knob) : "missing", "0") << knob << " among " << stored.joinIntoString ("\n");
}

TEST_F (AudacityTest, AppliesTheLastUsedKnobsAsTheRendererDoes)
{
    const auto noise = Signals::pink (2, 2 * (int) rate, 0.6f, 29);
    juce::AudioBuffer<float> audio (2, noise.getNumSamples() + 2 * pad);
    audio.clear();
    for (int c = 0; c < 2; ++c)
        audio.copyFrom (c, pad, noise, c, 0, noise.getNumSamples());
    const auto clip = audacity->folder ("clip.wav");
    RenderTool::writeAudio (clip, audio, rate, 32);

    // A session that lists the effects, so that Audacity has stored Brimstack's settings.
    ASSERT_TRUE (audacity->start()) << "Audacity did not answer on its script pipe; it said: " << audacity->log().loadFileAsString();
    EXPECT_TRUE (finished (audacity->command ("GetInfo: Type=Commands")));
    audacity->quit();

    for (const auto knobs : { Knobs { 6.0f, -1.0f }, Knobs { 12.0f, -3.0f } })
    {
        const auto at = knobs.name();
        const auto ceiling = juce::Decibels::decibelsToGain (knobs.outputDb);
        ASSERT_GT (audio.getMagnitude (0, audio.getNumSamples()) * juce::Decibels::decibelsToGain (knobs.inputDb), ceiling) << at << ": the noise needs no limiting";

        auto rendered = RenderTool::renderedThrough (BRIMSTACK_LV2_BUNDLE, clip, knobs);

        ASSERT_NO_FATAL_FAILURE (setLastUsed (*audacity, knobs));
        ASSERT_TRUE (audacity->start()) << at << ": Audacity did not answer on its script pipe; it said: " << audacity->log().loadFileAsString();
        const auto takeFile = audacity->folder ("take.wav");
        takeFile.deleteFile();

        for (const auto& line : { "Import2: Filename=" + clip.getFullPathName().toStdString(), std::string ("SelectAll:"), std::string ("Brimstack:"),
                                  "Export2: Filename=" + takeFile.getFullPathName().toStdString() + " NumChannels=2" })
        {
            const auto answer = audacity->command (line);
            ASSERT_TRUE (finished (answer)) << at << ": " << line << " -> " << answer;
        }
        audacity->quit();

        // Audacity's take is as long as the clip, the look-ahead's delay pushing the last frames
        // out; they are silence, so the render is held against it without its last widestLag.
        const auto take = RenderTool::readAudio (takeFile);
        ASSERT_EQ (take.getNumSamples(), audio.getNumSamples()) << at << ": the take's length";
        const juce::AudioBuffer<float> held (rendered.getArrayOfWritePointers(), 2, rendered.getNumSamples() - widestLag);

        const auto d = Takes::compare (take, held, pad, widestLag, rate);
        std::cout << "[ Audacity ] " << at << ": " << Takes::describe (d) << std::endl;
        EXPECT_EQ (d.largest, 0.0f) << at << ": first differs at channel " << d.channel << ", sample " << d.sample << " of the render";
        EXPECT_LE (take.getMagnitude (0, take.getNumSamples()), ceiling) << at << ": the take goes over the ceiling";
    }
}
