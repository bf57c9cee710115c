#pragma once

#include <cmath>
#include <cstdint>

#if defined (__x86_64__) || defined (__i386__)
 #define BRIMSTACK_X86 1
#else
 #define BRIMSTACK_X86 0
#endif

// Whether this CPU runs the 8-lane paths. Elsewhere than on a PC the 4-lane baseline is the only
// path (NEON on 64-bit ARM).
inline bool cpuHasAvx2() noexcept
{
   #if BRIMSTACK_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
   #else
    return false;
   #endif
}

// Width floats processed as one, in GCC/Clang vector types: 4 lanes are the SSE2 of the baseline
// build, 8 lanes become AVX2 inside a function compiled for AVX2. Every operation keeps the
// rounding and NaN behaviour of the scalar expression it stands for.
template <int Width>
struct LaneTypes; // the types, and a broadcast spelled out lane by lane, for each width

template <>
struct LaneTypes<4>
{
    typedef float Vec __attribute__ ((vector_size (16)));
    typedef std::int32_t Bits __attribute__ ((vector_size (16)));
    typedef float Unaligned __attribute__ ((vector_size (16), aligned (alignof (float)), may_alias));

    static Vec splat (float x) noexcept { return Vec { x, x, x, x }; }
};

template <>
struct LaneTypes<8>
{
    typedef float Vec __attribute__ ((vector_size (32)));
    typedef std::int32_t Bits __attribute__ ((vector_size (32)));
    typedef float Unaligned __attribute__ ((vector_size (32), aligned (alignof (float)), may_alias));

    static Vec splat (float x) noexcept { return Vec { x, x, x, x, x, x, x, x }; }
};

template <int Width>
struct Lanes
{
    static constexpr int width = Width;
    using Vec = typename LaneTypes<Width>::Vec;
    using Bits = typename LaneTypes<Width>::Bits;
    using Unaligned = typename LaneTypes<Width>::Unaligned;

    static Vec load (const float* p) noexcept { return *reinterpret_cast<const Unaligned*> (p); }
    static void store (float* p, Vec v) noexcept { *reinterpret_cast<Unaligned*> (p) = v; }

    static Vec splat (float x) noexcept { return LaneTypes<Width>::splat (x); }

    // a, unless b is larger (smaller): a NaN in a loses, as in the scalar a > b ? a : b.
    static Vec larger (Vec a, Vec b) noexcept { return a > b ? a : b; }
    static Vec smaller (Vec a, Vec b) noexcept { return a < b ? a : b; }
    static Vec magnitude (Vec x) noexcept { return (Vec) ((Bits) x & 0x7fffffff); }

    // The lanes half a vector on from a: a's upper half, then b's lower half.
    static Vec halfOn (Vec a, Vec b) noexcept
    {
        if constexpr (Width == 4)
            return __builtin_shufflevector (a, b, 2, 3, 4, 5);
        else
            return __builtin_shufflevector (a, b, 4, 5, 6, 7, 8, 9, 10, 11);
    }
};

// The single samples at the end of a run that fills no whole vector.
template <>
struct Lanes<1>
{
    static constexpr int width = 1;
    typedef float Vec;

    static Vec load (const float* p) noexcept { return *p; }
    static void store (float* p, Vec v) noexcept { *p = v; }
    static Vec larger (Vec a, Vec b) noexcept { return a > b ? a : b; }
    static Vec magnitude (Vec x) noexcept { return std::fabs (x); }
};
