#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

// lilv reads ~/.lv2 when JUCE's LV2 host starts and keeps the first plug-in it finds for a URI,
// so an installed copy would stand in for a bundle asked for by path. With HOME pointing at an
// empty folder while the host starts, only the bundle asked for carries that URI.
inline std::unique_ptr<juce::LV2PluginFormat> startLv2HostWithoutUserBundles()
{
    const juce::TemporaryFile emptyHome;
    emptyHome.getFile().createDirectory();
    const juce::String home (std::getenv ("HOME"));

    setenv ("HOME", emptyHome.getFile().getFullPathName().toRawUTF8(), 1);
    auto format = std::make_unique<juce::LV2PluginFormat>();
    setenv ("HOME", home.toRawUTF8(), 1);

    emptyHome.getFile().deleteRecursively();
    return format;
}
