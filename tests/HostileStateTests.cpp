// State chunks built to make JUCE's XML reader run past the end of the text or never stop, or
// the restore allocate what the chunk asks for or cost more than its size, restored as a host
// restores a damaged preset: in-process, through the built VST3, LV2 and CLAP.
// Reading out of bounds is caught by the sanitizer build, and a parameter must only ever hold its
// old value or the document's. What a restore costs per byte as the chunk grows is measured by
// benchmarks/StateRestoreBenchmark.cpp, where a machine's speed is the measure, not here.
#include "ClapHost.h"
#include "Engine.h"
#include "Lv2Host.h"
#include "PluginHost.h"
#include "StateShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace
{
    using StateShapes::withHeader;

    // Every construct the reader knows: the declaration (its one accepted processing
    // instruction), a comment, CDATA, the five named references, decimal and hexadecimal ones in
    // text and in attribute values, nested elements, single quotes, and our two parameters.
    const std::string richDocument =
        R"(<?xml version="1.0" encoding="UTF-8"?> <!-- by hand --><PARAMETERS note="&amp;&quot;&lt;&gt;&apos;&#233;&#xE9;">)"
        R"(<PARAM id="inputGain" value="6.5"/><![CDATA[ <raw> ]]><NOTE kind='x'>a &amp; b&#10;&#x41;<DEEP/></NOTE>)"
        R"(<PARAM id="outputGain" value="-3.25"/></PARAMETERS>)";

    // The same with a processing instruction inside an element, followed by text.
    const std::string documentWithInstruction =
        R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="inputGain" value="6.5"/><?pi data?>text)"
        R"(<PARAM id="outputGain" value="-3.25"/></PARAMETERS>)";

    constexpr float richInput = 6.5f, richOutput = -3.25f;
    constexpr float oldInput = 5.0f, oldOutput = -5.0f;

    // A plug-in a chunk is restored into, with both parameters away from their defaults.
    struct Target
    {
        const char* name;
        size_t largeDocumentBytes;
        std::function<void (const std::string&)> restore;
        std::function<std::pair<float, float>()> decibels;
    };

    juce::AudioProcessorParameter& gain (juce::AudioPluginInstance& plugin, const char* name)
    {
        if (auto* parameter = named (plugin, name))
            return *parameter;

        throw std::runtime_error (plugin.getName().toStdString() + " has no parameter " + name);
    }

    std::pair<float, float> decibelsOf (juce::AudioPluginInstance& plugin)
    {
        const auto db = [&plugin] (const char* name) { auto& p = gain (plugin, name); return p.getText (p.getValue(), 16).getFloatValue(); };
        return { db ("Input Gain"), db ("Output Gain") };
    }

    void setDecibels (juce::AudioPluginInstance& plugin, float input, float output)
    {
        gain (plugin, "Input Gain").setValueNotifyingHost (input / 24.0f);
        gain (plugin, "Output Gain").setValueNotifyingHost ((output + 24.0f) / 24.0f);
    }

    // The host's own state with the component's chunk swapped for ours, as a damaged session
    // file would hold it.
    void restoreThroughVst3 (juce::AudioPluginInstance& plugin, const std::string& chunk)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        auto* component = xml->getChildByName ("IComponent");
        ASSERT_NE (component, nullptr);
        component->deleteAllTextElements();
        component->addTextElement (juce::MemoryBlock (chunk.data(), chunk.size()).toBase64Encoding());

        juce::MemoryBlock hostile;
        juce::AudioProcessor::copyXmlToBinary (*xml, hostile);
        plugin.setStateInformation (hostile.getData(), (int) hostile.getSize());
    }

    // The LV2 state keeps the chunk as one string property, in JUCE's base64 form, between the
    // quotes this finds in the state's Turtle.
    std::pair<int, int> lv2StateStringIn (const juce::String& turtle)
    {
        const auto property = turtle.indexOf ("StateString>");
        const auto open = turtle.indexOfChar (property, '"');
        const auto close = turtle.indexOfChar (open + 1, '"');

        if (property < 0 || open <= property || close <= open)
            throw std::runtime_error ("no state string in the LV2 state: " + turtle.toStdString());

        return { open + 1, close };
    }

    // A damaged preset holds this text there.
    void restoreLv2StateString (juce::AudioPluginInstance& plugin, const juce::String& text)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        const auto turtle = state.toString();
        const auto [from, to] = lv2StateStringIn (turtle);

        const auto hostile = turtle.substring (0, from) + text + turtle.substring (to);
        plugin.setStateInformation (hostile.toRawUTF8(), (int) hostile.getNumBytesAsUTF8());
        runOneBlock (plugin, 64);
    }

    // The knobs the LV2 plug-in itself holds, from the chunk it saves. The host's parameters
    // show its control ports, which a chunk restored through the state does not move.
    std::pair<float, float> lv2ChunkDecibels (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        const auto turtle = state.toString();
        const auto [from, to] = lv2StateStringIn (turtle);
        juce::MemoryBlock chunk;
        chunk.fromBase64Encoding (turtle.substring (from, to));
        const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());

        if (xml == nullptr)
            throw std::runtime_error ("the LV2 plug-in saved no chunk");

        const auto db = [&] (const char* id) { return (float) xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"); };
        return { db ("inputGain"), db ("outputGain") };
    }

    void restoreThroughLv2 (juce::AudioPluginInstance& plugin, const std::string& chunk)
    {
        restoreLv2StateString (plugin, juce::MemoryBlock (chunk.data(), chunk.size()).toBase64Encoding());
    }

    struct Targets
    {
        Targets()
        {
            engine.setGains (oldInput, oldOutput);

            for (auto* plugin : { vst3.get(), lv2.get() })
            {
                plugin->prepareToPlay (48000.0, 64);
                setDecibels (*plugin, oldInput, oldOutput);
            }

            const auto hosted = [] (juce::AudioPluginInstance& plugin) { return [&plugin] { return decibelsOf (plugin); }; };

            // In-process the large documents are larger: there a restore is cheap enough that
            // 16 MB costs the suite little.
            all = {
                { "in-process", 16 << 20, [this] (const std::string& chunk) { engine.processor.setStateInformation (chunk.data(), (int) chunk.size()); },
                  [this] { return std::pair { value ("inputGain"), value ("outputGain") }; } },
                { "VST3", 4 << 20, [this] (const std::string& chunk) { restoreThroughVst3 (*vst3, chunk); }, hosted (*vst3) },
                { "LV2", 4 << 20, [this] (const std::string& chunk) { restoreThroughLv2 (*lv2, chunk); }, [this] { return lv2ChunkDecibels (*lv2); } },
                { "CLAP", 4 << 20, [this] (const std::string& chunk) { clap.load ({ chunk.begin(), chunk.end() }); },
                  [this] { return std::pair { (float) clap.value (clapInput), (float) clap.value (clapOutput) }; } },
            };
        }

        float value (const char* id) { return engine.processor.parameterState.getRawParameterValue (id)->load(); }

        // Puts every target back to the old values.
        void reset()
        {
            engine.setGains (oldInput, oldOutput);
            setDecibels (*vst3, oldInput, oldOutput);
            setDecibels (*lv2, oldInput, oldOutput);
            runOneBlock (*lv2, 64);
            clap.flush ({ { 0, clapInput, oldInput }, { 0, clapOutput, oldOutput } });
        }

        Engine engine { 48000.0, 64 };
        std::unique_ptr<juce::AudioPluginInstance> vst3 = PluginHost::load (48000.0, 64);
        Lv2Host lv2Host;
        std::unique_ptr<juce::AudioPluginInstance> lv2 = lv2Host.load (48000.0, 64);
        ClapHost clap;
        const clap_id clapInput = clap.loaded() ? clap.info (0).id : CLAP_INVALID_ID;
        const clap_id clapOutput = clap.loaded() ? clap.info (1).id : CLAP_INVALID_ID;
        std::vector<Target> all;
    };

    bool isEither (float value, float a, float b) { return std::abs (value - a) < 0.005f || std::abs (value - b) < 0.005f; }

    bool holds (std::pair<float, float> values, float input, float output)
    {
        return std::abs (values.first - input) < 0.005f && std::abs (values.second - output) < 0.005f;
    }
}

