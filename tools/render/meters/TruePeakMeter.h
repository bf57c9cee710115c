#pragma once

#include "SecondCore.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

// The true peak: the largest magnitude of the waveform the samples stand for, between them as
// well as at them. The band-limited reconstruction is read on a grid 8 times finer than the
// samples, in two steps: the points halfway between the samples (a Kaiser-windowed sinc over
// 224 samples, beta 7), then the quarters between those (a windowed sinc over 16 of them, beta
// 7); each highest point of the grid is refined by the parabola through it and its neighbours.
//
// The error, worked out for a sine of any phase: the halfway points are within 0.0005 of the
// sine up to 0.49 of the rate, the quarters add at most 0.0002 and pass the first error on at
// most twice, so the grid is within 0.0012 of the waveform (0.01 dB); the parabola misses the
// peak between grid points by at most 0.005 dB. Above 0.49 of the rate the reconstruction fades
// out, as every practical one must. (A 4x meter without refinement misses up to 0.7 dB.)
//
// The halfway points are the long filter's work, so they are made by fast convolution: blocks
// of 800 points from 1023 samples, two blocks at once as the real and imaginary parts of one
// 1024-point transform, a transform in each lane of a vector. The blocks lie at fixed places in
// the stream and a lane's arithmetic is the same whatever the vector's width: the grid is
// computed in single precision with plain multiplies and adds in one fixed order, so every
// machine and vector width, and any split of the stream into stretches, reads the same bits.
class TruePeakMeter
{
public:
    static constexpr int halfwayTaps = 224;    // samples each halfway point is made of
    static constexpr int quarterTaps = 16;     // points of the halfway grid each quarter is made of

    static constexpr int fftSize = 1024;
    static constexpr int blockPoints = fftSize - halfwayTaps;  // halfway points each block gives
    // The frames a channel takes at a time: a pair of blocks in each of 8 lanes. Frames short of
    // it wait for the next ones, or for the end.
    static constexpr int stretch = 2 * blockPoints * 8;

    // From this many frames on, add() reads the channels on two cores.
    static constexpr int longStretch = 2 * stretch;

    explicit TruePeakMeter (int numChannels);

    void add (const juce::AudioBuffer<float>& audio, int numFrames);

    // Linear, the largest of every channel's, with the ringing after the last sample counted.
    double peak() const { return reading().peak; }

    // The peak, and the largest sample magnitude within 8 frames of it: how far the peak rises
    // over the samples it lies among.
    struct Reading
    {
        double peak, samples;
    };
    Reading reading() const;

    // Each coefficient as many times as the widest vector has lanes, loaded as it is.
    using Lanes8 = std::array<float, 8>;
    struct Coefficients
    {
        std::array<std::array<Lanes8, quarterTaps>, 4> quarters;        // [q]: q/4 of the way to the next point
    };

private:
    struct Channel
    {
        std::vector<float> samples = std::vector<float> (halfwayTaps - 1, 0.0f);     // the last ones read, then those waiting
        std::vector<float> halfGrid = std::vector<float> (quarterTaps - 1, 0.0f);    // the same for the halfway grid
        float before[2] {};     // the last two grid points so far: the very last is judged once the next is known
        double peak = 0.0, samplesAroundPeak = 0.0;
    };

    struct Scratch
    {
        std::vector<float> middles, halfGrid, quarters, transforms;
        std::vector<char> skipped;
    };

    // Reads the channel's first n waiting samples, n a whole number of stretches.
    void run (Channel&, int n, Scratch&) const;

    alignas (32) Coefficients coefficients {};
    double quarterGain = 0.0;   // the most a quarter can be of the largest point it is made of
    std::vector<Channel> channels;
    Scratch scratch, secondScratch;
    // Started by the first long stretch of stereo; a copy of the meter starts its own.
    struct OwnCore
    {
        std::unique_ptr<SecondCore> core;

        OwnCore() = default;
        OwnCore (const OwnCore&) noexcept {}
        OwnCore& operator= (const OwnCore&) noexcept { return *this; }
        OwnCore (OwnCore&&) noexcept = default;
        OwnCore& operator= (OwnCore&&) noexcept = default;
    } secondCore;
    bool useAvx2;
};
