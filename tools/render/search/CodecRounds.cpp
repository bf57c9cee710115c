#include "search/CodecRounds.h"

#include "Failure.h"

#include <algorithm>
#include <cmath>

CodecRounds::CodecRounds (const Options& o, const juce::String& n, const juce::String& u)
    : held (o), options (o), name (n), unwritten (u)
{
}

bool CodecRounds::holds (const FileReport& written)
{
    ++rounds;
    renders += written.renders;

    if (written.decoded.empty())
        return stood = true;

    // The worst codec for the limit; the loudness only where the delivery is itself lossy (a
    // platform normalises what it plays).
    const auto& worst = *std::max_element (written.decoded.begin(), written.decoded.end(),
                                           [] (const Decoded& a, const Decoded& b) { return a.truePeak < b.truePeak; });
    const auto& limit = options.truePeakDbtp;
    const auto& target = options.targetLufs;
    const auto lossy = written.codec.isNotEmpty();
    const auto integrated = written.decoded.front().integrated;
    const auto over = limit.has_value() && worst.truePeak > *limit;
    const auto off = lossy && target.has_value() && std::isfinite (integrated) && std::abs (integrated - *target) > loudnessSlack;

    if (! over && (! off || rounds == most))
        return stood = true;

    if (rounds == most)
        refuse (Failure::target, name + ": a true peak of at most " + Report::decibels (*limit, "dBTP", 1) + " does not hold after the "
                + worst.codec + " encoder: after " + juce::String (rounds) + " rounds it decodes to " + Report::decibels (worst.truePeak, "dBTP")
                + " with the samples held to " + Report::decibels (*held.truePeakDbtp, "dBTP") + unwritten);

    if (over)
        held.truePeakDbtp = *held.truePeakDbtp - (worst.truePeak - *limit);
    if (off)
        held.targetLufs = *held.targetLufs + (*target - integrated);
    return false;
}

FileReport CodecRounds::total (FileReport last) const
{
    last.renders = renders;
    last.rounds = rounds;

    // Only what the rounds moved.
    if (held.truePeakDbtp != options.truePeakDbtp)
        last.samplesHeldTo = held.truePeakDbtp;
    if (held.targetLufs != options.targetLufs)
        last.samplesAimedAt = held.targetLufs;

    return last;
}
