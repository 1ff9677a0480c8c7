// Per-sample helpers shared by the effect devices, the modulation source and the master chain.
//
// The saturators run up to four times per sample, on the critical path of the chain; these
// inline versions agree with the exact functions to within a few float ulps over the ranges
// used here, without calls or data-dependent branches. The exponential ones work on four
// lanes at once and stay in the vector registers: moving values between those and the
// integer registers for the exponent tricks cost more than the arithmetic.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qob::effect_math
{

inline std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline float fromBits (std::uint32_t b) noexcept
{
    float x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

//==============================================================================
// Four floats worked on as one. The stereo stages carry left and right in lanes 0 and 1, so
// each saturator or filter step costs one instruction sequence for both channels; the other
// two lanes ride along at zero. These are the compilers' generic vectors, so the same code
// runs on SSE and NEON.
typedef float Quad __attribute__ ((vector_size (16)));
typedef std::uint32_t QuadBits __attribute__ ((vector_size (16)));
typedef std::int32_t QuadInts __attribute__ ((vector_size (16)));

inline Quad pair (float left, float right) noexcept { return Quad { left, right, 0.0f, 0.0f }; }

// Per lane: `a` where the mask (a lane comparison) is set, else `b`.
inline Quad select (QuadInts mask, Quad a, Quad b) noexcept
{
    const auto m = (QuadBits) mask;
    return (Quad) ((m & (QuadBits) a) | (~m & (QuadBits) b));
}

inline Quad minimum (Quad a, Quad b) noexcept { return select (a < b, a, b); }
inline Quad magnitude (Quad x) noexcept { return (Quad) ((QuadBits) x & 0x7fffffffu); }

inline Quad splat (float x) noexcept { return Quad {} + x; }

// Lanes that are not finite numbers become 0.
inline Quad finiteOrZero (Quad x) noexcept
{
    return select (magnitude (x) <= 3.40282347e38f, x, Quad {});
}

// Held to low .. high lane by lane, like std::clamp (a NaN stays a NaN).
inline Quad clamp (Quad x, float low, float high) noexcept
{
    return select (x < low, splat (low), select (high < x, splat (high), x));
}

// Rounds y to the nearest integer (|y| < 2^22): the addition leaves n in the low mantissa
// bits of `shifted`, from where it moves into an exponent field without a conversion.
struct RoundedLanes
{
    Quad shifted, whole;
};

inline RoundedLanes roundLanes (Quad y) noexcept
{
    constexpr float magic = 12582912.0f; // 1.5 x 2^23
    const Quad shifted = y + magic;
    return { shifted, shifted - magic };
}

// 2^n for the integer n carried by `shifted`, -126 <= n <= 127.
inline Quad powerOfTwo (Quad shifted) noexcept
{
    return (Quad) (((QuadBits) shifted - (0x4b400000u - 127u)) << 23);
}

// 2^v - 1 for |v| <= 0.5: the series of e^u - 1 to u^7 with u = v ln 2 folded into the
// coefficients, grouped so its terms evaluate side by side; relative error below 1e-8.
inline Quad exp2MinusOne (Quad v) noexcept
{
    constexpr float c1 = 0.693147181f, c2 = 0.240226507f, c3 = 0.0555041087f, c4 = 0.00961812911f,
                    c5 = 0.00133335581f, c6 = 0.000154035304f, c7 = 0.0000152527338f;
    const Quad v2 = v * v;
    const Quad v4 = v2 * v2;
    const Quad low = (c1 + v * c2) + v2 * (c3 + v * c4);
    const Quad high = (c5 + v * c6) + v2 * c7;
    return v * (low + v4 * high);
}

// 2^y per lane, relative error below 1e-7; y is held within +-126 (a NaN lands on -126).
inline Quad exp2 (Quad y) noexcept
{
    y = select (y > -126.0f, y, Quad {} - 126.0f);
    y = minimum (y, Quad {} + 126.0f);
    const auto n = roundLanes (y);
    return (1.0f + exp2MinusOne (y - n.whole)) * powerOfTwo (n.shifted);
}

inline float exp2 (float y) noexcept { return exp2 (Quad { y })[0]; }

// log2 per lane of positive normal floats, absolute error below 2e-7: the exponent from the
// bits, the mantissa folded onto [sqrt 1/2, sqrt 2) and its logarithm from the odd series of
// 2 atanh((m - 1) / (m + 1)), whose argument stays under 0.172.
inline Quad log2Positive (Quad x) noexcept
{
    // Counted from sqrt 1/2, the exponent field holds the whole octaves of the folded range.
    const auto offset = (QuadBits) x - 0x3f3504f3u;
    const Quad octaves = __builtin_convertvector ((QuadInts) offset >> 23, Quad);
    const auto m = (Quad) ((QuadBits) x - (offset & 0xff800000u));
    const Quad s = (m - 1.0f) / (m + 1.0f);
    const Quad s2 = s * s;
    const Quad s4 = s2 * s2;
    const Quad series = (1.0f + s2 * (1.0f / 3.0f)) + s4 * ((1.0f / 5.0f + s2 * (1.0f / 7.0f)) + s4 * (1.0f / 9.0f));
    return octaves + (2.0f * 1.44269504f) * s * series;
}

inline float log2Positive (float x) noexcept { return log2Positive (Quad { x, 1.0f, 1.0f, 1.0f })[0]; }

// tanh per lane as (e^2a - 1) / (e^2a + 1), a = |x| held at 9 (where tanh is 1 in float), with
// e^2a - 1 taken without cancellation so small arguments keep their precision. No branches:
// the saturators see noise, and a mispredicted branch costs more than the arithmetic.
// Something that is not a number comes out as +-1.
inline Quad saturate (Quad x) noexcept
{
    const Quad a = magnitude (x);
    const Quad held = select (a < 9.0f, a, Quad {} + 9.0f);
    const Quad y = 2.885390082f * held; // 2a log2 e, 0 .. 26
    const auto n = roundLanes (y);
    const Quad expm1 = exp2MinusOne (y - n.whole);
    // e^2a - 1 = 2^n (e^u - 1) + (2^n - 1): exact for n = 0, where the small arguments are,
    // and shorter on the saturators' path than rebuilding e^2a and subtracting.
    const Quad scale = powerOfTwo (n.shifted);
    const Quad em1 = expm1 * scale + (scale - 1.0f);
    const Quad t = em1 / (em1 + 2.0f);
    return (Quad) (((QuadBits) t & 0x7fffffffu) | ((QuadBits) x & 0x80000000u));
}

inline float saturate (float x) noexcept { return saturate (Quad { x })[0]; }

// sin(2 pi t) per lane for any finite t (in turns), error below 1e-7: folded onto a quarter
// turn, then the odd series to the 13th power.
inline Quad sinTurns (Quad t) noexcept
{
    // From 2^23 up every float is a whole number already (and too big for an int).
    const Quad truncated = __builtin_convertvector (__builtin_convertvector (t, QuadInts), Quad);
    auto v = t - select (magnitude (t) < 8388608.0f, truncated, t);                     // -1 .. 1
    v = select (v > 0.5f, v - 1.0f, select (v < -0.5f, v + 1.0f, v));                   // -0.5 .. 0.5
    v = select (v > 0.25f, 0.5f - v, select (v < -0.25f, -0.5f - v, v));                 // -0.25 .. 0.25
    const Quad x = v * 6.283185307f;
    const Quad x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f
               + x2 * (-1.0f / 39916800.0f + x2 * (1.0f / 6227020800.0f)))))));
}

