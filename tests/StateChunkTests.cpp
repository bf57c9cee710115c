// Saving and restoring the state chunk: its exact bytes, every rule for accepting or ignoring a
// chunk, hostile chunks, and the round trip through JUCE's VST3 host with the wrapper's trailer.
#include "Engine.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
    // The space after the declaration belongs to the format: the document is one line, and the
    // saved bytes are compared with this text exactly.
    const std::string header = R"(<?xml version="1.0" encoding="UTF-8"?> )";
    const std::string freshDocument = header + R"(<PARAMETERS><PARAM id="inputGain" value="0.0"/><PARAM id="outputGain" value="0.0"/></PARAMETERS>)";

    // Builds a chunk as four bytes of magic, a 32-bit length with the low byte first, the text and
    // a closing zero byte. The length counts the text alone: 135 characters give 87 00 00 00 in
    // hex and a chunk of 144 bytes. Passing lengthField or magic makes a header that does not
    // match the text.
    std::string withHeader (const std::string& text, std::optional<int> lengthField = std::nullopt, const char* magic = "VC2!")
    {
        const auto length = lengthField.value_or ((int) text.size());
        std::string bytes (magic, 4);
        // Masking each shifted byte also works for negative lengths: -5 becomes FB FF FF FF.
        for (int shift = 0; shift < 32; shift += 8)
            bytes += (char) ((length >> shift) & 0xff);
        return bytes + text + '\0';
    }

    std::string chunkOf (const std::string& params) { return withHeader (header + "<PARAMETERS>" + params + "</PARAMETERS>"); }

    // Nothing is escaped here, so id and value must already be valid inside an XML attribute.
    std::string param (const std::string& id, const std::string& value)
    {
        return R"(<PARAM id=")" + id + R"(" value=")" + value + R"("/>)";
    }

    std::string save (BrimstackAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        // The size is passed along because the chunk contains zero bytes, at which a plain C
        // string would end.
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    void load (BrimstackAudioProcessor& p, const std::string& bytes) { p.setStateInformation (bytes.data(), (int) bytes.size()); }

    // The value in dB, not the 0 to 1 value a host sees. The id must be one of the processor's
    // parameters, since the pointer is used unchecked.
    float valueOf (BrimstackAudioProcessor& p, const char* id) { return p.parameterState.getRawParameterValue (id)->load(); }

    // copyState first writes the current parameter values into the tree, so the text shows changed
    // values as well as added, lost or altered children.
    std::string treeOf (BrimstackAudioProcessor& p) { return p.parameterState.copyState().toXmlString().toStdString(); }

    // A processor whose parameters sit away from their defaults, so that any change shows.
    struct Fixture
    {
        Fixture()
        {
            // Both defaults are 0, so 5 and -5 tell a parameter that was reset from one that was
            // left alone. The snapshot must come after this call, or it would hold the defaults.
            engine.setGains (5.0f, -5.0f);
            treeBefore = treeOf (engine.processor);
        }

        Engine engine { 48000.0, 64 };
        std::string treeBefore;
    };

    // The ASSERT macros return from this function only, not from the test that calls it, so a
    // caller that wants to stop has to ask HasFatalFailure.
    void expectInRange (BrimstackAudioProcessor& p, const std::string& context)
    {
        const auto in = valueOf (p, "inputGain"), out = valueOf (p, "outputGain");
        ASSERT_TRUE (std::isfinite (in) && in >= 0.0f && in <= 24.0f) << "inputGain " << in << " after " << context;
        ASSERT_TRUE (std::isfinite (out) && out >= -24.0f && out <= 0.0f) << "outputGain " << out << " after " << context;
    }
}

