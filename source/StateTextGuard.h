#pragma once

#include <juce_core/juce_core.h>

// The state chunk's text comes from a host's project or a preset file: damaged, or written to
// harm. JUCE's XML reader trusts the text it is given (it steps past the end of some constructs
// and loops on others), so the text is checked against what the reader does before it sees it.
namespace StateTextGuard
{
    // True when JUCE's XML reader can read these `length` bytes and stop within them: the text
    // holds no zero byte, is well-formed UTF-8, declares no document type, holds no processing
    // instruction but a leading declaration, no reference the reader cannot finish, and no more
    // elements or attributes than any state could.
    bool isSafeToParse (const char* text, int length) noexcept;

    // True when a parameter's "value" text is a plain decimal number that JUCE's number reader
    // turns into a finite value without overflowing on the way (it adds exponent digits up in an
    // int): optional sign, digits with an optional point, an optional exponent of at most four
    // digits after its leading zeros, surrounding spaces, nothing else.
    bool isPlainFiniteNumber (const juce::String& text);
}
