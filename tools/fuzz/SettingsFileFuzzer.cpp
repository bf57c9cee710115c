// Feeds arbitrary bytes to the standalone app as its settings file: mended as the app mends it
// at start, then read as the app and JUCE's standalone holder read it (the device settings as
// XML, the knobs' state as base64 and then as a state chunk, the window's place as numbers).
#include "KnobsInRange.h"
#include "SettingsFile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto* juceSetUp = new juce::ScopedJuceInitialiser_GUI();
    static auto& processor = *new BrimstackAudioProcessor();
    static const auto file = juce::File::createTempFile (".settings");
    juce::ignoreUnused (juceSetUp);

    file.replaceWithData (data, size);
    SettingsFile::keepReadable (file);

    {
        juce::PropertiesFile settings (file, {});
        juce::ignoreUnused (settings.getXmlValue ("audioSetup"), settings.getBoolValue ("shouldMuteInput"),
                            settings.getIntValue ("windowX"), settings.getIntValue ("windowY"));

        juce::MemoryBlock state;
        if (state.fromBase64Encoding (settings.getValue ("filterState")) && state.getSize() > 0)
            processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    abortUnlessKnobsInRange (processor);
    file.getSiblingFile (file.getFileName() + ".damaged").deleteFile();
    return 0;
}
