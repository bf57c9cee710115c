#include "meters/TruePeakMeter.h"

#include "Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
    constexpr int halfway = TruePeakMeter::halfwayTaps / 2;     // taps either side of a halfway point
    constexpr int quarter = TruePeakMeter::quarterTaps / 2;
    constexpr double beta = 7.0;

    // Highest points this far under the peak so far cannot pass it, however the parabola bends
    // (a band-limited peak lies at most 0.17 dB above its nearest grid point), so only points
    // above it are refined; the refinement is capped to match, so the order never matters.
    constexpr double screen = 0.9;

    constexpr int group = 4 * 8;    // points computed at once on the widest path

    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    // The windowed sinc at distance d, for a window reaching `half` either side, given sin (pi d):
    // square roots and plain arithmetic only, which every machine rounds alike.
    float windowedSinc (double d, double sinPiD, int half)
    {
        const auto r = d / half;
        return (float) (sinPiD / (juce::MathConstants<double>::pi * d) * besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta));
    }

    // One run's grid: `samples` starts with the last halfwayTaps - 1 before the n new ones;
    // `halfGrid` starts with the last quarterTaps - 1 points of the halfway grid and receives 2n
    // more; quarter q of halfway point u lands in quarters[(q - 1) * stride + u]. A group of
    // points whose halfway grid stays within `bound` cannot reach the screen, so its quarters
    // are not computed, and `skipped` says so.
    struct Grid
    {
        const float* samples;
        int n, stride;
        float* middles;
        float* halfGrid;
        float* quarters;
        char* skipped;      // for each group of halfway points
        float bound;
    };

    // Quarter q of halfway point u, by the same adds in the same order as below.
    float quarterAt (const float* halfGrid, int u, int q, const TruePeakMeter::Coefficients& c) noexcept
    {
        auto sum = 0.0f;
        for (int k = 0; k < TruePeakMeter::quarterTaps; ++k)
            sum = sum + c.quarters[(size_t) q][(size_t) k][0] * halfGrid[u + k];
        return sum;
    }

    // Four vectors at once, so that the adds of one do not wait for another's.
    template <typename V>
    __attribute__ ((always_inline)) inline void interpolate (const Grid& grid, const TruePeakMeter::Coefficients& c) noexcept
    {
        constexpr int w = V::width;
        const auto n = grid.n;

        for (int i = 0; i < n; i += 4 * w)
        {
            auto a0 = V::splat (0.0f), a1 = a0, a2 = a0, a3 = a0;
            const auto* x = grid.samples + i + halfway - 1;

            for (int k = 0; k < halfway; ++k)
            {
                const auto h = V::load (c.halfway[(size_t) k].data());
                a0 = a0 + h * (V::load (x - k) + V::load (x + 1 + k));
                a1 = a1 + h * (V::load (x - k + w) + V::load (x + 1 + k + w));
                a2 = a2 + h * (V::load (x - k + 2 * w) + V::load (x + 1 + k + 2 * w));
                a3 = a3 + h * (V::load (x - k + 3 * w) + V::load (x + 1 + k + 3 * w));
            }

            V::store (grid.middles + i, a0);
            V::store (grid.middles + i + w, a1);
            V::store (grid.middles + i + 2 * w, a2);
            V::store (grid.middles + i + 3 * w, a3);
        }

        auto* next = grid.halfGrid + TruePeakMeter::quarterTaps - 1;
        for (int i = 0; i < n; ++i)
        {
            next[2 * i] = grid.samples[i + halfway - 1];
            next[2 * i + 1] = grid.middles[i];
        }

        for (int u = 0; u < 2 * n; u += group)
        {
            // The group's quarters are made of its halfway points and the 15 after them.
            auto largest = V::splat (0.0f);
            for (int k = 0; k < group + TruePeakMeter::quarterTaps - 1; k += w)
                largest = V::larger (largest, V::magnitude (V::load (grid.halfGrid + u + k)));

            float lanes[(size_t) w];
            V::store (lanes, largest);
            auto& skipped = grid.skipped[u / group];
            skipped = std::all_of (lanes, lanes + w, [&] (float x) { return x <= grid.bound; });

            for (int v = u; ! skipped && v < u + group; v += 4 * w)
            {
                for (int q = 1; q < 4; ++q)
                {
                    auto a0 = V::splat (0.0f), a1 = a0, a2 = a0, a3 = a0;
                    const auto* x = grid.halfGrid + v;

                    for (int k = 0; k < TruePeakMeter::quarterTaps; ++k)
                    {
                        const auto g = V::load (c.quarters[(size_t) q][(size_t) k].data());
                        a0 = a0 + g * V::load (x + k);
                        a1 = a1 + g * V::load (x + k + w);
                        a2 = a2 + g * V::load (x + k + 2 * w);
                        a3 = a3 + g * V::load (x + k + 3 * w);
                    }

                    auto* out = grid.quarters + (q - 1) * grid.stride + v;
                    V::store (out, a0);
                    V::store (out + w, a1);
                    V::store (out + 2 * w, a2);
                    V::store (out + 3 * w, a3);
                }
            }
        }
    }

    __attribute__ ((noinline, flatten)) void interpolateBaseline (const Grid& grid, const TruePeakMeter::Coefficients& c) noexcept
    {
        interpolate<Lanes<4>> (grid, c);
    }

   #if BRIMSTACK_X86
    // AVX2 only, not FMA: a fused multiply-add would round differently.
    __attribute__ ((noinline, flatten, target ("avx2"))) void interpolateAvx2 (const Grid& grid, const TruePeakMeter::Coefficients& c) noexcept
    {
        interpolate<Lanes<8>> (grid, c);
    }
   #endif

    // The peak of the parabola through three grid points, the middle one the highest.
    double vertex (double before, double at, double after)
    {
        const auto bend = before - 2.0 * at + after;

        if (bend >= 0.0)
            return at;

        const auto offset = 0.5 * (before - after) / bend;
        return juce::jmin (at - 0.25 * (before - after) * offset, at / screen);
    }
}

