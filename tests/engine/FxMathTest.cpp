// The inline tanh, 2^x, log2 and sine the effects run on agree with the library to float precision.
#include "engine/EffectMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace em = qob::effect_math;

TEST (FxMath, ApproximationsAgreeWithTheLibrary)
{
    constexpr double twoPi = 6.283185307179586;
    // Each error is the worst seen over its sweep; every sweep casts to float first, so the
    // approximation and the double reference see the same input and only the approximation's own
    // error is measured.
    double tanhError = 0.0, exp2Error = 0.0, sinError = 0.0, smallSinError = 0.0;
    int laneMismatches = 0; // the four-lane sine must give the one-value sine's bits

    for (double x = -12.0; x <= 12.0; x += 0.000731)
    {
        const auto xf = static_cast<float> (x);
        const auto exact = std::tanh (static_cast<double> (xf));
        // Relative where the value is small, absolute near +-1.
        tanhError = std::max (tanhError, std::abs (em::saturate (xf) - exact) / std::max (std::abs (exact), 0.25));
    }
    for (double y = -120.0; y <= 120.0; y += 0.00917)
    {
        const auto yf = static_cast<float> (y);
        const auto exact = std::exp2 (static_cast<double> (yf));
        // Relative error throughout: exact runs from 2^-120 to 2^120 here, so an absolute bound
        // would say nothing at either end.
        exp2Error = std::max (exp2Error, std::abs (em::exp2 (yf) - exact) / exact);
    }
    for (double t = -30.0; t <= 30.0; t += 0.000377)
    {
        const auto tf = static_cast<float> (t);
        // sinTurns takes its angle in turns, so one unit is a full cycle and the reference is
        // sin(2πt).
        sinError = std::max (sinError, std::abs (em::sinTurns (tf) - std::sin (twoPi * static_cast<double> (tf))));
        // The lanes also take a negated argument, one shifted by a quarter turn and a very large
        // one (up to 3e7 turns). memcmp counts any bit difference, including +0 against -0.
        const auto lanes = em::sinTurns (em::Quad { tf, -tf, tf + 0.25f, tf * 1.0e6f });
        const float one[4] = { em::sinTurns (tf), em::sinTurns (-tf), em::sinTurns (tf + 0.25f), em::sinTurns (tf * 1.0e6f) };
        for (int k = 0; k < 4; ++k)
            laneMismatches += std::memcmp (&lanes[k], &one[k], sizeof (float)) != 0 ? 1 : 0;
    }
    // sinSmall takes radians and is checked only over ±0.4, against an absolute bound.
    for (double x = -0.4; x <= 0.4; x += 0.0000731)
    {
        const auto xf = static_cast<float> (x);
        smallSinError = std::max (smallSinError, std::abs (em::sinSmall (xf) - std::sin (static_cast<double> (xf))));
    }

    // Absolute near 1, relative further out (the result's own rounding grows with its size).
    double log2Error = 0.0;
    const auto log2Miss = [] (float x)
    {
        const auto exact = std::log2 (static_cast<double> (x));
        return std::abs (em::log2Positive (x) - exact) / std::max (std::abs (exact), 1.0);
    };
    // Geometric sweep: each step multiplies by 1.000913, giving about 151,000 points over sixty
    // decades.
    for (double x = 1.0e-30; x < 1.0e30; x *= 1.000913)
        log2Error = std::max (log2Error, log2Miss (static_cast<float> (x)));
    // Spot checks just either side of 1/√2 and √2, at exactly 1, at the smallest normal float and
    // at the largest finite float.
    for (const float edge : { 1.0f, 0.70710677f, 0.70710683f, 1.4142135f, 1.4142137f, std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::max() })
        log2Error = std::max (log2Error, log2Miss (edge));

    EXPECT_LT (log2Error, 2e-7);
    EXPECT_LT (tanhError, 5e-7);
    EXPECT_LT (exp2Error, 3e-7);
    EXPECT_LT (sinError, 3e-7);
    EXPECT_EQ (laneMismatches, 0);
    EXPECT_LT (smallSinError, 1e-7);

    // Tiny arguments keep their precision, and the extremes stay bounded.
    EXPECT_FLOAT_EQ (em::saturate (1.0e-6f), 1.0e-6f);
    EXPECT_EQ (em::saturate (0.0f), 0.0f);
    EXPECT_EQ (em::saturate (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (em::saturate (-std::numeric_limits<float>::infinity()), -1.0f);
    // Only the magnitude is checked for NaN; the sign of the result is left open.
    EXPECT_EQ (std::abs (em::saturate (std::numeric_limits<float>::quiet_NaN())), 1.0f);
}

TEST (FxMath, SettingsRoundHalfAwayFromZero)
{
    struct Case
    {
        float value;
        int expected;
    };
    // 2.4999998 and 0.49999997 are the floats just below a half, so they must round down. NaN
    // gives 0, and values far out of range stop at ±1000000.
    const Case cases[] = { { 2.0f, 2 }, { 2.5f, 3 }, { 2.4999998f, 2 }, { 0.49999997f, 0 }, { -0.5f, -1 },
                           { -1.4f, -1 }, { 7.0f, 7 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
                           { 3.0e9f, 1000000 }, { -std::numeric_limits<float>::infinity(), -1000000 } };
    for (const auto& c : cases)
        EXPECT_EQ (em::roundedSetting (c.value), c.expected) << c.value;
}