// Every prefix of a document, cut byte by byte, bare, ended by a zero byte, and with the rest of
// the document behind that zero: the text ends at the zero, so all three read alike. Each
// parameter keeps its value or takes the document's (the reader forgives an end tag cut off
// after its "</", so such a prefix loads the parameters it names).
TEST (HostileState, EveryPrefixOfADocumentLeavesEachParameterOldOrNew)
{
    Targets targets;
    ASSERT_TRUE (targets.vst3 != nullptr && targets.lv2 != nullptr && targets.clap.loaded());

    for (const auto* document : { &richDocument, &documentWithInstruction })
    {
        for (size_t length = 0; length <= document->size(); ++length)
        {
            const auto prefix = document->substr (0, length);
            const std::string variants[] { withHeader (prefix, {}), withHeader (prefix),
                                           withHeader (prefix, std::string (1, '\0') + document->substr (length)) };

            for (const auto& target : targets.all)
            {
                for (const auto& chunk : variants)
                {
                    targets.reset();
                    target.restore (chunk);
                    const auto values = target.decibels();
                    EXPECT_TRUE (isEither (values.first, oldInput, richInput) && isEither (values.second, oldOutput, richOutput))
                        << target.name << ": prefix of " << length << " bytes (" << chunk.size() << "-byte chunk) left "
                        << values.first << " / " << values.second << " dB: ..." << prefix.substr (prefix.size() - std::min<size_t> (prefix.size(), 30));
                }
            }

            if (::testing::Test::HasFailure())
                return;
        }
    }

    // The whole rich document does load, everywhere.
    for (const auto& target : targets.all)
    {
        targets.reset();
        target.restore (withHeader (richDocument));
        EXPECT_TRUE (holds (target.decibels(), richInput, richOutput)) << target.name;
    }
}