TEST (StateChunk, FreshInstanceSavesTheDocumentedBytes)
{
    BrimstackAudioProcessor processor;
    const auto chunk = save (processor);

    // 39 characters of declaration and 96 of elements make 135; the 8-byte header and the closing
    // zero bring it to 144. It is fatal because the checks below need a chunk that is not empty.
    ASSERT_EQ (chunk.size(), 144u);
    EXPECT_EQ (chunk, withHeader (freshDocument));
    EXPECT_EQ (chunk.substr (0, 4), "VC2!");
    EXPECT_EQ (chunk.back(), '\0');
    EXPECT_EQ (chunk.find ('\n'), std::string::npos);
}

// Loads a saved chunk into a new processor and saves again. The second chunk must equal the first,
// so repeated saving cannot make the values drift.
TEST (StateChunk, RoundTripRestoresValuesExactly)
{
    Engine source (44100.0, 64, 7.5f, -3.2f);
    const auto chunk = save (source.processor);

    BrimstackAudioProcessor fresh;
    load (fresh, chunk);

    // Compared exactly with the source, while the literals below get a few units of rounding: -3.2
    // has no exact float, and the parameter may hold a neighbour of it.
    EXPECT_EQ (valueOf (fresh, "inputGain"), valueOf (source.processor, "inputGain"));
    EXPECT_EQ (valueOf (fresh, "outputGain"), valueOf (source.processor, "outputGain"));
    EXPECT_FLOAT_EQ (valueOf (fresh, "inputGain"), 7.5f);
    EXPECT_FLOAT_EQ (valueOf (fresh, "outputGain"), -3.2f);
    EXPECT_EQ (save (fresh), chunk);
}

TEST (StateChunk, IgnoresEveryUnacceptableChunk)
{
    // A valid chunk from which some of the bad ones are cut. Its values, 1 and -1, differ from the
    // fixture's, so a chunk that was wrongly accepted would show.
    const auto good = chunkOf (param ("inputGain", "1") + param ("outputGain", "-1"));

    struct Case { const char* name; std::string bytes; };
    // Where a row uses substr (8, size - 9), it takes the text back out of the good chunk by
    // dropping the 8 header bytes and the closing zero. That leaves the length field as the only
    // thing wrong.
    const Case cases[] {
        { "no data", "" },
        { "8 bytes starting with the magic", good.substr (0, 8) },
        { "wrong magic", withHeader (header + "<PARAMETERS/>", std::nullopt, "VC3!") },
        { "bare XML without a header", header + "<PARAMETERS>" + param ("inputGain", "1") + "</PARAMETERS>" },
        { "length field 0", withHeader (good.substr (8, good.size() - 9), 0) },
        { "negative length field", withHeader (good.substr (8, good.size() - 9), -5) },
        { "empty text", withHeader ("", 10) },
        { "text that is not XML", withHeader ("this is not xml") },
        { "unclosed root", withHeader (header + "<PARAMETERS>" + param ("inputGain", "1")) },
        { "another root tag", withHeader (header + "<STATE>" + param ("inputGain", "1") + "</STATE>") },
    };

    for (const auto& c : cases)
    {
        Fixture f;
        load (f.engine.processor, c.bytes);
        EXPECT_EQ (valueOf (f.engine.processor, "inputGain"), 5.0f) << c.name;
        EXPECT_EQ (valueOf (f.engine.processor, "outputGain"), -5.0f) << c.name;
        // Equal values are not enough: a rejected chunk must not leave a stray child in the tree
        // either.
        EXPECT_EQ (treeOf (f.engine.processor), f.treeBefore) << c.name;
    }

    Fixture f;
    // Kept apart from the table because load always passes a string's pointer, even for no data.
    f.engine.processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (treeOf (f.engine.processor), f.treeBefore) << "null data";
}

