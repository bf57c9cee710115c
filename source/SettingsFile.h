#pragma once

#include <juce_core/juce_core.h>

// The standalone app's settings file (~/.config/Brimstack.settings) is read by JUCE's
// PropertiesFile and standalone holder, which trust it: the file goes to the same XML reader as
// a state chunk, the device settings inside it are read as XML once more, and the knobs' state
// as base64. A damaged or hostile file must neither keep the app from starting nor cost the
// user more of their settings than is damaged.
namespace SettingsFile
{
    // Leaves at `file` only what JUCE can read safely: the file itself when it is sound, else
    // the settings that can be read from it, with the damaged file kept beside it under the
    // name "<name>.damaged". Returns a line for the user when a file was set aside.
    juce::String keepReadable (const juce::File& file);
}
