#include "search/CodecRounds.h"

#include "Failure.h"

#include <cmath>

CodecRounds::CodecRounds (const Options& o, const juce::String& n, const juce::String& u)
    : held (o), options (o), name (n), unwritten (u)
{
}

bool CodecRounds::holds (const std::vector<FileReport>& written)
{
    ++rounds;
    renders += written.front().renders;

    // The worst codec of any file for the limit; the loudness only where a file on its own is
    // itself lossy (a platform normalises what it plays).
    const Decoded* worst = nullptr;
    for (const auto& file : written)
        for (const auto& decoded : file.decoded)
            if (worst == nullptr || decoded.truePeak > worst->truePeak)
                worst = &decoded;

    if (worst == nullptr)
        return true;

    const auto& limit = options.truePeakDbtp;
    const auto& target = options.targetLufs;
    const auto& alone = written.front();
    const auto integrated = alone.decoded.front().integrated;
    const auto over = limit.has_value() && worst->truePeak > *limit;
    const auto off = written.size() == 1 && alone.codec.isNotEmpty() && target.has_value() && std::isfinite (integrated)
                     && std::abs (integrated - *target) > loudnessSlack;

    if (! over && (! off || rounds == most))
        return true;

    if (rounds == most)
        refuse (Failure::target, name + ": a true peak of at most " + Report::decibels (*limit, "dBTP", 1) + " does not hold after the "
                + worst->codec + " encoder: after " + juce::String (rounds) + " rounds it decodes to " + Report::decibels (worst->truePeak, "dBTP")
                + " with the samples held to " + Report::decibels (*held.truePeakDbtp, "dBTP") + unwritten);

    if (over)
    {
        // The first time by the overshoot; after that by the secant of the last two rounds, as a
        // codec's overshoot grows where the samples are held lower. A little under the limit, so
        // that the next round lands under it. Opus's overshoot also moves by tenths of a dB from
        // one encode to the next, as its bit allocation finds other frames: never by less than
        // the largest overshoot a round has seen.
        const auto aim = *limit - truePeakSlack, now = *held.truePeakDbtp;
        largestOvershoot = juce::jmax (largestOvershoot, worst->truePeak - now);
        auto next = aim - largestOvershoot;
        if (previous.has_value())
            if (const auto slope = (worst->truePeak - previous->second) / (now - previous->first); slope > 0.1 && slope < 2.0)
                next = juce::jmin (next, now + (aim - worst->truePeak) / slope);
        previous = std::pair { now, worst->truePeak };
        held.truePeakDbtp = next;
    }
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
