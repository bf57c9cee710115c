#include "search/CodecRounds.h"

#include "Failure.h"

#include <cmath>

CodecRounds::CodecRounds (const Options& o, const juce::String& n, const juce::String& u)
    : held (o), options (o), name (n), unwritten (u)
{
}

bool CodecRounds::holds (const FileReport& written)
{
    ++rounds;
    renders += written.renders;

    if (! written.decoded.has_value())
        return stood = true;

    const auto& decoded = *written.decoded;
    const auto& limit = options.truePeakDbtp;
    const auto& target = options.targetLufs;
    const auto over = limit.has_value() && decoded.truePeak > *limit;
    const auto off = target.has_value() && std::isfinite (decoded.integrated) && std::abs (decoded.integrated - *target) > loudnessSlack;

    if (! over && (! off || rounds == most))
        return stood = true;

    if (rounds == most)
        refuse (Failure::target, name + ": a true peak of at most " + Report::decibels (*limit, "dBTP", 1) + " does not hold after the "
                + decoded.codec + " encoder: after " + juce::String (rounds) + " rounds it decodes to " + Report::decibels (decoded.truePeak, "dBTP")
                + " with its samples held to " + Report::decibels (*held.truePeakDbtp, "dBTP") + unwritten);

    if (over)
        held.truePeakDbtp = *held.truePeakDbtp - (decoded.truePeak - *limit);
    if (off)
        held.targetLufs = *held.targetLufs + (*target - decoded.integrated);
    return false;
}

FileReport CodecRounds::total (FileReport last) const
{
    last.renders = renders;

    if (last.decoded.has_value())
    {
        last.decoded->rounds = rounds;
        // Only what the rounds moved.
        if (held.truePeakDbtp != options.truePeakDbtp)
            last.decoded->samplesHeldTo = held.truePeakDbtp;
        if (held.targetLufs != options.targetLufs)
            last.decoded->samplesAimedAt = held.targetLufs;
    }

    return last;
}
