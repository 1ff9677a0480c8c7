// Per-sample math kernels of the voices and drums: sine, exp, tanh, polyBLEP, wrapping.
//
// The library versions cost 7 to 30 ns a call, which eight voices cannot afford per sample.
// These stay within about 1e-9 of the exact functions (far inside float rounding of the
// output) and never hit undefined behaviour on a NaN: rounding is done by the 1.5 * 2^52
// addition trick instead of integer conversion. They are also free of branches, choosing
// with sign-bit masks (whenNegative) rather than comparisons: under GCC's default
// -ftrapping-math a floating comparison keeps a loop from being vectorised, and the voice
// loops rely on running two or more voices per instruction.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Loops that run the voices (or pads) side by side go wider on x86 processors with AVX2 or
// AVX-512: such a function is built once per instruction set and the loader picks one version
// once, through a GNU indirect function. Every version gives the same bits: none may fuse a
// multiply and an add (AVX2 alone has no fused instructions; where the AVX-512 version could
// fuse, GCC is told not to, and Clang, which would fuse by default, builds no such version,
// nor does a GCC before 11, which does not know the x86-64-v4 level).
// Sanitizer runtimes start after the loader resolves indirect functions, so those builds keep
// the one portable version.
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  #define QOB_SANITIZED 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define QOB_SANITIZED 1
#endif

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && ! defined(__clang__) && __GNUC__ >= 11 \
    && ! defined(QOB_SANITIZED)
 #define QOB_WIDE_KERNEL __attribute__ ((target_clones ("arch=x86-64-v4", "avx2", "default"), optimize ("fp-contract=off")))
#elif defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__)) && ! defined(QOB_SANITIZED)
 #define QOB_WIDE_KERNEL __attribute__ ((target_clones ("avx2", "default")))
#else
 #define QOB_WIDE_KERNEL
#endif

