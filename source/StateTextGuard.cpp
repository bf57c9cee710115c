#include "StateTextGuard.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <strings.h>

// What JUCE's XML reader (juce_XmlDocument.cpp) does with each construct, and what follows here:
// - end of the text: the reader stops at the first zero byte but can be stepped over it (below),
//   so the text may hold none; the caller cuts it at its first zero.
// - multi-byte characters: stepped over by the lead byte alone, past the end when it lies.
// - <!DOCTYPE: its entities are expanded without limit.
// - <?...?> anywhere but the leading declaration: inside an element and followed by text, the
//   reader skips it, finds text, rolls back to it and stops there, round and round for ever.
// - &#x...: the reader steps one character past the first non-hex digit, the end included, and
//   reads on behind the text.
// - &name; other than the five predefined: with no document type the name itself becomes the
//   text, and one that starts with '<' is read again as markup that ends at the ';', where any
//   &#x inside it is cut off as above.
// - elements: one level of recursion each.
// - attributes: each name becomes an Identifier, which JUCE keeps in one sorted array for the
//   whole process, and each property set looks through the ones its element already has; both
//   shift or search more the more there are, so their work grows with the square of their
//   number. Every attribute the reader makes takes one '=' of the text.
// Comments, CDATA, quoted values, names, decimal references, close tags and text all stop at the
// end of the text by themselves, so an unterminated one only fails to parse.
// Each check holds wherever its characters stand, inside a comment, CDATA or a quoted value
// too: JUCE's writer puts a bare '&' or '<' in none of them, and the scan needs no context.
namespace
{
    // Our state holds three; counting every '<' that starts a name bounds the nesting depth,
    // whatever the reader makes of the rest.
    constexpr int maxElements = 1000;

    // Our state holds four. A bound on every '=' of the text, wherever it stands, bounds the
    // attributes, whatever the reader makes of the rest, and keeps their squared work to a few
    // milliseconds even when all of them sit in one element.
    constexpr int maxAttributes = 4000;

    // The largest code point: past it JUCE's UTF-8 encoder writes lead bytes no UTF-8 has, and
    // the value would come back from the writer as a reference this guard refuses.
    constexpr std::int64_t maxCodePoint = 0x10ffff;

    bool isWellFormedUtf8 (const unsigned char* bytes, int length) noexcept
    {
        for (int i = 0; i < length;)
        {
            const auto lead = bytes[i];
            const auto extra = lead < 0x80 ? 0 : lead < 0xc2 ? -1 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead < 0xf5 ? 3 : -1;

            if (extra < 0 || i + extra >= length)
                return false;

            for (int k = 1; k <= extra; ++k)
                if ((bytes[i + k] & 0xc0) != 0x80)
                    return false;

            i += extra + 1;
        }

        return true;
    }

    int digitValue (char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 99;
    }

    // A reference at `text` (its '&') that the reader reads to its ';' and turns into one
    // character: a predefined name, matched ignoring case as the reader does, or a character
    // number within the reader's digit limits (12 decimal, 8 hexadecimal). Everything JUCE's own
    // writer produces is one of these.
    bool isCompleteReference (const char* text, int length) noexcept
    {
        for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto size = (int) std::strlen (name);

            if (size < length && strncasecmp (text + 1, name, (size_t) size) == 0)
                return true;
        }

        if (length < 3 || text[1] != '#')
            return false;

        const auto hex = text[2] == 'x' || text[2] == 'X';
        const auto base = hex ? 16 : 10;
        const auto maxDigits = hex ? 8 : 12;
        const auto firstDigit = hex ? 3 : 2;
        auto i = firstDigit;
        std::int64_t code = 0;

        while (i < length && i - firstDigit < maxDigits && digitValue (text[i]) < base)
            code = code * base + digitValue (text[i++]);

        return i > firstDigit && i < length && text[i] == ';' && code <= maxCodePoint;
    }
}

bool StateTextGuard::isSafeToParse (const char* text, int length) noexcept
{
    if (length < 1 || std::memchr (text, 0, (size_t) length) != nullptr
        || ! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (text), length))
        return false;

    int elements = 0, attributes = 0;

    for (int i = 0; i < length; ++i)
    {
        const auto rest = length - i;

        if (text[i] == '&' && ! isCompleteReference (text + i, rest))
            return false;

        if (text[i] == '=' && ++attributes > maxAttributes)
            return false;

        if (text[i] != '<' || rest < 2)
            continue;

        const auto next = text[i + 1];

        if (next == '?' && i > 0)
            return false;

        if (rest >= 9 && std::memcmp (text + i, "<!DOCTYPE", 9) == 0)
            return false;

        if (next != '/' && next != '!' && next != '?' && ++elements > maxElements)
            return false;
    }

    return true;
}

bool StateTextGuard::isPlainFiniteNumber (const juce::String& text)
{
    const auto plain = text.trim().toStdString();
    const auto isDigit = [&plain] (size_t i) { return i < plain.size() && plain[i] >= '0' && plain[i] <= '9'; };
    const auto isOneOf = [&plain] (size_t i, const char* set) { return i < plain.size() && plain[i] != 0 && std::strchr (set, plain[i]) != nullptr; };
    size_t i = isOneOf (0, "+-") ? 1 : 0, digits = 0;

    for (; isDigit (i); ++i) ++digits;
    if (isOneOf (i, "."))
        for (++i; isDigit (i); ++i) ++digits;

    if (digits == 0 || plain.size() > 1000)
        return false;

    if (isOneOf (i, "eE"))
    {
        i += isOneOf (i + 1, "+-") ? size_t { 2 } : size_t { 1 };
        const auto start = i;
        while (plain.size() > i && plain[i] == '0') ++i;
        const auto significant = i;
        for (; isDigit (i); ++i) {}

        if (i == start || i - significant > 4)
            return false;
    }

    return i == plain.size() && std::isfinite (text.getDoubleValue());
}
