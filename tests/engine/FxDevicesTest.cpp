// The seven effect devices: dry paths, tap times, type changes, the filter's limit, TELECOM's
// hold, settled values, the wet clamp, and behaviour under automation.
#include "FxTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using fx_test::TestNoise;

namespace
{
// Returns a device prepared for the given rate, so its delay lines are sized before the first
// process call.
qob::DeviceEffect makeDevice (double rate)
{
    qob::DeviceEffect device;
    device.prepare (rate);
    return device;
}

// fxType is a float field, so the integer type is cast. The tests use types 0 to 7, with 0 as
// bypass.
qob::DeviceSettings deviceSettings (int type, float a, float b, float c, float mix)
{
    qob::DeviceSettings s;
    s.fxType = (float) type;
    s.fxA = a;
    s.fxB = b;
    s.fxC = c;
    s.fxMix = mix;
    return s;
}

// True if any sample in the line is non-zero. Used to tell which device types have written their
// delay lines.
bool anyNonZero (const std::vector<float>& line)
{
    for (auto x : line)
        if (x != 0.0f)
            return true;
    return false;
}

// Frequency of the ringing in `signal`, from its zero crossings (linearly interpolated).
double ringingFrequency (const std::vector<float>& signal, double rate, int crossingsWanted)
{
    // Each crossing's position is the sample before the sign change plus the fraction a / (a - b)
    // of the gap. For example, -1 followed by 3 puts the crossing 0.25 of the way to the next
    // sample.
    std::vector<double> crossings;
    for (std::size_t i = 1; i < signal.size() && (int) crossings.size() < crossingsWanted; ++i)
    {
        const double a = signal[i - 1], b = signal[i];
        if ((a < 0.0 && b >= 0.0) || (a > 0.0 && b <= 0.0))
            crossings.push_back ((double) (i - 1) + a / (a - b));
    }
    // Fewer than three crossings give no usable period, so 0 is returned and the caller's ratio
    // check fails.
    if (crossings.size() < 3)
        return 0.0;
    // n crossings span n - 1 half periods. At 48 kHz a 1000 Hz ring crosses every 24 samples, so
    // 12 crossings span 264 samples and 48000 x 11 / (2 x 264) = 1000.
    const auto halfPeriods = (double) (crossings.size() - 1);
    return rate * halfPeriods / (2.0 * (crossings.back() - crossings.front()));
}
} // namespace

// Two kinds of identity are checked: type 0 at any mix, and every type at mix 0. In both, the
// output must equal the input exactly for 5000 samples of noise.
TEST (FxDevices, BypassAndZeroMixReturnTheInputBitExactly)
{
    struct Case
    {
        int type;
        float mix;
    };
    std::vector<Case> cases { { 0, 0.3f }, { 0, 1.0f } };
    for (int type = 0; type <= 7; ++type)
        cases.push_back ({ type, 0.0f });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "type " << c.type << ", mix " << c.mix);
        auto device = makeDevice (48000.0);
        const auto s = deviceSettings (c.type, 0.3f, 0.8f, 0.6f, c.mix);
        TestNoise noise;

        for (int i = 0; i < 5000; ++i)
        {
            const auto l = noise.next(), r = noise.next() * 0.5f;
            const auto [outL, outR] = device.process (l, r, s);
            ASSERT_EQ (outL, l) << "sample " << i;
            ASSERT_EQ (outR, r) << "sample " << i;
        }

        // Bypass never runs the device, so its type and line index keep their prepared values.
        // With mix 0 the device still runs and advances its state while only the dry signal is
        // heard.
        if (c.type == 0)
        {
            EXPECT_EQ (device.lastType, -1) << "BYPASS does not run the device at all";
            EXPECT_EQ (device.lineIndex, 0u);
            continue;
        }

        EXPECT_EQ (device.lastType, c.type) << "the device runs with its mix at 0";
        EXPECT_EQ (device.lineIndex, 5000u);
        EXPECT_GT (device.level[0], 0.0f);
        // Only the four types 1, 2, 6 and 7 are expected to have written their delay lines.
        const bool writesLines = c.type == 1 || c.type == 2 || c.type == 6 || c.type == 7;
        EXPECT_EQ (anyNonZero (device.lineLeft), writesLines);
        EXPECT_EQ (anyNonZero (device.lineRight), writesLines);
    }
}