TEST (StateChunk, AcceptsChunksAndReadsTheirValues)
{
    const auto both = param ("inputGain", "1.5") + param ("outputGain", "-2.5");

    struct Case { const char* name; std::string bytes; float input, output; };
    // The rows separate cases that look alike. A child without a value resets its parameter to the
    // default 0, while a missing child leaves the fixture's -5 in place. Values out of range are
    // clamped rather than refused, so 30 becomes 24 and an output gain of 5 becomes 0. With inputs
    // 2, 1.5 and 4 in that order, 4 stays.
    const Case cases[] {
        { "lower-case root", withHeader (header + "<parameters>" + both + "</parameters>"), 1.5f, -2.5f },
        { "length field larger than the data", withHeader (header + "<PARAMETERS>" + both + "</PARAMETERS>", 100000), 1.5f, -2.5f },
        { "no declaration", withHeader ("<PARAMETERS>" + both + "</PARAMETERS>"), 1.5f, -2.5f },
        { "30 dB clamps to 24", chunkOf (param ("inputGain", "30") + param ("outputGain", "-40")), 24.0f, -24.0f },
        { "3.147 snaps to 3.15", chunkOf (param ("inputGain", "3.147") + param ("outputGain", "5")), 3.15f, 0.0f },
        { "exponents and padding", chunkOf (param ("inputGain", " 25e-1 ") + param ("outputGain", "-1E+0001")), 2.5f, -10.0f },
        { "a child without value takes the default", chunkOf (R"(<PARAM id="inputGain"/>)" + param ("outputGain", "-1")), 0.0f, -1.0f },
        { "the last of duplicate children wins", chunkOf (param ("inputGain", "2") + both + param ("inputGain", "4")), 4.0f, -2.5f },
        { "missing outputGain keeps its value", chunkOf (param ("inputGain", "6")), 6.0f, -5.0f },
    };

    for (const auto& c : cases)
    {
        Fixture f;
        load (f.engine.processor, c.bytes);
        EXPECT_FLOAT_EQ (valueOf (f.engine.processor, "inputGain"), c.input) << c.name;
        EXPECT_FLOAT_EQ (valueOf (f.engine.processor, "outputGain"), c.output) << c.name;
    }
}

// State this processor does not know must survive a load and a save, with its order and its extra
// attributes, so that opening and saving a session loses nothing.
TEST (StateChunk, KeepsUnknownChildrenAndAppendsMissingParameters)
{
    Fixture f;
    // Attributes whose names JUCE's own tree reader takes for binary data stay text, whatever
    // byte count they claim.
    const std::string note = R"(<NOTE text="a &amp; b" base64:blob="5.ABCDEFGH" base64:bad="-1.A"/>)";
    load (f.engine.processor, chunkOf (R"(<PARAM id="inputGain" value="6.0" colour="red"/><PARAM id="mix" value="0.5"/>)" + note));
    f.engine.processor.parameterState.copyState(); // flush, as the parameter state's timer would

    const auto saved = save (f.engine.processor);
    // Leaves out the 8 header bytes and the closing zero, so that a failure shows readable XML.
    const auto document = saved.substr (8, saved.size() - 9);
    // The loaded chunk had no outputGain, so its child is added after the existing ones, with the
    // -5 the parameter already had.
    EXPECT_EQ (document, header + R"(<PARAMETERS><PARAM id="inputGain" value="6.0" colour="red"/><PARAM id="mix" value="0.5"/>)"
                                  + note + R"(<PARAM id="outputGain" value="-5.0"/></PARAMETERS>)");
    EXPECT_TRUE (f.engine.processor.parameterState.state.getChildWithName ("NOTE")["base64:blob"].isString());
}