namespace qob::voice_math
{

constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double inverseTwoPi = 0.15915494309189533576888376337251;

// Nearest integer (ties to even) for |x| < 2^51, in the default rounding mode. Needs no
// SSE4.1 and no libm call. Strict IEEE evaluation keeps (x + m) - m from being folded;
// -ffast-math would break it and is not used.
inline double roundNearest (double x) noexcept
{
    constexpr double magic = 6755399441055744.0; // 1.5 * 2^52
    return (x + magic) - magic;
}

inline std::uint64_t bitsOf (double x) noexcept
{
    std::uint64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline double fromBits (std::uint64_t b) noexcept
{
    double x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// `a` when d has its sign bit set (d < 0, or -0), else `b`.
inline double whenNegative (double d, double a, double b) noexcept
{
    const std::uint64_t mask = 0 - (bitsOf (d) >> 63);
    return fromBits ((bitsOf (a) & mask) | (bitsOf (b) & ~mask));
}

inline double floorFast (double x) noexcept
{
    const double r = roundNearest (x);
    return r - whenNegative (x - r, 1.0, 0.0);
}

// Fractional part in [0, 1); a tiny negative input would round up to exactly 1, which
// callers treat as a phase, so it wraps to 0.
inline double wrap (double x) noexcept
{
    const double r = x - floorFast (x);
    return whenNegative (r - 1.0, r, 0.0);
}

// The same for x known to lie in [0, 2): a phase in [0, 1) plus a step below 1.
inline double wrapOnce (double x) noexcept
{
    return whenNegative (x - 1.0, x, x - 1.0);
}

// The same for x within one of [0, 1), that is in [-1, 2): the same result as wrap in fewer
// dependent steps, for chains that wait on it.
inline double wrapNear (double x) noexcept
{
    const double up = x + 1.0, down = x - 1.0;
    return whenNegative (x, whenNegative (up - 1.0, up, 0.0), whenNegative (down, x, down));
}

inline double truncate (double x) noexcept
{
    return std::copysign (floorFast (std::fabs (x)), x);
}

// (-1)^((n - 1) / 2) (2 pi)^n / n!, the Taylor coefficient of s^n in sin(2 pi s), for odd n.
constexpr double taylorSinCoefficient (int n)
{
    double c = 1.0;
    for (int i = 1; i <= n; ++i)
        c *= twoPi / i;
    return ((n - 1) / 2) % 2 == 0 ? c : -c;
}

// sin(2 pi t) for a finite t in cycles. The argument is reduced to a quarter wave and
// evaluated by the odd Taylor polynomial of degree 13 (error below 7e-10), in Estrin's
// order: chained engines (FM runs four sines in a row) are bound by its latency.
inline double sinCycles (double t) noexcept
{
    constexpr double c1 = taylorSinCoefficient (1);
    constexpr double c3 = taylorSinCoefficient (3);
    constexpr double c5 = taylorSinCoefficient (5);
    constexpr double c7 = taylorSinCoefficient (7);
    constexpr double c9 = taylorSinCoefficient (9);
    constexpr double c11 = taylorSinCoefficient (11);
    constexpr double c13 = taylorSinCoefficient (13);

    const double r = t - roundNearest (t);               // [-0.5, 0.5]
    const double s = 0.25 - std::fabs (0.25 - std::fabs (r)); // folded onto [0, 0.25]
    const double z = s * s;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double low = (c1 + c3 * z) + z2 * (c5 + c7 * z);
    const double high = (c9 + c11 * z) + z2 * c13;
    return std::copysign (s * (low + z4 * high), r);
}

inline double cosCycles (double t) noexcept
{
    return sinCycles (t + 0.25);
}

// 2^y for |y| < 1000, relative error below 1e-11: the Taylor polynomial of e^x to degree 9,
// evaluated in Estrin's order for latency.
inline double exp2Bounded (double y) noexcept
{
    // The rounding addition leaves k in the low mantissa bits of `shifted`, from where it
    // goes straight into the exponent field without an integer conversion.
    constexpr double magic = 6755399441055744.0;
    const double shifted = y + magic;
    const double k = shifted - magic;
    const double x = (y - k) * 0.69314718055994530942; // |x| <= ln2 / 2

    constexpr double i2 = 1.0 / 2.0, i3 = 1.0 / 6.0, i4 = 1.0 / 24.0, i5 = 1.0 / 120.0,
                     i6 = 1.0 / 720.0, i7 = 1.0 / 5040.0, i8 = 1.0 / 40320.0, i9 = 1.0 / 362880.0;
    const double x2 = x * x;
    const double x4 = x2 * x2;
    const double low = (1.0 + x) + x2 * (i2 + i3 * x);
    const double middle = (i4 + i5 * x) + x2 * (i6 + i7 * x);
    const double high = i8 + i9 * x;
    const double p = (low + x4 * middle) + (x4 * x4) * high;

    return p * fromBits ((bitsOf (shifted) + 1023) << 52);
}

// 2^y for any y: saturates to 2^-1020 and 2^1020 (a NaN may stay NaN).
inline double exp2Fast (double y) noexcept
{
    y = whenNegative (y - 1020.0, y, 1020.0);
    y = whenNegative (-1020.0 - y, y, -1020.0);
    return exp2Bounded (y);
}

inline double expFast (double x) noexcept
{
    return exp2Fast (x * 1.4426950408889634074);
}

// tanh through one exponential; absolute error about 1e-15.
inline double tanhFast (double x) noexcept
{
    const double a = whenNegative (std::fabs (x) - 20.0, std::fabs (x), 20.0);
    const double e = exp2Bounded (a * 2.8853900817779268147); // e^(2a), a at most 20
    return std::copysign (1.0 - 2.0 / (e + 1.0), x);
}

// The two-sample polynomial correction of a unit step at phase 0, for phase p in [0, 1)
// and increment dt, with inverseDt = 1 / dt; meaningful only while 0 < dt < 0.5.
// 2t - t^2 - 1 = -(t - 1)^2 just after the step (p < dt, t = p / dt) and
// t^2 + 2t + 1 = (t + 1)^2 just before it (p > 1 - dt, t = (p - 1) / dt).
inline double blep (double p, double dt, double inverseDt) noexcept
{
    const double t = p * inverseDt;
    const double after = t - 1.0;
    const double before = (t - inverseDt) + 1.0;
    return whenNegative (p - dt, -(after * after), whenNegative ((1.0 - dt) - p, before * before, 0.0));
}

// Band-limited sawtooth for 0 < dt < 0.5.
inline double sawBlep (double p, double dt, double inverseDt) noexcept
{
    return (2.0 * p - 1.0) - blep (p, dt, inverseDt);
}

inline std::uint32_t xorshift (std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A raw xorshift value mapped onto -1 to 1.
inline double bipolar (std::uint32_t x) noexcept
{
    return static_cast<double> (x) / 2147483648.0 - 1.0;
}

} // namespace qob::voice_math