TEST (FxDevices, DelayTapsLandWhereTheTimesSay)
{
    const auto t1 = std::tanh (1.0);
    // SIDEBAND's expected value depends on the LFO angle at the moment the repeat is read, so it
    // is computed rather than written as a constant.
    const auto sidebandAt720 = [&] {
        // The repeat is rotated by the sideband angle, 721 LFO steps of 0.05 Hz in.
        const auto theta = 2.0 * 3.141592653589793 * (721.0 * 0.05 / 48000.0);
        return t1 * std::cos (theta) + 0.6 * t1 * std::sin (theta);
    }();

    struct Case
    {
        const char* name;
        double rate;
        int type;
        float a, b, c;
        // A firstRight of -1 means the right side must stay under the threshold for all 25000
        // frames.
        int firstLeft, firstRight; // -1: nothing within the window
        double valueLeft;
    };
    // LATTICE GRID and COIL REVERB are expected to answer later on the right than on the left: 912
    // against 624, and 1776 against 1104.
    const Case cases[] = {
        { "MAGNET at 0.483 s", 48000.0, 1, 0.5f, 0.0f, 1.0f, 23184, -1, 0.93 * t1 },
        // 352.8 frames: the first repeat is read a fifth of the way into the click.
        { "MAGNET between frames", 44100.0, 1, 0.0f, 0.0f, 1.0f, 352, -1, 0.93 * 0.2 * t1 },
        { "LATTICE GRID own and crossed taps", 48000.0, 2, 0.0f, 0.0f, 0.5f, 624, 912, 0.333 * t1 },
        { "COIL REVERB", 48000.0, 6, 0.0f, 0.0f, 1.0f, 1104, 1776, std::tanh (0.6) / 2.0 },
        { "SIDEBAND DELAY", 48000.0, 7, 0.0f, 0.0f, 0.0f, 720, -1, sidebandAt720 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto device = makeDevice (c.rate);
        const auto s = deviceSettings (c.type, c.a, c.b, c.c, 1.0f);

        int firstLeft = -1, firstRight = -1;
        double valueLeft = 0.0;
        // The 25000 frames cover the longest expected first tap, at 23184 frames.
        for (int i = 0; i < 25000; ++i)
        {
            const auto [l, r] = device.process (i == 0 ? 1.0f : 0.0f, 0.0f, s);
            if (i == 0)
                continue;
            // A threshold, not != 0: a tap a hair short of a whole frame reads a trace one frame early.
            if (firstLeft < 0 && std::abs (l) > 1e-4f)
            {
                firstLeft = i;
                valueLeft = l;
            }
            if (firstRight < 0 && std::abs (r) > 1e-4f)
                firstRight = i;
        }
        EXPECT_EQ (firstLeft, c.firstLeft);
        EXPECT_EQ (firstRight, c.firstRight);
        EXPECT_NEAR (valueLeft, c.valueLeft, 1e-5);
    }
}

// The device first runs 4000 samples of MAGNET with strong feedback, then switches to SIDEBAND. On
// the first sample after the switch, the level, smoothing, band and hold memories must be zero.
// Its output over the next 720 frames must still carry echoes. A fresh device under the same
// settings stays silent, so those echoes can only come from the kept lines.
TEST (FxDevices, ChangingTypeKeepsTheEchoesAndClearsTheMemories)
{
    auto device = makeDevice (48000.0);
    auto fresh = makeDevice (48000.0);
    TestNoise noise;

    const auto magnet = deviceSettings (1, 0.02f, 0.9f, 0.7f, 1.0f);
    for (int i = 0; i < 4000; ++i)
        device.process (noise.next() * 0.5f, noise.next() * 0.5f, magnet);
    ASSERT_GT (device.level[0], 0.01f);
    ASSERT_NE (device.smooth[0], 0.0f);

    const auto sideband = deviceSettings (7, 0.3f, 0.0f, 0.5f, 1.0f); // repeats after 720 frames
    float echoes = 0.0f, freshOutput = 0.0f;
    for (int i = 0; i < 720; ++i)
    {
        // Only the left output's peak is tracked, and only up to SIDEBAND's own repeat time, so
        // none of the new signal is counted.
        echoes = std::max (echoes, std::abs (device.process (0.0f, 0.0f, sideband).first));
        freshOutput = std::max (freshOutput, std::abs (fresh.process (0.0f, 0.0f, sideband).first));
        if (i == 0)
        {
            SCOPED_TRACE ("right after the switch");
            EXPECT_EQ (device.lastType, 7);
            EXPECT_EQ (device.level[0], 0.0f);
            EXPECT_EQ (device.level[1], 0.0f);
            EXPECT_EQ (device.smooth[0], 0.0f);
            EXPECT_EQ (device.band[0], 0.0f);
            EXPECT_EQ (device.hold[0], 0.0f);
        }
    }
    EXPECT_GT (echoes, 0.05f) << "SIDEBAND DELAY plays the echoes MAGNET DELAY left in the lines";
    EXPECT_EQ (freshOutput, 0.0f);
}

// The filter tunes to 60 x 220^A Hz, held to 0.12 of the rate. A = 1 asks for 13200 Hz, above the
// 5760 Hz limit at 48 kHz but below 23040 Hz at 192 kHz. A = 0.5 gives 60 x 14.8 = 890 Hz, inside
// either limit.
TEST (FxDevices, ResonantFilterCutoffIsHeldToAShareOfTheRate)
{
    // B = 1 rings clearly; C = 0 is the pure low-pass output.
    struct Case
    {
        double rate;
        float a;
        double expectedHz;
    };
    const Case cases[] = {
        { 48000.0, 1.0f, 5760.0 },    // 13.2 kHz asked, 0.12 x 48 kHz allowed
        { 48000.0, 0.9f, 5760.0 },    // 7.7 kHz asked, still held
        { 48000.0, 0.5f, 60.0 * std::sqrt (220.0) },
        { 192000.0, 1.0f, 13200.0 },  // the full range fits at 192 kHz
        { 192000.0, 0.9f, 60.0 * std::pow (220.0, 0.9) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " Hz, A " << c.a);
        auto device = makeDevice (c.rate);
        const auto s = deviceSettings (3, c.a, 1.0f, 0.0f, 1.0f);

        // A tiny impulse excites the ring while staying far from the wet clamp.
        std::vector<float> response;
        for (int i = 0; i < 4000; ++i)
            response.push_back (device.process (i == 0 ? 0.001f : 0.0f, 0.0f, s).first);

        // Damping pulls the ring a few percent off the tuned frequency (up to 3 % at 5760 Hz).
        EXPECT_NEAR (ringingFrequency (response, c.rate, 12) / c.expectedHz, 1.0, 0.04);
    }

    // Held means identical: A = 1 and A = 0.9 give the same output at 48 kHz, but not at 192 kHz.
    for (const auto rate : { 48000.0, 192000.0 })
    {
        auto full = makeDevice (rate);
        auto lower = makeDevice (rate);
        TestNoise noise;
        bool identical = true;
        for (int i = 0; i < 2000; ++i)
        {
            const auto x = noise.next() * 0.3f;
            // Outputs are compared with ==, so any difference in the held cutoff shows. Once
            // identical turns false, && short-circuits and neither device is processed again.
            identical = identical
                        && full.process (x, x, deviceSettings (3, 1.0f, 0.6f, 0.0f, 1.0f)).first
                               == lower.process (x, x, deviceSettings (3, 0.9f, 0.6f, 0.0f, 1.0f)).first;
        }
        EXPECT_EQ (identical, rate == 48000.0) << rate << " Hz";
    }
}

// The hold length follows 1 + 80 x B samples: B = 0.5 gives 41 and B = 0.3 gives 25. The held
// value may only change on a sample whose index is a multiple of the current hold length.
TEST (FxDevices, TelecomHoldsEachValueForItsHoldLength)
{
    // Halfway through, B may move: the new hold length counts from the device's own sample
    // count, not from the moment of the change.
    struct Case
    {
        float b;
        int holdLength;
        float laterB;
        int laterHoldLength;
    };
    const Case cases[] = { { 0.0f, 1, 0.0f, 1 },   { 0.5f, 41, 0.5f, 41 }, { 1.0f, 81, 1.0f, 81 },
                           { 0.5f, 41, 1.0f, 81 }, { 1.0f, 81, 0.3f, 25 }, { 0.3f, 25, 0.0f, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "B " << c.b << " then " << c.laterB);
        auto device = makeDevice (48000.0);
        const auto first = deviceSettings (4, 0.7f, c.b, 1.0f, 1.0f);
        const auto later = deviceSettings (4, 0.7f, c.laterB, 1.0f, 1.0f);
        TestNoise noise;

        int changes = 0, misplaced = 0;
        auto previous = device.hold[0];
        // 4860 samples are 60 of the longest holds. The switch at 2447 is not a multiple of 25, 41
        // or 81, so a hold timed from the switch would fail the modulo check.
        constexpr int samples = 81 * 60;
        constexpr int switchAt = 81 * 30 + 17;
        for (int i = 0; i < samples; ++i)
        {
            const bool switched = i >= switchAt;
            // The settings switch once, at switchAt, and stay switched.
            device.process (noise.next() * 0.8f, 0.0f, switched ? later : first);
            if (device.hold[0] != previous)
            {
                ++changes;
                if (i % (switched ? c.laterHoldLength : c.holdLength) != 0) // the first sample processed takes a value
                    ++misplaced;
            }
            previous = device.hold[0];
        }

        EXPECT_EQ (misplaced, 0) << "the held value only changes at the start of a hold";
        // Requiring at least half as many changes as there are longest holds means a hold that
        // never updates also fails.
        EXPECT_GE (changes, samples / std::max (c.holdLength, c.laterHoldLength) / 2) << "and it does change there";
    }
}

// Each type is fed a constant 0.1 on both sides for 40000 samples and must settle within 1e-5 of a
// known value. Filters that pass DC keep 0.1, and those that block it settle at 0. IMPACT with C =
// 1 is expected at its unducked value divided by 1.8.
TEST (FxDevices, SettleToKnownValuesOnASteadyInput)
{
    // Iterating the fixed-point equation 200 times gives the settled value. tanh has a slope of at
    // most 1, so the error shrinks by at least 0.45 each pass.
    const auto coil = [] {
        // Both lines hold v with v = tanh(0.45 v + 0.6 x) at x = 0.1.
        double v = 0.0;
        for (int i = 0; i < 200; ++i)
            v = std::tanh (0.45 * v + 0.06);
        return v;
    }();

    struct Case
    {
        const char* name;
        int type;
        float a, b, c;
        double expected;
    };
    const Case cases[] = {
        { "MAGNET DELAY without feedback", 1, 0.2f, 0.0f, 0.5f, std::tanh (0.1) },
        { "LATTICE GRID without feedback", 2, 0.3f, 0.0f, 0.5f, 0.999 * std::tanh (0.1) },
        { "RESONANT FILTER low-pass passes DC", 3, 0.5f, 0.5f, 0.0f, 0.1 },
        { "RESONANT FILTER high-pass blocks DC", 3, 0.5f, 0.5f, 1.0f, 0.0 },
        { "TELECOM blocks DC", 4, 0.5f, 0.5f, 0.5f, 0.0 },
        { "IMPACT without ducking", 5, 1.0f, 0.5f, 0.0f, 1.5 * std::tanh (1.0) },
        { "IMPACT ducked by the level", 5, 1.0f, 0.5f, 1.0f, 1.5 * std::tanh (1.0) / 1.8 },
        { "COIL REVERB", 6, 0.0f, 0.0f, 1.0f, coil },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto device = makeDevice (48000.0);
        const auto s = deviceSettings (c.type, c.a, c.b, c.c, 1.0f);
        std::pair<float, float> out;
        for (int i = 0; i < 40000; ++i)
            out = device.process (0.1f, 0.1f, s);
        EXPECT_NEAR (out.first, c.expected, 1e-5);
        EXPECT_NEAR (out.second, c.expected, 1e-5);
    }
}

// A resonant high-pass is fed a ±100 square at half the sample rate. It must reach the ±4 wet
// clamp exactly without ever going past it.
TEST (FxDevices, WetIsClampedAndNonFiniteInputIsSilenced)
{
    auto device = makeDevice (48000.0);
    const auto s = deviceSettings (3, 1.0f, 1.0f, 1.0f, 1.0f); // resonant high-pass, all wet
    bool reachedClamp = false;
    for (int i = 0; i < 200; ++i)
    {
        const auto x = i % 2 == 0 ? 100.0f : -100.0f;
        const auto [l, r] = device.process (x, x, s);
        ASSERT_LE (std::abs (l), 4.0f);
        ASSERT_LE (std::abs (r), 4.0f);
        reachedClamp = reachedClamp || std::abs (l) == 4.0f;
    }
    EXPECT_TRUE (reachedClamp);

    // A non-finite input sample counts as silence: the device goes on exactly as if it had
    // been fed zeros, its memories unpoisoned.
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // For each type, a device fed NaN and infinities runs beside one fed zeros in their place. The
    // two must then give equal output on 3000 samples of noise.
    for (int type = 1; type <= 7; ++type)
    {
        SCOPED_TRACE (::testing::Message() << "type " << type);
        auto poisoned = makeDevice (48000.0);
        auto silent = makeDevice (48000.0);
        const auto settings = deviceSettings (type, 0.1f, 0.9f, 0.5f, 0.5f);
        for (auto x : { 0.5f, nan, inf, -inf, 0.5f })
        {
            const auto [l, r] = poisoned.process (x, -x, settings);
            EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
            silent.process (std::isfinite (x) ? x : 0.0f, std::isfinite (x) ? -x : 0.0f, settings);
        }
        TestNoise noise;
        for (int i = 0; i < 3000; ++i)
        {
            const auto x = noise.next() * 0.5f;
            const auto a = poisoned.process (x, x, settings);
            const auto b = silent.process (x, x, settings);
            ASSERT_EQ (a.first, b.first) << "sample " << i;
            ASSERT_EQ (a.second, b.second) << "sample " << i;
        }
    }
}

// Every type at three rates is driven by noise with a spike of 8 every 997 samples, while A, B, C
// and mix jump at random. The output must stay finite and within the larger of the input's
// magnitude and 4. No heap allocation may happen inside the scope.
TEST (FxDevices, AutomationAtAnyRateStaysFiniteBoundedAndAllocationFree)
{
    for (const auto rate : { 1000.0, 44100.0, 192000.0 })
        for (int type = 1; type <= 7; ++type)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, type " << type);
            auto device = makeDevice (rate);
            TestNoise noise;
            auto s = deviceSettings (type, 0.5f, 0.5f, 0.5f, 0.5f);
            bool bounded = true;

            {
                testing_support::AllocationScope allocations;
                for (int i = 0; i < 12000; ++i)
                {
                    // Half the time every sample, otherwise every 64: fast and slow automation.
                    if (i % 64 == 0 || (i / 3000) % 2 == 1)
                    {
                        s.fxA = noise.between (0.0f, 1.0f);
                        s.fxB = noise.between (0.0f, 1.0f);
                        s.fxC = noise.between (0.0f, 1.0f);
                        s.fxMix = noise.between (0.0f, 1.0f);
                    }
                    // Every 997th sample is 8, twice the wet clamp, so there the bound is set by
                    // the input.
                    const auto x = i % 997 == 0 ? 8.0f : noise.next();
                    const auto [l, r] = device.process (x, -x, s);
                    bounded = bounded && std::isfinite (l) && std::isfinite (r)
                              && std::abs (l) <= std::max (std::abs (x), 4.0f) + 1e-5f
                              && std::abs (r) <= std::max (std::abs (x), 4.0f) + 1e-5f;
                }
                EXPECT_EQ (allocations.count(), 0u);
            }

            EXPECT_TRUE (bounded);
            for (auto m : { device.low[0], device.band[0], device.hold[0], device.smooth[0], device.level[0],
                            device.low[1], device.band[1], device.hold[1], device.smooth[1], device.level[1] })
                EXPECT_TRUE (std::isfinite (m));
            // Delay lines must stay within ±1 however the settings moved.
            for (const auto* line : { &device.lineLeft, &device.lineRight })
                for (auto v : *line)
                    ASSERT_LE (std::abs (v), 1.0f) << "lines only ever hold tanh of something";
        }
}