TruePeakMeter::TruePeakMeter (int numChannels)
    : channels ((size_t) numChannels),
      useAvx2 (cpuHasAvx2() && std::getenv ("BRIMSTACK_NO_AVX2") == nullptr)
{
    // A halfway point is k + 1/2 samples from its taps: sin (pi d) = (-1)^k.
    for (int k = 0; k < halfway; ++k)
        coefficients.halfway[(size_t) k].fill (windowedSinc (k + 0.5, k % 2 == 0 ? 1.0 : -1.0, halfway));

    // A quarter q lies d = k - (quarter - 1) - q/4 from tap k: sin (pi d) = -(-1)^k sin (pi q / 4).
    const double sinQuarterPi[] { 0.0, std::sqrt (0.5), 1.0, std::sqrt (0.5) };
    for (int q = 1; q < 4; ++q)
        for (int k = 0; k < quarterTaps; ++k)
            coefficients.quarters[(size_t) q][(size_t) k].fill (windowedSinc (k - (quarter - 1) - q / 4.0,
                                                                              ((k - (quarter - 1)) % 2 == 0 ? -1.0 : 1.0) * sinQuarterPi[q], quarter));

    // With room for the rounding of the sums.
    for (int q = 1; q < 4; ++q)
    {
        double gain = 0.0;
        for (const auto& tap : coefficients.quarters[(size_t) q])
            gain += std::abs ((double) tap[0]);
        quarterGain = juce::jmax (quarterGain, gain * 1.0001);
    }
}