// The same for one value, with the same steps in the same order (so the same bits), cheaper
// where only one is wanted.
inline float sinTurns (float t) noexcept
{
    auto v = t - static_cast<float> (static_cast<std::int64_t> (t)); // -1 .. 1
    v = v > 0.5f ? v - 1.0f : (v < -0.5f ? v + 1.0f : v);          // -0.5 .. 0.5
    v = v > 0.25f ? 0.5f - v : (v < -0.25f ? -0.5f - v : v);        // -0.25 .. 0.25
    const auto x = v * 6.283185307f;
    const auto x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f
               + x2 * (-1.0f / 39916800.0f + x2 * (1.0f / 6227020800.0f)))))));
}

// sin for the small angles of the filter tuning (|x| up to about 0.4), exact to float
// precision with five terms.
inline float sinSmall (float x) noexcept
{
    const auto x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f)))));
}

inline Quad sinSmall (Quad x) noexcept
{
    const Quad x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f)))));
}

// An integer-valued setting stored as a float, rounded half away from zero; anything that is
// not a number counts as 0, and absurd values are held far outside every valid range.
inline int roundedSetting (float x) noexcept
{
    if (! (x == x) || std::abs (x) > 1.0e6f)
        return x > 1.0e6f ? 1000000 : (x < -1.0e6f ? -1000000 : 0);
    // In double the half is added exactly, so truncation rounds correctly.
    const auto held = static_cast<double> (x);
    return static_cast<int> (held >= 0.0 ? held + 0.5 : held - 0.5);
}

} // namespace qob::effect_math