// A value that is not a finite number must not reach a parameter: the parameter keeps its value.
TEST (StateChunk, NonNumericValuesKeepTheCurrentValue)
{
    // The last ones overflowed JUCE's number reader, which adds up exponent digits in an int
    // (fuzzer find; undefined behaviour, caught by the sanitizer build).
    for (const char* value : { "nan", "NaN", "inf", "-inf", "1e999", "-1e999", "abc", "", "0x10", "base64:AAAA", "1.2.3", "5-", "1e",
                               "-00000000000E00000000012838942790630797768", "1e99999", "1e-2147483649" })
    {
        Fixture f;
        // Both parameters get the same text, so one round covers a range above zero and one below.
        load (f.engine.processor, chunkOf (param ("inputGain", value) + param ("outputGain", value)));
        EXPECT_EQ (valueOf (f.engine.processor, "inputGain"), 5.0f) << "value \"" << value << "\"";
        EXPECT_EQ (valueOf (f.engine.processor, "outputGain"), -5.0f) << "value \"" << value << "\"";

        const auto saved = save (f.engine.processor);
        // The bad text must not stay in the tree behind a correct parameter, or it would be saved
        // again with the session.
        EXPECT_NE (saved.find (R"(id="inputGain" value="5.0")"), std::string::npos) << "saved after \"" << value << "\": " << saved;
    }
}

TEST (StateChunk, SurvivesChunksBuiltToExhaustTheReader)
{
    // The elements are never closed, so this chunk has to be refused in any case. What is tested
    // is that 200000 levels do not use up the stack of a reader that calls itself for each one.
    std::string deep = header + "<PARAMETERS>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    // The entity consists of eight references to itself, so expanding it would never come to an
    // end.
    const std::string laughs = header + R"(<!DOCTYPE PARAMETERS [ <!ENTITY a "&a;&a;&a;&a;&a;&a;&a;&a;"> ]><PARAMETERS><PARAM id="inputGain" value="&a;"/></PARAMETERS>)";

    // Lead bytes whose continuation bytes are missing: at the very end, and before plain text.
    const std::string truncatedUtf8 = header + "<PARAMETERS><PARAM id=\"inputGain\" value=\"1\"/>\xf0\x9f";
    // E8 announces a character of three bytes, so a decoder that took this on trust would swallow
    // the R and the A after it.
    const std::string brokenUtf8 = header + "<PARAMETERS><PARAM id=\"inputGain\" value=\"1\"/></\xe8RAMETERS>";

    // A processing instruction followed by text inside an element sends the reader round forever.
    const std::string instruction = header + "<PARAMETERS><?x?>text</PARAMETERS>";

    for (const auto& text : { deep, laughs, truncatedUtf8, brokenUtf8, instruction })
    {
        Fixture f;
        load (f.engine.processor, withHeader (text));
        // Only the first 80 characters are printed, since the deepest text is over 600000 long.
        EXPECT_EQ (treeOf (f.engine.processor), f.treeBefore) << text.substr (0, 80);
    }

    // Nesting well within the limit is still an ordinary chunk.
    std::string nested = header + "<PARAMETERS>" + param ("inputGain", "2");
    // These levels are closed properly, and the gain must go from the fixture's 5 to 2, which
    // shows that the chunk was read and not merely survived.
    for (int i = 0; i < 500; ++i)
        nested += "<a>";
    for (int i = 0; i < 500; ++i)
        nested += "</a>";
    Fixture f;
    load (f.engine.processor, withHeader (nested + "</PARAMETERS>"));
    EXPECT_EQ (valueOf (f.engine.processor, "inputGain"), 2.0f);
}