void TruePeakMeter::add (const juce::AudioBuffer<float>& audio, int numFrames)
{
    // The channels know nothing of each other: a long stretch of stereo is read on two cores.
    const auto take = [&] (size_t c, Scratch& s)
    {
        auto& channel = channels[c];
        s.samples.assign (channel.samples.begin(), channel.samples.end());
        const auto* samples = audio.getReadPointer ((int) c);
        s.samples.insert (s.samples.end(), samples, samples + numFrames);
        run (channel, numFrames, s);
    };

    if (channels.size() < 2 || numFrames < longStretch)
    {
        for (size_t c = 0; c < channels.size(); ++c)
            take (c, scratch);
        return;
    }

    if (secondCore.core == nullptr)
        secondCore.core = std::make_unique<SecondCore>();

    secondCore.core->both ([&] { for (size_t c = 1; c < channels.size(); ++c) take (c, secondScratch); },
                           [&] { take (0, scratch); });
}

double TruePeakMeter::peak() const
{
    // The reconstruction rings on after the last sample: silence as long as both windows
    // brings it out, down to grid points of silence.
    double result = 0.0;
    Scratch flush;

    for (auto channel : channels)
    {
        flush.samples = channel.samples;
        flush.samples.resize (channel.samples.size() + halfwayTaps + quarterTaps, 0.0f);
        run (channel, halfwayTaps + quarterTaps, flush);
        result = juce::jmax (result, channel.peak);
    }

    return result;
}

void TruePeakMeter::run (Channel& channel, int n, Scratch& s) const
{
    // The loads of the last group reach a group past the points.
    const auto stride = (2 * n + group - 1) / group * group;
    s.samples.resize ((size_t) (halfwayTaps - 1 + stride + group), 0.0f);
    s.middles.resize ((size_t) stride);
    s.halfGrid.assign (channel.halfGrid.begin(), channel.halfGrid.end());
    s.halfGrid.resize ((size_t) (quarterTaps - 1 + stride + group), 0.0f);
    s.quarters.resize ((size_t) (3 * stride));
    s.skipped.resize ((size_t) (stride / group));

    // The peak only grows, so a point under the screen of the peak so far stays under it.
    auto peak = channel.peak;
    const Grid grid { s.samples.data(), n, stride, s.middles.data(), s.halfGrid.data(), s.quarters.data(), s.skipped.data(),
                      (float) (peak * screen / quarterGain) };

   #if BRIMSTACK_X86
    if (useAvx2)
        interpolateAvx2 (grid, coefficients);
    else
   #endif
        interpolateBaseline (grid, coefficients);

    // Each grid point, in time order, is judged once its next is known: a point of the halfway
    // grid, then its three quarters.
    double before = std::abs (channel.before[0]), at = std::abs (channel.before[1]);
    const auto judge = [&] (double next)
    {
        if (at > peak * screen && at >= before && at >= next)
            peak = juce::jmax (peak, vertex (before, at, next));

        before = at;
        at = next;
    };

    for (int u = 0; u < 2 * n; u += group)
    {
        const auto end = juce::jmin (u + group, 2 * n);

        // No point of a skipped group is a peak, but its first is the neighbour of the point
        // before it, and its last of the point after it.
        if (s.skipped[(size_t) (u / group)])
        {
            judge (std::abs (s.halfGrid[(size_t) (u + quarter - 1)]));
            at = std::abs (quarterAt (s.halfGrid.data(), end - 1, 3, coefficients));
            continue;
        }

        for (int v = u; v < end; ++v)
        {
            judge (std::abs (s.halfGrid[(size_t) (v + quarter - 1)]));
            for (int q = 0; q < 3; ++q)
                judge (std::abs (s.quarters[(size_t) (q * stride + v)]));
        }
    }

    channel.peak = peak;
    channel.before[0] = (float) before;
    channel.before[1] = (float) at;
    channel.samples.assign (s.samples.begin() + n, s.samples.begin() + n + halfwayTaps - 1);
    channel.halfGrid.assign (s.halfGrid.begin() + 2 * n, s.halfGrid.begin() + 2 * n + quarterTaps - 1);
}
