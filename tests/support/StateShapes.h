#pragma once

// State chunks, and well-formed state documents of any size, each one construct repeated until
// the size is reached: the shapes whose restore once cost more than their size, or made JUCE's
// readers allocate what the text asked for. Every document names both parameters around the
// repeated part, so a restore takes the document's values or is refused and keeps the old ones.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace StateShapes
{
    constexpr float input = 6.5f, output = -3.25f;

    // The chunk that carries `text`: the magic, its length, the text, then `trailer`.
    inline std::string withHeader (const std::string& text, const std::string& trailer = std::string (1, '\0'))
    {
        std::string bytes ("VC2!");
        for (int shift = 0; shift < 32; shift += 8)
            bytes += (char) ((text.size() >> shift) & 0xff);
        return bytes + text + trailer;
    }

    struct Shape
    {
        const char* name;
        std::function<std::string (size_t bytes)> document;
    };

    inline std::string withParameters (const std::string& body)
    {
        return R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="inputGain" value="6.5"/>)"
               + body + R"(<PARAM id="outputGain" value="-3.25"/></PARAMETERS>)";
    }

    // `unit` as often as fits between `open` and `close` in a document of about `bytes`.
    inline Shape repeated (const char* name, std::string open, std::string unit, std::string close)
    {
        return { name, [=] (size_t bytes)
        {
            auto body = open;
            body.reserve (bytes);

            while (body.size() + unit.size() + close.size() + 120 < bytes)
                body += unit;

            return withParameters (body + close);
        } };
    }

    // Attribute names that all differ, "a" and a number.
    inline Shape distinctAttributeNames()
    {
        return { "distinct attribute names", [] (size_t bytes)
        {
            std::string body = "<NOTE";
            body.reserve (bytes);

            for (size_t i = 0; body.size() + 140 < bytes; ++i)
                body += " a" + std::to_string (i) + "=\"\"";

            return withParameters (body + "/>");
        } };
    }

    inline const std::vector<Shape>& all()
    {
        static const std::vector<Shape> shapes {
            repeated ("long value", R"(<NOTE text=")", "abcdefgh", R"("/>)"),
            repeated ("named references in a value", R"(<NOTE text=")", "&amp;", R"("/>)"),
            repeated ("character numbers in a value", R"(<NOTE text=")", "&#x10FFFF;&#233;", R"("/>)"),
            repeated ("references in text", "<NOTE>", "&lt;", "</NOTE>"),
            repeated ("long text", "<NOTE>", "abcdefgh", "</NOTE>"),
            repeated ("CDATA", "<NOTE><![CDATA[", "<a>&amp;", "]]></NOTE>"),
            repeated ("comments", "", "<!-- -->", ""),
            repeated ("whitespace in a tag", "<NOTE", " \n\t", R"( a="1"/>)"),
            repeated ("long attribute name", "<NOTE a", "bcdefgh", R"(="1"/>)"),
            repeated ("long tag name", "<N", "abcdefgh", "/>"),
            distinctAttributeNames(),
            repeated ("one attribute name repeated", "<NOTE", R"( a="")", "/>"),
            repeated ("base64 attribute with a negative count", R"(<NOTE base64:a="-1.)", "ABCDEFGH", R"("/>)"),
            repeated ("base64 attribute with a count beyond its text", R"(<NOTE base64:a="2147483647.)", "ABCDEFGH", R"("/>)"),
            repeated ("base64 attributes with huge counts", "<NOTE", R"( base64:a="2000000000.")", "/>"),
            repeated ("long number for a parameter", R"(<PARAM id="inputGain" value="1.)", "00000000", R"("/>)"),
        };
        return shapes;
    }
}