// Megabytes of one construct repeated, well-formed and within the element limit: each is
// restored or refused, and a good chunk loads afterwards. Before,
// attributes named "base64:..." made the plug-in allocate the byte count they claimed (a negative
// one aborted the host), and references in a value cost the square of their number.
TEST (HostileState, LargeDocumentsOfEveryShapeRestoreOrAreRefused)
{
    Targets targets;
    ASSERT_TRUE (targets.vst3 != nullptr && targets.lv2 != nullptr && targets.clap.loaded());

    for (const auto& shape : StateShapes::all())
    {
        for (const auto& target : targets.all)
        {
            targets.reset();
            target.restore (withHeader (shape.document (target.largeDocumentBytes)));
            const auto values = target.decibels();
            EXPECT_TRUE (isEither (values.first, oldInput, StateShapes::input) && isEither (values.second, oldOutput, StateShapes::output))
                << target.name << ", " << shape.name << ": left " << values.first << " / " << values.second << " dB";

            target.restore (withHeader (richDocument));
            EXPECT_TRUE (holds (target.decibels(), richInput, richOutput)) << target.name << ": a good chunk after " << shape.name;
        }
    }
}

// Each of these once ran the reader past the end of the text or round for ever; each is refused,
// and the plug-in still loads a good chunk afterwards.
TEST (HostileState, ConstructsThatRanTheReaderAwayAreRefused)
{
    const std::string root = "<PARAMETERS><PARAM id=\"inputGain\" value=\"1\"/>";

    struct Case { const char* reason; std::string text; };
    const Case cases[] {
        { "hex reference cut off by the end of the text (found by the fuzzer)", "<Q><P&#X" },
        { "hex reference with digits cut off by the end", root + "&#x4" },
        { "hex reference cut off inside an attribute value", root + "<N a=\"&#x41" },
        { "hex reference running over a zero byte into bytes behind it", root + std::string ("&#x41\0;</PARAMETERS>", 20) },
        { "unknown entity read again as markup that ends at its ';'", root + "&<a>&#x41;</PARAMETERS>" },
        { "unknown entity that is not markup", root + "&nbsp;</PARAMETERS>" },
        { "named reference without its ';'", root + "&amp</PARAMETERS>" },
        { "character number beyond Unicode", root + "&#1114112;</PARAMETERS>" },
        { "hex number of 9 digits", root + "&#x000000041;</PARAMETERS>" },
        { "processing instruction followed by text inside an element", root + "<?x?>text</PARAMETERS>" },
        { "processing instruction followed by a reference", root + " <?x?>&amp;</PARAMETERS>" },
    };

    Targets targets;
    ASSERT_TRUE (targets.vst3 != nullptr && targets.lv2 != nullptr && targets.clap.loaded());

    for (const auto& target : targets.all)
    {
        for (const auto& c : cases)
        {
            targets.reset();
            target.restore (withHeader (c.text));
            EXPECT_TRUE (holds (target.decibels(), oldInput, oldOutput)) << target.name << ": " << c.reason;
        }

        target.restore (withHeader (richDocument));
        EXPECT_TRUE (holds (target.decibels(), richInput, richOutput)) << target.name << ": a good chunk after the bad ones";
    }
}

