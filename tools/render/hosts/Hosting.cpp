/*
 * Turns what the user named (a bundle path, an LV2 URI, a .clap file, or nothing for the default)
 * into a plug-in instance, or throws Failure with the reason. VST3 and LV2 go through describe,
 * which finds the plug-in, and then through the JUCE format it belongs to; .clap files branch off
 * before that to ClapInstance. setChannels and setBrimstackGains adjust an instance already
 * loaded, while identity loads nothing and only describes the files behind a name.
 */
#include "hosts/Hosting.h"

#include "hosts/ClapInstance.h"
#include "Failure.h"
#include "hosts/Lv2HostWithoutUserBundles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace
{
    // Being noreturn lets a function such as defaultBundle end in a refusal without a return
    // value.
    [[noreturn]] void refuse (const juce::String& message)
    {
        throw Failure { Failure::plugin, message };
    }

    // The build tree's plug-in for the build tree's tool; an installed tool takes the user's
    // copy, then the one installed for every user by hand, then the distribution's, as the
    // shell's search path orders them.
    juce::File defaultBundle()
    {
        const juce::File builtTool (BRIMSTACK_BUILT_RENDER), built (BRIMSTACK_BUILT_VST3);

        // Both must hold: a tool copied elsewhere, or a tree whose plug-in isn't built, falls
        // through to the installed copies.
        if (juce::File::getSpecialLocation (juce::File::currentExecutableFile) == builtTool && built.isDirectory())
            return built;

        const juce::StringArray folders { juce::File ("~/.vst3").getFullPathName(), "/usr/local/lib/vst3", "/usr/lib/vst3" };

        for (const auto& folder : folders)
            if (const auto bundle = juce::File (folder).getChildFile ("Brimstack.vst3"); bundle.isDirectory())
                return bundle;

        refuse ("no Brimstack.vst3 in " + folders.joinIntoString (", ") + ": install the plug-in or name one with --plugin");
    }

    // A loaded plug-in as the renderer names it, by name and format, and whether it is Brimstack.
    Hosting::Plugin hosted (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::PluginDescription& description)
    {
        // Name and maker must both match, so another maker's plug-in of the same name isn't taken
        // for it.
        return { std::move (instance), description.name + " (" + description.pluginFormatName + ")",
                 description.name == "Brimstack" && description.manufacturerName == "Quorvane" };
    }

    // "urn:example:amp" is a URI. "/tmp/a:b.lv2" is a path because of its leading slash, and so is
    // "My Amp:2.lv2", whose part before the colon has capitals and a space.
    bool isUri (const juce::String& text)
    {
        return text.containsChar (':') && ! text.startsWithChar ('/')
               && text.upToFirstOccurrenceOf (":", false, false).containsOnly ("abcdefghijklmnopqrstuvwxyz+-.");
    }

    // JUCE's LV2 host looks a bundle path up as a URI first, which lilv reports on stderr.
    class ScopedSilentStderr
    {
    public:
        // Redirects stderr for the whole process, so what other threads write there meanwhile is
        // lost too.
        explicit ScopedSilentStderr (bool silence)
            : saved (silence ? dup (STDERR_FILENO) : -1)
        {
            if (saved < 0)
                return;

            // Text buffered before the switch still belongs on the real stderr.
            std::fflush (stderr);
            const auto null = open ("/dev/null", O_WRONLY);
            dup2 (null, STDERR_FILENO);
            // Descriptor 2 now has its own copy, so this one isn't needed.
            close (null);
        }

        ~ScopedSilentStderr()
        {
            if (saved < 0)
                return;

            // Flushed while still redirected, or the buffered complaints would appear once stderr
            // is back.
            std::fflush (stderr);
            dup2 (saved, STDERR_FILENO);
            close (saved);
        }

    private:
        // The real stderr while silenced; -1 when there is nothing to restore, either because
        // silence wasn't asked for or because dup failed.
        int saved;

        JUCE_DECLARE_NON_COPYABLE (ScopedSilentStderr)
    };
}

juce::PluginDescription Hosting::describe (const juce::String& bundleOrUri)
{
    const auto asked = bundleOrUri.isEmpty() ? defaultBundle().getFullPathName() : bundleOrUri;
    const auto uri = isUri (asked);
    // A relative path counts from the working directory; an absolute one is taken as it is.
    const auto file = uri ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (asked);
    juce::OwnedArray<juce::PluginDescription> found;

    // Bundles are folders, so a plain file is refused here; load sends .clap files elsewhere
    // before calling this.
    if (! uri && ! file.isDirectory())
        refuse ("cannot load plug-in " + asked + ": no such bundle");

    if (! uri && file.hasFileExtension ("vst3"))
    {
        vst3.findAllTypesForFile (found, file.getFullPathName());
    }
    else if (uri || file.hasFileExtension ("lv2"))
    {
        // Made on the first LV2 request and then kept for the later ones.
        if (lv2 == nullptr)
            lv2 = uri ? std::make_unique<juce::LV2PluginFormat>() : startLv2HostWithoutUserBundles();

        // Lasts to the end of this branch. With a real URI stderr stays open, so lilv's messages
        // get through.
        const ScopedSilentStderr lilvWouldComplainThatAPathIsNoUri (! uri);
        lv2->findAllTypesForFile (found, uri ? asked : file.getFullPathName());
    }
    else
    {
        refuse ("cannot load plug-in " + asked + ": not a .vst3 or .lv2 bundle, a .clap file, nor an LV2 URI");
    }

    if (found.isEmpty())
        refuse ("cannot load plug-in " + asked + ": no plug-in found in it");

    // Returned as a copy, since found deletes its entries on the way out. A bundle with several
    // plug-ins gives its first.
    return *found.getFirst();
}