// Loads 100000 damaged chunks, a quarter from each kind of damage. Whether a chunk is accepted
// does not matter; after each one both gains must be finite and in range.
TEST (StateChunk, RandomAndMutatedChunksNeverLeaveABadValue)
{
    // One processor takes all the rounds, so each chunk meets the state that earlier ones left. To
    // repeat a failure, run from the first round, not from the one that failed.
    Fixture f;
    auto& p = f.engine.processor;
    // A fixed seed and a generator whose sequence is set by the C++ standard give the same chunks
    // on each run.
    std::mt19937 rng (20261212);
    const auto seed = chunkOf (param ("inputGain", "12.5") + param ("outputGain", "-7.25") + R"(<PARAM id="x" value="1"/>)");
    const std::string alphabet = "<>/=\" PARAMETERSidvalueinputGainoutputGain0123456789.-+eEnaif\0VC2!";

    for (int round = 0; round < 100000; ++round)
    {
        auto bytes = seed;

        switch (round % 4)
        {
            case 0: // random bytes, sometimes with the magic
                bytes.assign ((size_t) (rng() % 64), '\0');
                for (auto& b : bytes) b = (char) rng();
                // Without the magic a random chunk would hardly ever get past the first check, so
                // about half of those long enough are given it.
                if (rng() % 2 == 0 && bytes.size() >= 4) bytes.replace (0, 4, "VC2!");
                break;
            case 1: // flipped bytes
                // Between one and four bytes, anywhere in the chunk, so the magic and the length
                // field can be hit too.
                for (int n = (int) (rng() % 4) + 1; --n >= 0;)
                    bytes[rng() % bytes.size()] = (char) rng();
                break;
            case 2: // characters of the document's own alphabet dropped in
                // Starts at byte 8 to keep the header whole, so that the damage reaches the XML
                // reader. The closing zero can be overwritten.
                for (int n = (int) (rng() % 6) + 1; --n >= 0;)
                    bytes[8 + rng() % (bytes.size() - 8)] = alphabet[rng() % alphabet.size()];
                break;
            default: // truncated, with a random length field
                // The new size runs from 0 to one less than the seed's, so at least the closing
                // zero is lost.
                bytes.resize (rng() % bytes.size());
                // Only a chunk that still has its whole header gets the random length, which may
                // be negative or far beyond the data.
                if (bytes.size() >= 8)
                    for (int i = 4; i < 8; ++i) bytes[(size_t) i] = (char) rng();
                break;
        }

        load (p, bytes);
        expectInRange (p, "round " + std::to_string (round));
        // Leaves the test at the first bad value; a value that stayed bad would otherwise fail in
        // the remaining rounds as well.
        if (HasFatalFailure())
            return;
    }
}

//==============================================================================
TEST (HostedState, SurvivesTheRoundTripWithTheWrappersTrailer)
{
    auto source = PluginHost::load();
    ASSERT_NE (source, nullptr);
    auto& params = source->getParameters();
    // A host sets parameters on a scale from 0 to 1. 7.5 dB of a range from 0 to 24 is 0.3125, and
    // -3.2 dB of a range from -24 to 0 is 20.8 / 24, about 0.867.
    params[0]->setValueNotifyingHost (7.5f / 24.0f);
    params[1]->setValueNotifyingHost ((24.0f - 3.2f) / 24.0f);
    // The third parameter is the bypass switch. The processor's own document has no child for it,
    // so it tests what is kept outside that document.
    params[2]->setValueNotifyingHost (1.0f);

    juce::MemoryBlock state;
    source->getStateInformation (state);

    // JUCE's host keeps the component's own state as base64 inside an XML document of its own.
    const auto hostXml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (hostXml, nullptr);
    juce::MemoryBlock component;
    // Fatal, because the substr calls below need a component state with something in it.
    ASSERT_TRUE (component.fromBase64Encoding (hostXml->getChildByName ("IComponent")->getAllSubText()));
    const auto componentText = std::string (static_cast<const char*> (component.getData()), component.getSize());
    EXPECT_EQ (componentText.substr (0, 4), "VC2!") << "the chunk does not lead the component state";
    // The trailer's name is the last 15 bytes, so the plug-in's chunk is followed by data that is
    // not its own.
    EXPECT_EQ (componentText.substr (componentText.size() - 15), "JUCEPrivateData") << "no wrapper trailer";

    auto restored = PluginHost::load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());

    // Compared on the host's scale and exactly, with the source still loaded to compare against.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (restored->getParameters()[i]->getValue(), params[i]->getValue()) << params[i]->getName (100);

    EXPECT_EQ (restored->getParameters()[0]->getCurrentValueAsText(), "7.50");
    EXPECT_EQ (restored->getParameters()[1]->getCurrentValueAsText(), "-3.20");
    EXPECT_EQ (restored->getParameters()[2]->getValue(), 1.0f) << "the host's bypass switch was lost";
}