// A run of frames through processRun leaves the same bits and memories as the frames one by
// one, for every device, including runs longer than the device works through at once.
TEST (FxDevices, RunsMatchFrameByFrame)
{
    // Each type runs the same noisy input twice: once frame by frame, and once as runs cycling
    // through lengths 1, 5, 64, 200 and 3. The 420 runs are 84 cycles of 273 frames, 22932 frames
    // in all.
    for (int type = 0; type <= 7; ++type)
    {
        SCOPED_TRACE (::testing::Message() << "type " << type);
        auto byFrame = makeDevice (48000.0);
        auto byRun = makeDevice (48000.0);
        const auto s = deviceSettings (type, 0.35f, 0.7f, 0.8f, 0.9f);
        TestNoise noise;

        // Long enough (about 0.6 s) for every delay's taps to bring back what was written.
        constexpr int runLengths[] = { 1, 5, 64, 200, 3 };
        std::vector<float> left, right;
        int mismatches = 0;
        for (int r = 0; r < 420; ++r)
        {
            const auto length = runLengths[r % 5];
            left.resize ((std::size_t) length);
            right.resize ((std::size_t) length);
            for (int i = 0; i < length; ++i)
            {
                // Uneven channels (and now and then something that is not a number).
                left[(std::size_t) i] = (r == 7 && i == 2) ? std::numeric_limits<float>::quiet_NaN() : 0.9f * noise.next();
                right[(std::size_t) i] = 0.3f * noise.next();
            }
            // The frame-by-frame path works on copies, because processRun overwrites left and
            // right in place.
            std::vector<float> expectedLeft (left), expectedRight (right);
            for (int i = 0; i < length; ++i)
            {
                const auto [l, r2] = byFrame.process (expectedLeft[(std::size_t) i], expectedRight[(std::size_t) i], s);
                expectedLeft[(std::size_t) i] = l;
                expectedRight[(std::size_t) i] = r2;
            }
            byRun.processRun (left.data(), right.data(), length, s);
            for (int i = 0; i < length; ++i)
                if (std::memcmp (&left[(std::size_t) i], &expectedLeft[(std::size_t) i], sizeof (float)) != 0
                    || std::memcmp (&right[(std::size_t) i], &expectedRight[(std::size_t) i], sizeof (float)) != 0)
                    ++mismatches;
        }

        EXPECT_EQ (mismatches, 0);
        // After all runs, the lines, memories, counters, line index and LFO phase must match too,
        // so later output would also agree.
        EXPECT_EQ (byRun.lineLeft, byFrame.lineLeft);
        EXPECT_EQ (byRun.lineRight, byFrame.lineRight);
        EXPECT_EQ (byRun.level, byFrame.level);
        EXPECT_EQ (byRun.low, byFrame.low);
        EXPECT_EQ (byRun.band, byFrame.band);
        EXPECT_EQ (byRun.counter, byFrame.counter);
        EXPECT_EQ (byRun.lineIndex, byFrame.lineIndex);
        EXPECT_EQ (byRun.lfoPhase, byFrame.lfoPhase);
    }
}
