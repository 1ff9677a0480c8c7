// Per-sample helpers shared by the effect devices, the modulation source and the master chain.
//
// The saturators run up to four times per sample, on the critical path of the chain; these
// inline versions agree with the exact functions to within a few float ulps over the ranges
// used here, without calls or data-dependent branches.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qob::effect_math
{

// Splits 2^y into 2^n (exact, through the float's exponent bits) and e^u - 1 for the rest,
// u = (y - n) ln 2 within +-0.35. The series to u^7, grouped so its terms evaluate side by
// side, leaves a relative error below 1e-8. y is held within +-126.
struct PowerOfTwo
{
    float scale;        // 2^n
    float expm1;        // 2^(y - n) - 1
    bool whole;         // n == 0: expm1 alone is 2^y - 1 to full relative precision
};

inline PowerOfTwo splitExp2 (float y) noexcept
{
    y = y < -126.0f ? -126.0f : (y > 126.0f ? 126.0f : y);
    const auto n = static_cast<int> (y >= 0.0f ? y + 0.5f : y - 0.5f);
    const auto u = (y - static_cast<float> (n)) * 0.693147181f;
    const auto u2 = u * u;
    const auto u4 = u2 * u2;
    const auto low = (1.0f + u * 0.5f) + u2 * (1.0f / 6.0f + u * (1.0f / 24.0f));
    const auto high = (1.0f / 120.0f + u * (1.0f / 720.0f)) + u2 * (1.0f / 5040.0f);
    const auto bits = static_cast<std::uint32_t> (n + 127) << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return { scale, u * (low + u4 * high), n == 0 };
}

// 2^y, relative error below 1e-7.
inline float exp2 (float y) noexcept
{
    const auto p = splitExp2 (y);
    return (1.0f + p.expm1) * p.scale;
}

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

// tanh as (e^2a - 1) / (e^2a + 1), a = |x| held at 9 (where tanh is 1 in float), with
// e^2a - 1 taken without cancellation so small arguments keep their precision. No branches:
// the saturators see noise, and a mispredicted branch costs more than the arithmetic. The
// choices are made on integer bits (for floats of one sign their order is the integers'),
// which compilers keep as selects. Something that is not a number comes out as +-1.
inline float saturate (float x) noexcept
{
    const auto magnitudeBits = bitsOf (x) & 0x7fffffffu;
    const auto a = fromBits (magnitudeBits < 0x41100000u ? magnitudeBits : 0x41100000u); // 9
    // 2a log2 e lies in 0 .. 26, so it needs neither the general range hold nor sign rounding.
    const auto y = 2.885390082f * a;
    const auto n = static_cast<int> (y + 0.5f);
    const auto u = (y - static_cast<float> (n)) * 0.693147181f;
    const auto u2 = u * u;
    const auto u4 = u2 * u2;
    const auto low = (1.0f + u * 0.5f) + u2 * (1.0f / 6.0f + u * (1.0f / 24.0f));
    const auto high = (1.0f / 120.0f + u * (1.0f / 720.0f)) + u2 * (1.0f / 5040.0f);
    const auto expm1 = u * (low + u4 * high);
    const auto scale = fromBits (static_cast<std::uint32_t> (n + 127) << 23);
    const auto scaled = (1.0f + expm1) * scale - 1.0f;
    const auto wholeMask = 0u - static_cast<std::uint32_t> (n == 0);
    const auto em1 = fromBits ((bitsOf (expm1) & wholeMask) | (bitsOf (scaled) & ~wholeMask));
    return std::copysign (em1 / (em1 + 2.0f), x);
}

// sin(2 pi t) for any finite t (in turns), error below 1e-7: folded onto a quarter turn, then
// the odd series to the 13th power.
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
