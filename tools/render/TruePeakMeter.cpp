#include "TruePeakMeter.h"

#include "BlockLimiter.h"
#include "Lanes.h"

#include <cmath>
#include <cstdlib>
#include <thread>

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

    // The grid points between the samples for n new samples: `samples` starts with the last
    // halfwayTaps - 1 before them; `halfGrid` starts with the last quarterTaps - 1 points of the
    // halfway grid and receives 2n more; quarter q of halfway point u lands in
    // quarters[(q - 1) * stride + u]. Four vectors at once, so that the adds of one do not wait
    // for another's.
    template <typename V>
    __attribute__ ((always_inline)) inline void interpolate (const float* samples, int n, float* middles, float* halfGrid,
                                                               float* quarters, int stride, const TruePeakMeter::Coefficients& c) noexcept
    {
        constexpr int w = V::width;

        for (int i = 0; i < n; i += 4 * w)
        {
            auto a0 = V::splat (0.0f), a1 = a0, a2 = a0, a3 = a0;
            const auto* x = samples + i + halfway - 1;

            for (int k = 0; k < halfway; ++k)
            {
                const auto h = V::load (c.halfway[(size_t) k].data());
                a0 = a0 + h * (V::load (x - k) + V::load (x + 1 + k));
                a1 = a1 + h * (V::load (x - k + w) + V::load (x + 1 + k + w));
                a2 = a2 + h * (V::load (x - k + 2 * w) + V::load (x + 1 + k + 2 * w));
                a3 = a3 + h * (V::load (x - k + 3 * w) + V::load (x + 1 + k + 3 * w));
            }

            V::store (middles + i, a0);
            V::store (middles + i + w, a1);
            V::store (middles + i + 2 * w, a2);
            V::store (middles + i + 3 * w, a3);
        }

        auto* next = halfGrid + TruePeakMeter::quarterTaps - 1;
        for (int i = 0; i < n; ++i)
        {
            next[2 * i] = samples[i + halfway - 1];
            next[2 * i + 1] = middles[i];
        }

        for (int q = 1; q < 4; ++q)
        {
            for (int u = 0; u < 2 * n; u += 4 * w)
            {
                auto a0 = V::splat (0.0f), a1 = a0, a2 = a0, a3 = a0;
                const auto* x = halfGrid + u;

                for (int k = 0; k < TruePeakMeter::quarterTaps; ++k)
                {
                    const auto g = V::load (c.quarters[(size_t) q][(size_t) k].data());
                    a0 = a0 + g * V::load (x + k);
                    a1 = a1 + g * V::load (x + k + w);
                    a2 = a2 + g * V::load (x + k + 2 * w);
                    a3 = a3 + g * V::load (x + k + 3 * w);
                }

                auto* out = quarters + (q - 1) * stride + u;
                V::store (out, a0);
                V::store (out + w, a1);
                V::store (out + 2 * w, a2);
                V::store (out + 3 * w, a3);
            }
        }
    }

    __attribute__ ((noinline, flatten)) void interpolateBaseline (const float* samples, int n, float* middles, float* halfGrid,
                                                                  float* quarters, int stride, const TruePeakMeter::Coefficients& c) noexcept
    {
        interpolate<Lanes<4>> (samples, n, middles, halfGrid, quarters, stride, c);
    }

   #if BRIMSTACK_X86
    // AVX2 only, not FMA: a fused multiply-add would round differently.
    __attribute__ ((noinline, flatten, target ("avx2"))) void interpolateAvx2 (const float* samples, int n, float* middles, float* halfGrid,
                                                                              float* quarters, int stride, const TruePeakMeter::Coefficients& c) noexcept
    {
        interpolate<Lanes<8>> (samples, n, middles, halfGrid, quarters, stride, c);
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
      useAvx2 (BlockLimiter::hasAvx2() && std::getenv ("BRIMSTACK_NO_AVX2") == nullptr)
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

    std::thread others;
    if (channels.size() > 1 && numFrames >= longStretch)
        others = std::thread ([&]
        {
            Scratch s;
            for (size_t c = 1; c < channels.size(); ++c)
                take (c, s);
        });

    for (size_t c = 0; c < (others.joinable() ? 1 : channels.size()); ++c)
        take (c, scratch);

    if (others.joinable())
        others.join();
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

   #if BRIMSTACK_X86
    if (useAvx2)
        interpolateAvx2 (s.samples.data(), n, s.middles.data(), s.halfGrid.data(), s.quarters.data(), stride, coefficients);
    else
   #endif
        interpolateBaseline (s.samples.data(), n, s.middles.data(), s.halfGrid.data(), s.quarters.data(), stride, coefficients);

    // Each grid point, in time order, is judged once its next is known: a point of the halfway
    // grid, then its three quarters.
    double before = std::abs (channel.before[0]), at = std::abs (channel.before[1]);
    auto peak = channel.peak;
    const auto judge = [&] (double next)
    {
        if (at > peak * screen && at >= before && at >= next)
            peak = juce::jmax (peak, vertex (before, at, next));

        before = at;
        at = next;
    };

    for (int u = 0; u < 2 * n; ++u)
    {
        judge (std::abs (s.halfGrid[(size_t) (u + quarter - 1)]));
        for (int q = 0; q < 3; ++q)
            judge (std::abs (s.quarters[(size_t) (q * stride + u)]));
    }

    channel.peak = peak;
    channel.before[0] = (float) before;
    channel.before[1] = (float) at;
    channel.samples.assign (s.samples.begin() + n, s.samples.begin() + n + halfwayTaps - 1);
    channel.halfGrid.assign (s.halfGrid.begin() + 2 * n, s.halfGrid.begin() + 2 * n + quarterTaps - 1);
}