Hosting::Plugin Hosting::load (const juce::String& bundleOrUri, double sampleRate, int blockSize)
{
    // Has to come before describe, which accepts only folders and URIs.
    if (bundleOrUri.endsWithIgnoreCase (".clap"))
        return loadClap (juce::File::getCurrentWorkingDirectory().getChildFile (bundleOrUri), sampleRate, blockSize);

    const auto description = describe (bundleOrUri);
    // lv2 can't be null here: describe either made it for this LV2 plug-in or threw.
    auto& format = description.pluginFormatName == vst3.getName() ? static_cast<juce::AudioPluginFormat&> (vst3) : *lv2;
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);

    if (instance == nullptr)
        refuse ("cannot load plug-in " + description.fileOrIdentifier + ": " + (error.isEmpty() ? "it did not start" : error));

    return hosted (std::move (instance), description);
}

Hosting::Plugin Hosting::loadClap (const juce::File& file, double sampleRate, int blockSize)
{
    if (! file.existsAsFile())
        refuse ("cannot load plug-in " + file.getFullPathName() + ": no such file");

    juce::String error;
    auto instance = ClapInstance::load (file, error);

    if (instance == nullptr)
        refuse ("cannot load plug-in " + file.getFullPathName() + ": " + error);

    // Only records the rate and block size; the plug-in is activated later, in prepareToPlay.
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    // Read before the instance is moved away in the next line.
    const auto description = instance->getPluginDescription();
    return hosted (std::move (instance), description);
}

bool Hosting::setChannels (juce::AudioPluginInstance& plugin, int channels)
{
    // Reads the live bus counts at each call, so it serves both before and after the change.
    const auto matches = [&] { return plugin.getMainBusNumInputChannels() == channels && plugin.getMainBusNumOutputChannels() == channels; };

    // Some LV2 plug-ins name their channels differently and accept no other layout, so one
    // that already has the channels is kept as it is.
    if (matches())
        return true;

    const auto set = channels == 1 ? juce::AudioChannelSet::mono()
                   : channels == 2 ? juce::AudioChannelSet::stereo()
                                   : juce::AudioChannelSet::discreteChannels (channels);
    auto layout = plugin.getBusesLayout();

    // A plug-in with no input or no output bus, such as an instrument, can't be given the
    // channels.
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    // Only the main buses change; a side chain keeps its layout.
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    // The counts are checked again, so true means the plug-in really has these channels.
    return plugin.setBusesLayout (layout) && matches();
}

void Hosting::setBrimstackGains (juce::AudioPluginInstance& plugin, float inputDb, float outputDb)
{
    // By name: the VST3 lists the gains first, but JUCE's LV2 host puts the bypass ahead of them.
    for (auto* parameter : plugin.getParameters())
    {
        const auto name = parameter->getName (64);

        // Parameters run from 0 to 1. Input spans 0 to 24 dB, so 12 dB is 0.5; output spans -24 to
        // 0 dB, so -6 dB is 18 / 24 = 0.75.
        if (name == "Input Gain")
            parameter->setValueNotifyingHost (inputDb / 24.0f);
        else if (name == "Output Gain")
            parameter->setValueNotifyingHost ((outputDb + 24.0f) / 24.0f);
    }
}

juce::String Hosting::identity (const juce::String& bundleOrUri)
{
    // Stays empty for a URI, or when no default bundle is installed; the refusal is swallowed
    // because this only makes a text and the name alone will do.
    juce::File file;
    try
    {
        file = bundleOrUri.isEmpty() ? defaultBundle() : isUri (bundleOrUri) ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (bundleOrUri);
    }
    catch (const Failure&)
    {
    }

    if (file == juce::File())
        return bundleOrUri.isEmpty() ? juce::String ("Brimstack") : bundleOrUri;

    auto files = file.isDirectory() ? file.findChildFiles (juce::File::findFiles, true) : juce::Array<juce::File> { file };
    // Folder listings come in no fixed order, and the same files must give the same text.
    files.sort();
    juce::String text = file.getFullPathName();
    // Each file adds its path and modification time in milliseconds, so a plug-in rebuilt in the
    // same place gives a different text.
    for (const auto& f : files)
        text << " " << f.getRelativePathFrom (file) << "@" << juce::String (f.getLastModificationTime().toMilliseconds());
    return text;
}
