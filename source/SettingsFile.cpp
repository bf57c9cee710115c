#include "SettingsFile.h"

#include "StateTextGuard.h"

namespace
{
    // A settings file holds a few kilobytes: the device, the window and the knobs' state, a
    // state chunk in base64, which a restore takes up to this size too.
    constexpr juce::int64 maxFileSize = 64 << 20;

    const juce::String rootTag ("PROPERTIES"), valueTag ("VALUE");

    // The document as JUCE's file reader sees it, which skips a UTF-8 byte-order mark, or
    // nothing when its reader could not take the text safely.
    std::unique_ptr<juce::XmlElement> parse (const char* bytes, size_t size)
    {
        if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
        {
            bytes += 3;
            size -= 3;
        }

        if (! StateTextGuard::isSafeToParse (bytes, (int) size))
            return {};

        return juce::parseXMLIfTagMatches (juce::String::fromUTF8 (bytes, (int) size), rootTag);
    }

    // A file cut short holds the settings before the one it was cut in: each begins a VALUE
    // element of the root.
    std::unique_ptr<juce::XmlElement> parseCutShort (const std::string& bytes)
    {
        const auto lastValue = bytes.rfind ("<" + valueTag.toStdString());

        if (lastValue == std::string::npos)
            return {};

        const auto kept = bytes.substr (0, lastValue) + "</" + rootTag.toStdString() + ">";
        return parse (kept.data(), kept.size());
    }

    // Drops the settings whose text JUCE's reader could not take safely: the standalone holder
    // reads the device setting as XML, and PropertiesFile reads every value as XML when it saves
    // the file. Values held as child elements are written out again by JUCE's own writer on
    // loading, which the reader always takes.
    bool dropUnreadableValues (juce::XmlElement& properties)
    {
        juce::Array<juce::XmlElement*> unreadable;

        for (auto* value : properties.getChildWithTagNameIterator (valueTag))
        {
            const auto text = value->getStringAttribute ("val");

            if (text.isNotEmpty() && ! StateTextGuard::isSafeToParse (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()))
                unreadable.add (value);
        }

        for (auto* value : unreadable)
            properties.removeChildElement (value, true);

        return ! unreadable.isEmpty();
    }
}

juce::String SettingsFile::keepReadable (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    // What cannot be read here, JUCE cannot read either.
    juce::MemoryBlock data;

    if (file.getSize() <= maxFileSize && ! file.loadFileAsData (data))
        return {};

    const std::string bytes (data.begin(), data.end());
    auto settings = parse (bytes.data(), bytes.size());
    const auto whole = settings != nullptr;

    if (! whole)
        settings = parseCutShort (bytes);

    const auto dropped = settings != nullptr && dropUnreadableValues (*settings);

    if (whole && ! dropped)
        return {};

    const auto damaged = file.getSiblingFile (file.getFileName() + ".damaged");

    if (! file.moveFileTo (damaged))
        return {};

    if (settings != nullptr)
        settings->writeTo (file);

    return file.getFullPathName() + (settings != nullptr ? " was damaged: the settings that could be read are kept"
                                                         : " could not be read: starting with the default settings")
           + "; the damaged file is " + damaged.getFullPathName();
}