// Whatever JUCE's writer puts in a chunk must load again: it spells '&', '"', '<', '>' by name
// and every other character outside printable ASCII as a decimal reference.
TEST (HostileState, EveryReferenceTheWriterProducesStillLoads)
{
    Engine source (48000.0, 64, 7.0f, -2.0f);
    const juce::String awkward = juce::String ("&\"<>'\n\r\t\x01 ") + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"));
    source.processor.parameterState.state.appendChild (juce::ValueTree ("NOTE", { { "text", awkward } }), nullptr);

    juce::MemoryBlock chunk;
    source.processor.getStateInformation (chunk);
    const std::string bytes (static_cast<const char*> (chunk.getData()), chunk.getSize());
    ASSERT_NE (bytes.find ("&#128512;"), std::string::npos) << bytes;

    Engine restored (48000.0, 64);
    restored.processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (restored.processor.parameterState.copyState().getChildWithName ("NOTE")["text"].toString(), awkward);
    EXPECT_FLOAT_EQ (restored.processor.parameterState.getRawParameterValue ("inputGain")->load(), 7.0f);

    // And the spellings the reader knows that our writer does not use.
    for (const auto* spelling : { "&AMP;", "&apos;", "&#x41;", "&#X41;", "&#000000000065;", "&#x0010FFFF;" })
    {
        Engine engine (48000.0, 64);
        const auto text = withHeader (std::string (R"(<PARAMETERS><PARAM id="inputGain" value="3"/><NOTE text=")") + spelling + R"("/></PARAMETERS>)");
        engine.processor.setStateInformation (text.data(), (int) text.size());
        EXPECT_FLOAT_EQ (engine.processor.parameterState.getRawParameterValue ("inputGain")->load(), 3.0f) << spelling;
    }
}

// The VST3 wrapper keeps the host's bypass switch in a trailer behind the chunk; a damaged one
// claims more bytes than there are, or holds counts that ValueTree's reader would loop or
// allocate on. The chunk in front still loads, and the bypass switch stays as it was.
TEST (HostileState, DamagedWrapperTrailersLeaveTheChunkToLoad)
{
    const auto trailer = [] (juce::uint64 claimedSize, const std::string& privateData)
    {
        std::string bytes (8, '\0');
        bytes += privateData;
        for (int shift = 0; shift < 64; shift += 8)
            bytes += (char) ((claimedSize >> shift) & 0xff);
        return bytes + "JUCEPrivateData";
    };
    const std::string endlessProperties = std::string ("JUCEPrivateData\0", 16) + "\x04\xff\xff\xff\x7f";
    const std::string hugeChildren = std::string ("JUCEPrivateData\0\0", 17) + "\x04\xff\xff\xff\x7f";

    struct Case { const char* name; std::string trailer; };
    const Case cases[] {
        { "size beyond the data", trailer (1ull << 40, "") },
        { "size beyond every int", trailer (~0ull, "") },
        { "size one byte more than the data", trailer (withHeader (richDocument).size() + 1, "") },
        { "two billion properties", trailer (endlessProperties.size(), endlessProperties) },
        { "two billion children", trailer (hugeChildren.size(), hugeChildren) },
        { "only the identifier", "JUCEPrivateData" },
    };

    for (const auto& c : cases)
    {
        auto plugin = PluginHost::load (48000.0, 64);
        ASSERT_NE (plugin, nullptr);
        setDecibels (*plugin, oldInput, oldOutput);
        restoreThroughVst3 (*plugin, withHeader (richDocument) + c.trailer);

        EXPECT_TRUE (holds (decibelsOf (*plugin), richInput, richOutput)) << c.name;
        EXPECT_EQ (plugin->getParameters()[2]->getValue(), 0.0f) << c.name << ": bypass";
    }
}

// The LV2 wrapper keeps the chunk as JUCE's base64 text, "<byte count>.<characters>", and
// allocates the byte count it is given: a damaged preset's is refused before that.
TEST (HostileState, DamagedLv2StateStringsAreRefused)
{
    Lv2Host host;
    auto plugin = host.load (48000.0, 64);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 64);

    for (const auto* encoded : { "-1.AAAA", "-99999999999.AAAA", "4294967296.AAAA", "2000000000.AAAA", "99.", "AAAA", ".AAAA", "" })
    {
        setDecibels (*plugin, oldInput, oldOutput);
        runOneBlock (*plugin, 64);
        restoreLv2StateString (*plugin, encoded);
        EXPECT_TRUE (holds (lv2ChunkDecibels (*plugin), oldInput, oldOutput)) << "\"" << encoded << "\"";
    }
}

// Every chunk the state fuzzer has kept, restored through the CLAP's state: each knob is left a
// number within its range, and the plug-in limits the next block.
TEST (HostileState, TheFuzzersChunksLeaveTheClapsKnobsInRange)
{
    ClapHost clap;
    ASSERT_TRUE (clap.loaded() && clap.activate (48000.0, 64));
    const clap_param_info_t knobs[] { clap.info (0), clap.info (1) };

    const auto chunks = juce::File (BRIMSTACK_STATE_CORPUS).findChildFiles (juce::File::findFiles, false);
    ASSERT_GT (chunks.size(), 100);

    for (const auto& file : chunks)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        clap.load ({ static_cast<const char*> (bytes.getData()), static_cast<const char*> (bytes.getData()) + bytes.getSize() });

        for (const auto& knob : knobs)
        {
            const auto value = clap.value (knob.id);
            ASSERT_TRUE (std::isfinite (value) && value >= knob.min_value && value <= knob.max_value)
                << file.getFileName() << " left " << knob.name << " at " << value;
        }

        auto noise = Signals::noise (2, 64, 4.0f, 9);
        clap.process (noise.getArrayOfWritePointers(), noise.getArrayOfWritePointers(), 64);
        ASSERT_LE (noise.getMagnitude (0, 64), 1.0f) << file.getFileName();
    }
}
