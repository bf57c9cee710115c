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

    constexpr int fftSize = TruePeakMeter::fftSize;
    constexpr int blockPoints = TruePeakMeter::blockPoints;
    constexpr int widest = 8;   // lanes of the widest path

    // cos and sin of 2 pi k / n turns, by their series over a quarter turn and the quarter turns
    // from there: plain arithmetic, which every machine rounds alike (a library's sine may not).
    std::pair<double, double> turn (int k, int n)
    {
        const auto quarterTurns = 4 * k / n;
        const auto x = juce::MathConstants<double>::halfPi * (double) (4 * k - quarterTurns * n) / (double) n;
        double c = 0.0, s = 0.0, term = 1.0;

        for (int j = 0; j < 30; ++j)
        {
            c += term;
            term *= x / (double) (2 * j + 1);
            s += term;
            term *= -x / (double) (2 * j + 2);
        }

        switch (quarterTurns)
        {
            case 0:  return { c, s };
            case 1:  return { -s, c };
            case 2:  return { -c, -s };
            default: return { s, -c };
        }
    }

    // What the transforms need, made once: the 1024-point transform's twiddles, and the halfway
    // filter as the spectrum that the samples' spectrum is multiplied by, with the inverse
    // transform's 1/1024 in it.
    struct Spectrum
    {
        std::array<float, fftSize> twiddleRe, twiddleIm;
        std::array<float, fftSize> filterRe, filterIm;

        Spectrum()
        {
            for (int k = 0; k < fftSize; ++k)
            {
                const auto [c, s] = turn (k, fftSize);
                twiddleRe[(size_t) k] = (float) c;
                twiddleIm[(size_t) k] = (float) -s;
            }

            // Halfway point i of a block is the sum over t of tap t times sample i + t: tap t
            // sits at -t of the circle, so that the transform's circular convolution gives it.
            std::array<double, fftSize> circle {};
            for (int k = 0; k < halfway; ++k)
            {
                const auto tap = windowedSinc (k + 0.5, k % 2 == 0 ? 1.0 : -1.0, halfway);
                circle[(size_t) ((fftSize - (halfway - 1 - k)) % fftSize)] = tap;
                circle[(size_t) (fftSize - (halfway + k))] = tap;
            }

            std::array<std::pair<double, double>, fftSize> turns;
            for (int k = 0; k < fftSize; ++k)
                turns[(size_t) k] = turn (k, fftSize);

            for (int j = 0; j < fftSize; ++j)
            {
                double re = 0.0, im = 0.0;
                for (int m = 0; m < fftSize; ++m)
                {
                    const auto [c, s] = turns[(size_t) (j * m % fftSize)];
                    re += circle[(size_t) m] * c;
                    im -= circle[(size_t) m] * s;
                }
                filterRe[(size_t) j] = (float) (re / fftSize);
                filterIm[(size_t) j] = (float) (im / fftSize);
            }
        }
    };

    const Spectrum& spectrum()
    {
        static const Spectrum made;
        return made;
    }

    // A 1024-point transform in each lane, its points a vector apart, in five radix-4 passes
    // (Stockham's order, so that every pass reads and writes whole vectors); the result lands in
    // the pair of arrays returned, one or the other.
    template <typename V>
    __attribute__ ((always_inline)) inline std::pair<float*, float*> transform (float* re, float* im, float* otherRe, float* otherIm, const Spectrum& sp) noexcept
    {
        constexpr int w = V::width;
        static_assert (fftSize == 1 << 10, "a power of 4");

        for (int n = fftSize, s = 1; n > 1; n /= 4, s *= 4)
        {
            const auto m = n / 4, apart = s * m * w;

            for (int p = 0; p < m; ++p)
            {
                const auto t = (size_t) (p * s);
                const auto w1r = V::splat (sp.twiddleRe[t]), w1i = V::splat (sp.twiddleIm[t]);
                const auto w2r = V::splat (sp.twiddleRe[2 * t]), w2i = V::splat (sp.twiddleIm[2 * t]);
                const auto w3r = V::splat (sp.twiddleRe[3 * t]), w3i = V::splat (sp.twiddleIm[3 * t]);

                for (int q = 0; q < s; ++q)
                {
                    const auto a = (q + s * p) * w, b = a + apart, c = b + apart, d = c + apart;
                    const auto ar = V::load (re + a), ai = V::load (im + a), br = V::load (re + b), bi = V::load (im + b);
                    const auto cr = V::load (re + c), ci = V::load (im + c), dr = V::load (re + d), di = V::load (im + d);

                    // a + c and b + d make the even outputs, a - c and -i (b - d) the odd ones.
                    const auto sr = ar + cr, si = ai + ci, tr = br + dr, ti = bi + di;
                    const auto ur = ar - cr, ui = ai - ci, vr = bi - di, vi = dr - br;
                    const auto e1r = ur + vr, e1i = ui + vi, e2r = sr - tr, e2i = si - ti, e3r = ur - vr, e3i = ui - vi;

                    const auto out = (q + s * 4 * p) * w, step = s * w;
                    V::store (otherRe + out, sr + tr);
                    V::store (otherIm + out, si + ti);
                    V::store (otherRe + out + step, e1r * w1r - e1i * w1i);
                    V::store (otherIm + out + step, e1r * w1i + e1i * w1r);
                    V::store (otherRe + out + 2 * step, e2r * w2r - e2i * w2i);
                    V::store (otherIm + out + 2 * step, e2r * w2i + e2i * w2r);
                    V::store (otherRe + out + 3 * step, e3r * w3r - e3i * w3i);
                    V::store (otherIm + out + 3 * step, e3r * w3i + e3i * w3r);
                }
            }

            std::swap (re, otherRe);
            std::swap (im, otherIm);
        }

        return { re, im };
    }

    // The halfway points of n samples (a whole number of stretches) after the 223 before them,
    // block pair by block pair: the pair's samples as one complex signal, its spectrum times the
    // filter's, conjugated, and transformed again, which is the inverse transform conjugated.
    template <typename V>
    __attribute__ ((always_inline)) inline void halfwayPoints (const float* samples, int n, float* middles, float* work, const Spectrum& sp) noexcept
    {
        constexpr int w = V::width;
        constexpr int window = blockPoints + TruePeakMeter::halfwayTaps - 1;
        float* const re = work;
        float* const im = work + fftSize * w;
        float* const otherRe = work + 2 * fftSize * w;
        float* const otherIm = work + 3 * fftSize * w;

        for (int first = 0; first < n; first += 2 * blockPoints * w)
        {
            for (int lane = 0; lane < w; ++lane)
            {
                const auto* x = samples + first + 2 * blockPoints * lane;
                for (int j = 0; j < window; ++j)
                {
                    re[j * w + lane] = x[j];
                    im[j * w + lane] = x[blockPoints + j];
                }
                re[window * w + lane] = 0.0f;
                im[window * w + lane] = 0.0f;
            }

            const auto [zRe, zIm] = transform<V> (re, im, otherRe, otherIm, sp);

            for (int j = 0; j < fftSize; ++j)
            {
                const auto fr = V::splat (sp.filterRe[(size_t) j]), fi = V::splat (sp.filterIm[(size_t) j]);
                const auto zr = V::load (zRe + j * w), zi = V::load (zIm + j * w);
                V::store (zRe + j * w, zr * fr - zi * fi);
                V::store (zIm + j * w, -(zr * fi + zi * fr));
            }

            const auto [yRe, yIm] = transform<V> (zRe, zIm, zRe == re ? otherRe : re, zIm == im ? otherIm : im, sp);

            for (int lane = 0; lane < w; ++lane)
            {
                auto* y = middles + first + 2 * blockPoints * lane;
                for (int i = 0; i < blockPoints; ++i)
                {
                    y[i] = yRe[i * w + lane];
                    y[blockPoints + i] = -yIm[i * w + lane];
                }
            }
        }
    }

    // Whether no lane of v is above bound.
    template <typename V>
    bool noneAbove (typename V::Vec v, float bound) noexcept
    {
        float lanes[(size_t) V::width];
        V::store (lanes, v);
        return std::all_of (lanes, lanes + V::width, [bound] (float x) { return x <= bound; });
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
        float* transforms;  // room for four transforms in the widest lanes
    };

    // Quarter q of halfway point u, by the same adds in the same order as below.
    float quarterAt (const float* halfGrid, int u, int q, const TruePeakMeter::Coefficients& c) noexcept
    {
        auto sum = 0.0f;
        for (int k = 0; k < TruePeakMeter::quarterTaps; ++k)
            sum = sum + c.quarters[(size_t) q][(size_t) k][0] * halfGrid[u + k];
        return sum;
    }

    // The quarters: four vectors at once, so that the adds of one do not wait for another's.
    template <typename V>
    __attribute__ ((always_inline)) inline void interpolate (const Grid& grid, const TruePeakMeter::Coefficients& c) noexcept
    {
        constexpr int w = V::width;
        const auto n = grid.n;
        halfwayPoints<V> (grid.samples, n, grid.middles, grid.transforms, spectrum());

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

            auto& skipped = grid.skipped[u / group];
            skipped = noneAbove<V> (largest, grid.bound);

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
        const auto* samples = audio.getReadPointer ((int) c);
        channel.samples.insert (channel.samples.end(), samples, samples + numFrames);
        const auto waiting = (int) channel.samples.size() - (halfwayTaps - 1);

        if (waiting >= stretch)
            run (channel, waiting / stretch * stretch, s);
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

TruePeakMeter::Reading TruePeakMeter::reading() const
{
    // The reconstruction rings on after the last sample: silence as long as both windows
    // brings it out, down to grid points of silence, and on to the end of the stretch.
    Reading result { 0.0, 0.0 };
    Scratch flush;

    for (auto channel : channels)
    {
        const auto waiting = (int) channel.samples.size() - (halfwayTaps - 1) + halfwayTaps + quarterTaps;
        const auto n = (waiting + stretch - 1) / stretch * stretch;
        channel.samples.resize ((size_t) (halfwayTaps - 1 + n), 0.0f);
        run (channel, n, flush);

        if (channel.peak > result.peak)
            result = { channel.peak, channel.samplesAroundPeak };
    }

    return result;
}

void TruePeakMeter::run (Channel& channel, int n, Scratch& s) const
{
    // The loads of the last group reach a group past the points.
    const auto stride = (2 * n + group - 1) / group * group;
    s.middles.resize ((size_t) stride);
    s.halfGrid.assign (channel.halfGrid.begin(), channel.halfGrid.end());
    s.halfGrid.resize ((size_t) (quarterTaps - 1 + stride + group), 0.0f);
    s.quarters.resize ((size_t) (3 * stride));
    s.skipped.resize ((size_t) (stride / group));
    s.transforms.resize ((size_t) (4 * fftSize * widest));

    // The peak only grows, so a point under the screen of the peak so far stays under it.
    auto peak = channel.peak;
    const Grid grid { channel.samples.data(), n, stride, s.middles.data(), s.halfGrid.data(), s.quarters.data(), s.skipped.data(),
                      (float) (peak * screen / quarterGain), s.transforms.data() };

   #if BRIMSTACK_X86
    if (useAvx2)
        interpolateAvx2 (grid, coefficients);
    else
   #endif
        interpolateBaseline (grid, coefficients);

    // Each grid point, in time order, is judged once its next is known: a point of the halfway
    // grid, then its three quarters.
    // Halfway point v lies about v / 2 + 107 samples into the channel's samples.
    double before = std::abs (channel.before[0]), at = std::abs (channel.before[1]);
    auto samplesAroundPeak = channel.samplesAroundPeak;
    int point = 0;
    const auto judge = [&] (double next)
    {
        if (at > peak * screen && at >= before && at >= next)
        {
            if (const auto top = vertex (before, at, next); top > peak)
            {
                peak = top;
                const auto* around = channel.samples.data() + point / 2 + 107;
                samplesAroundPeak = 0.0;
                for (int k = -8; k <= 8; ++k)
                    samplesAroundPeak = juce::jmax (samplesAroundPeak, (double) std::abs (around[k]));
            }
        }

        before = at;
        at = next;
    };

    // A group none of whose points passes the screen holds no peak either (the screen only
    // rises along the run): its magnitudes are screened a vector at a time.
    using V = Lanes<4>;
    const auto below = [&] (int u)
    {
        auto screened = (float) (peak * screen);
        if ((double) screened > peak * screen)
            screened = std::nextafter (screened, 0.0f);

        auto largest = V::splat (0.0f);
        for (int k = 0; k < group; k += V::width)
        {
            largest = V::larger (largest, V::magnitude (V::load (s.halfGrid.data() + u + quarter - 1 + k)));
            for (int q = 0; q < 3; ++q)
                largest = V::larger (largest, V::magnitude (V::load (s.quarters.data() + q * stride + u + k)));
        }

        return noneAbove<V> (largest, screened);
    };

    for (int u = 0; u < 2 * n; u += group)
    {
        const auto end = u + group;

        // No point of a skipped group is a peak, but its first is the neighbour of the point
        // before it, and its last of the point after it.
        point = u;
        if (const auto skipped = s.skipped[(size_t) (u / group)] != 0; skipped || below (u))
        {
            judge (std::abs (s.halfGrid[(size_t) (u + quarter - 1)]));
            at = std::abs (skipped ? quarterAt (s.halfGrid.data(), end - 1, 3, coefficients) : s.quarters[(size_t) (2 * stride + end - 1)]);
            continue;
        }

        for (int v = u; v < end; ++v)
        {
            point = v;
            judge (std::abs (s.halfGrid[(size_t) (v + quarter - 1)]));
            for (int q = 0; q < 3; ++q)
                judge (std::abs (s.quarters[(size_t) (q * stride + v)]));
        }
    }

    channel.peak = peak;
    channel.samplesAroundPeak = samplesAroundPeak;
    channel.before[0] = (float) before;
    channel.before[1] = (float) at;
    channel.samples.erase (channel.samples.begin(), channel.samples.begin() + n);
    channel.halfGrid.assign (s.halfGrid.begin() + 2 * n, s.halfGrid.begin() + 2 * n + quarterTaps - 1);
}
