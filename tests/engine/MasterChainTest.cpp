// The master chain: echo timing and ping-pong, comb reverb, drive, EQ, compressor, master level,
// panic, and the final range under automation.
#include "FxTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using fx_test::makeEngine;
using fx_test::neutralChain;
using fx_test::TestNoise;

namespace
{
// Feeds a one-sample click of `height` on the chosen channels and returns `samples` frames.
std::vector<qob::Frame> clickResponse (qob::Engine& engine, int samples, float left, float right)
{
    std::vector<qob::Frame> out;
    out.reserve ((std::size_t) samples);
    // Calls effects directly rather than tick, so only the master chain is measured. Frame 0
    // carries the click and every later frame is silent input.
    for (int i = 0; i < samples; ++i)
        out.push_back (engine.effects (i == 0 ? left : 0.0f, i == 0 ? right : 0.0f));
    return out;
}

// Index of the first frame from "from" on whose chosen channel exceeds the threshold, or -1.
// Starting at 1 skips the click itself.
int firstAbove (const std::vector<qob::Frame>& frames, bool left, float threshold, int from = 1)
{
    for (auto i = (std::size_t) from; i < frames.size(); ++i)
        if (std::abs (left ? frames[i].left : frames[i].right) > threshold)
            return (int) i;
    return -1;
}
} // namespace

TEST (MasterChain, EchoIsADottedEighthAtTheTempo)
{
    struct Case
    {
        double rate, tempo;
        int expected;
    };
    // A dotted eighth is three quarters of a beat, so frames = rate × 60 / tempo × 0.75. For
    // example, 48000 × 0.5 × 0.75 = 18000 at 120 BPM, and 1000 × 1.5 × 0.75 = 1125 at 40 BPM.
    const Case cases[] = {
        { 48000.0, 120.0, 18000 }, { 48000.0, 40.0, 54000 }, { 48000.0, 240.0, 9000 },
        { 48000.0, 10.0, 54000 },  // held to 40 BPM
        { 44100.0, 120.0, 16537 }, // 16537.5 frames, truncated
        { 1000.0, 40.0, 1125 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " Hz, " << c.tempo << " BPM");
        auto engine = makeEngine (c.rate);
        neutralChain (*engine);
        engine->delay = 0.5f;
        engine->tempo = c.tempo;
        // Ten frames past the expected repeat, so the repeat falls inside the response.
        const auto out = clickResponse (*engine, c.expected + 10, 1.0f, 0.0f);
        EXPECT_EQ (firstAbove (out, true, 1e-3f), c.expected);
    }

    // The cached delay follows a tempo change and a new rate.
    auto engine = makeEngine (48000.0);
    neutralChain (*engine);
    engine->delay = 0.5f;
    // A silent run at the starting tempo comes first, so a delay length computed then has to be
    // replaced when the tempo changes.
    clickResponse (*engine, 100, 0.0f, 0.0f);
    engine->tempo = 60.0;
    // At 60 BPM: 48000 × 1 × 0.75 = 36000 frames.
    EXPECT_EQ (firstAbove (clickResponse (*engine, 36010, 1.0f, 0.0f), true, 1e-3f), 36000);
    engine->prepare (96000.0, 1.0);
    // prepare keeps the tempo at 60, so the new rate alone doubles the length to 72000.
    EXPECT_EQ (firstAbove (clickResponse (*engine, 72010, 1.0f, 0.0f), true, 1e-3f), 72000);
}

TEST (MasterChain, FullFeedbackEchoesPingPongEachAtPointEightFive)
{
    auto engine = makeEngine();
    neutralChain (*engine);
    engine->delay = 0.5f;
    engine->feedback = 0.85f;
    constexpr int d = 18000;
    // One extra frame so the sixth repeat at 6 × 18000 is included; the click goes into the left
    // channel only.
    const auto out = clickResponse (*engine, 6 * d + 1, 1.0f, 0.0f);

    // Expected heights are 0.5 on the left at 18000, 0.425 on the right at 36000 and 0.36125 on
    // the left at 54000, each 0.85 of the one before.
    double expected = 0.5;
    for (int k = 1; k <= 6; ++k)
    {
        SCOPED_TRACE (::testing::Message() << "echo " << k);
        const auto& frame = out[(std::size_t) (k * d)];
        const auto onLeft = k % 2 == 1;
        EXPECT_NEAR (onLeft ? frame.left : frame.right, expected, 1e-5);
        EXPECT_NEAR (onLeft ? frame.right : frame.left, 0.0, 1e-6);
        expected *= 0.85;
    }

    // Nothing between the repeats.
    float between = 0.0f;
    // Starts at frame 1, so the click at 0 is not counted; every multiple of d is a repeat and is
    // left out.
    for (std::size_t i = 1; i < out.size(); ++i)
        if (i % d != 0)
            between = std::max ({ between, std::abs (out[i].left), std::abs (out[i].right) });
    EXPECT_LT (between, 1e-6f);
}

TEST (MasterChain, CombReverbRingsAtItsLengthsAndHearsTheEcho)
{
    struct Case
    {
        double rate;
        bool left;
        int expectedFirst;
    };
    // 1425 frames at 48 kHz is 29.69 ms and 1309 at 44.1 kHz is 29.68 ms, so the comb length
    // follows the rate. The 1.7 ms on the right is 1507 − 1425 = 82 frames.
    const Case cases[] = {
        { 48000.0, true, 1425 },  // 29.7 ms
        { 48000.0, false, 1507 }, // the right combs are 1.7 ms longer
        { 44100.0, true, 1309 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << (c.left ? " Hz, left" : " Hz, right"));
        auto engine = makeEngine (c.rate);
        neutralChain (*engine);
        engine->reverb = 1.0f;
        const auto out = clickResponse (*engine, 4000, c.left ? 1.0f : 0.0f, c.left ? 0.0f : 1.0f);
        const auto first = firstAbove (out, c.left, 1e-4f);
        EXPECT_EQ (first, c.expectedFirst);
        // The first ring is 0.05 high, and the ring at twice that distance is 0.05 × 0.77 =
        // 0.0385.
        EXPECT_NEAR (c.left ? out[(std::size_t) first].left : out[(std::size_t) first].right, 0.25 * 0.2, 1e-5);
        EXPECT_NEAR (c.left ? out[(std::size_t) (2 * first)].left : out[(std::size_t) (2 * first)].right,
                     0.25 * 0.2 * 0.77, 1e-5)
            << "each pass round the comb keeps 0.77";
        // Over all 4000 frames, the other channel never passes 1e-4.
        EXPECT_EQ (firstAbove (out, ! c.left, 1e-4f), -1) << "the channels' combs are separate";
    }

    // The reverb is fed after the echo: the repeat at 18000 frames rings 1425 frames later.
    auto engine = makeEngine();
    neutralChain (*engine);
    engine->delay = 1.0f;
    engine->reverb = 1.0f;
    // The last frame produced is the echo's comb ring at 18000 + 1425.
    const auto out = clickResponse (*engine, 18000 + 1426, 1.0f, 0.0f);
    EXPECT_NEAR (out[18000 + 1425].left, 0.25 * 0.2, 1e-5);
}

TEST (MasterChain, DriveIsBypassedUpToOneThousandth)
{
    struct Case
    {
        float drive, input;
        double expected;
    };
    // Expected output is tanh(k·x)/√k with k = 1 + 12 × drive: k is 1.0132 at 0.0011, 7 at 0.5 and
    // 13 at 1.
    const Case cases[] = {
        { 0.0f, 0.5f, 0.5 },
        { 0.001f, 0.5f, 0.5 },
        { 0.0011f, 0.5f, std::tanh (1.0132 * 0.5) / std::sqrt (1.0132) }, // nearly linear
        { 0.5f, -0.3f, std::tanh (7.0 * -0.3) / std::sqrt (7.0) },
        { 1.0f, 0.5f, std::tanh (13.0 * 0.5) / std::sqrt (13.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "drive " << c.drive);
        auto engine = makeEngine();
        neutralChain (*engine);
        engine->drive = c.drive;
        EXPECT_NEAR (engine->effects (c.input, c.input).left, c.expected, 1e-6);
    }

    // At or below 0.001 the saturation does not run at all: bit-identical to no drive.
    auto dry = makeEngine();
    auto barely = makeEngine();
    neutralChain (*dry);
    neutralChain (*barely);
    barely->drive = 0.001f;
    TestNoise noise;
    for (int i = 0; i < 2000; ++i)
    {
        const auto x = noise.next();
        // Exact float equality over 2000 noise samples, not a tolerance.
        ASSERT_EQ (dry->effects (x, -x).left, barely->effects (x, -x).left);
    }
}

TEST (MasterChain, EqualiserBandsShapeTheirRange)
{
    // Flat at 0 dB, and four times louder with every band at +12 dB, on a broadband signal.
    struct Flat
    {
        float db;
        double gain;
    };
    // +12 dB is 10^0.6 ≈ 3.98 and −6 dB is 10^−0.3 ≈ 0.501; equal bands must act as that plain
    // gain.
    for (const auto& c : { Flat { 0.0f, 1.0 }, Flat { 12.0f, std::pow (10.0, 0.6) }, Flat { -6.0f, std::pow (10.0, -0.3) } })
    {
        SCOPED_TRACE (::testing::Message() << c.db << " dB on all bands");
        auto engine = makeEngine();
        neutralChain (*engine);
        engine->settings.eqLow = engine->settings.eqMid = engine->settings.eqHigh = c.db;
        TestNoise noise;
        double worst = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            const auto x = noise.next() * 0.2f;
            const auto y = engine->effects (x, x).left;
            worst = std::max (worst, std::abs (y - c.gain * x));
        }
        EXPECT_LT (worst, 1e-6 * c.gain * 2.0) << "within float rounding";
    }

    // A steady level belongs to the low band alone.
    struct Dc
    {
        float low, mid, high;
        double gain;
    };
    // A steady 0.1 settles to 0.1 times the low band's gain alone, so +12 dB on mid with −12 dB on
    // high leaves it at 0.1.
    for (const auto& c : { Dc { 12.0f, 0.0f, 0.0f, std::pow (10.0, 0.6) }, Dc { 0.0f, 12.0f, -12.0f, 1.0 },
                           Dc { -6.0f, 6.0f, 6.0f, std::pow (10.0, -0.3) } })
    {
        SCOPED_TRACE (::testing::Message() << "low " << c.low << ", mid " << c.mid << ", high " << c.high);
        auto engine = makeEngine();
        neutralChain (*engine);
        engine->settings.eqLow = c.low;
        engine->settings.eqMid = c.mid;
        engine->settings.eqHigh = c.high;
        qob::Frame out;
        // 20000 frames let the filters settle before the level is read.
        for (int i = 0; i < 20000; ++i)
            out = engine->effects (0.1f, 0.1f);
        EXPECT_NEAR (out.left, 0.1 * c.gain, 1e-5);

        // The gains are cached; moving a band mid-stream takes effect at once.
        engine->settings.eqLow = 0.0f;
        for (int i = 0; i < 20000; ++i)
            out = engine->effects (0.1f, 0.1f);
        EXPECT_NEAR (out.left, 0.1, 1e-5);
    }

    // The top of the spectrum belongs to the high band: -12 dB there takes most of it away.
    auto bright = makeEngine();
    auto dull = makeEngine();
    neutralChain (*bright);
    neutralChain (*dull);
    dull->settings.eqHigh = -12.0f;
    double brightPeak = 0.0, dullPeak = 0.0;
    for (int i = 0; i < 4800; ++i)
    {
        // Alternating ±0.1 is a tone at half the sampling rate, the highest there is. The neutral
        // engine passes it at 0.1, and the −12 dB high band must at least halve it.
        const auto x = i % 2 == 0 ? 0.1f : -0.1f;
        const auto b = std::abs (bright->effects (x, x).left);
        const auto d = std::abs (dull->effects (x, x).left);
        if (i >= 2400) // settled
        {
            brightPeak = std::max (brightPeak, (double) b);
            dullPeak = std::max (dullPeak, (double) d);
        }
    }
    EXPECT_NEAR (brightPeak, 0.1, 1e-6);
    EXPECT_LT (dullPeak, 0.5 * brightPeak);
}

TEST (MasterChain, CompressorThresholdAndRatioFollowTheAmount)
{
    struct Case
    {
        float amount, level;
        double expectedGain;
    };
    // Above the threshold the gain is (threshold / level)^exponent: threshold 0.1 and exponent 0.8
    // at amount 1, and 0.4 and 0.4 at amount 0.5. For example, level 0.2 gives 0.5^0.8 ≈ 0.574 and
    // an output of about 0.115. At or below the threshold, and at amount 0, the gain is 1.
    const Case cases[] = {
        { 1.0f, 0.2f, std::pow (0.1 / 0.2, 0.8) },  // threshold 0.1, exponent 0.8
        { 1.0f, 0.09f, 1.0 },                       // below the threshold
        { 0.5f, 0.6f, std::pow (0.4 / 0.6, 0.4) },
        { 0.5f, 0.35f, 1.0 },
        { 0.0f, 0.9f, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "amount " << c.amount << ", level " << c.level);
        auto engine = makeEngine();
        neutralChain (*engine);
        engine->settings.compressor = c.amount;
        qob::Frame out;
        // The right input is negated, so the test sees the gain act on both channels with their
        // signs kept. 6000 frames let the envelope reach the level.
        for (int i = 0; i < 6000; ++i)
            out = engine->effects (c.level, -c.level);
        EXPECT_NEAR (engine->compressorEnvelope, c.level, 1e-5);
        EXPECT_NEAR (out.left, c.level * c.expectedGain, 1e-5);
        EXPECT_NEAR (out.right, -c.level * c.expectedGain, 1e-5);
    }

    // The envelope runs while the compressor is off, so switching it on acts at once.
    auto engine = makeEngine();
    neutralChain (*engine);
    for (int i = 0; i < 6000; ++i)
        engine->effects (0.9f, 0.9f);
    engine->settings.compressor = 1.0f;
    // The envelope already sits at 0.9 from the 6000 frames with the compressor off, so the very
    // first sample is reduced: 0.9 × (0.1/0.9)^0.8 ≈ 0.155.
    EXPECT_NEAR (engine->effects (0.9f, 0.9f).left, 0.9 * std::pow (0.1 / 0.9, 0.8), 1e-4);
}

TEST (MasterChain, MasterZeroSilencesTheOutputAndTheMeters)
{
    auto engine = makeEngine();
    neutralChain (*engine);
    // Master at 0 must silence everything after it. Echo, reverb and the master-route device are
    // all on, yet each output sample, both peak meters and every scope value stay exactly 0.
    engine->master = 0.0f;
    engine->delay = 0.5f;
    engine->reverb = 0.5f;
    engine->settings.fxType = 1;
    engine->settings.fxRoute = 1;
    engine->settings.fxMix = 0.5f;
    TestNoise noise;
    for (int i = 0; i < 20000; ++i)
    {
        const auto out = engine->tick (noise.next(), noise.next());
        ASSERT_EQ (out.left, 0.0f);
        ASSERT_EQ (out.right, 0.0f);
    }
    EXPECT_EQ (engine->peak[0], 0.0f);
    EXPECT_EQ (engine->peak[1], 0.0f);
    for (auto s : engine->scope)
        EXPECT_EQ (s, 0.0f);
}

TEST (MasterChain, PanicDuringALongEchoLeavesTheNextSampleDry)
{
    // Both engines get the same settings, so after panic the busy one must match the fresh one
    // exactly.
    const auto setUp = [] (qob::Engine& engine) {
        neutralChain (engine);
        engine.delay = 0.8f;
        engine.feedback = 0.85f;
        engine.reverb = 0.7f;
        engine.tempo = 40.0;
        engine.settings.fxType = 1;
        engine.settings.fxRoute = 1;
        engine.settings.fxMix = 0.6f;
        engine.settings.compressor = 0.5f;
    };

    auto busy = makeEngine();
    auto fresh = makeEngine();
    setUp (*busy);
    setUp (*fresh);

    TestNoise noise;
    // Noise for the first 2000 frames, then silence, so the ring at the end comes from the chain's
    // own memory.
    for (int i = 0; i < 55000; ++i) // inside the first repeat, 54000 frames at 40 BPM
        busy->tick (i < 2000 ? noise.next() : 0.0f, i < 2000 ? noise.next() : 0.0f);
    // Precondition: without a ringing echo, the comparison after panic would prove nothing.
    ASSERT_GT (std::abs (busy->tick (0.0f, 0.0f).left), 1e-4f) << "the echo is still ringing";

    busy->panic();
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (::testing::Message() << "sample " << i << " after panic");
        // Compared with exact equality for three samples, so any memory left after panic shows up.
        const auto a = busy->tick (0.25f, -0.1f);
        const auto b = fresh->tick (0.25f, -0.1f);
        EXPECT_EQ (a.left, b.left);
        EXPECT_EQ (a.right, b.right);
    }
}

TEST (MasterChain, OutputIsAlwaysFiniteAndWithinRangeUnderAutomation)
{
    for (const auto rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (::testing::Message() << rate << " Hz");
        auto engine = makeEngine (rate);
        TestNoise noise;
        engine->playing = true;
        // Everything runs at once: both sequencers, every melody step, every drum step and two
        // held notes.
        engine->sequenceOn = engine->drumSequenceOn = true;
        engine->melodyOn.fill (true);
        for (auto& pad : engine->drumSteps)
            pad.fill (true);
        engine->held[60] = engine->held[67] = true;

        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const auto inf = std::numeric_limits<float>::infinity();
        bool inRange = true;

        // Counts heap allocations from here on; the whole loop, automation included, must make
        // none.
        testing_support::AllocationScope allocations;
        for (int i = 0; i < 60000; ++i)
        {
            // New values every 32 samples, and every sample in the last third.
            if (i % 32 == 0 || i > 40000)
            {
                auto& s = engine->settings;
                engine->drive = noise.between (0.0f, 1.0f);
                engine->delay = noise.between (0.0f, 1.0f);
                engine->feedback = noise.between (0.0f, 0.85f);
                engine->reverb = noise.between (0.0f, 1.0f);
                engine->master = noise.between (0.0f, 1.0f);
                engine->tempo = noise.between (40.0f, 240.0f);
                engine->swing = noise.between (0.0f, 0.5f);
                s.eqLow = noise.between (-12.0f, 12.0f);
                s.eqMid = noise.between (-12.0f, 12.0f);
                s.eqHigh = noise.between (-12.0f, 12.0f);
                s.compressor = noise.between (0.0f, 1.0f);
                // Discrete settings are rounded to whole numbers within their span.
                s.fxType = std::round (noise.between (0.0f, 7.0f));
                s.fxRoute = std::round (noise.between (0.0f, 1.0f));
                s.fxA = noise.between (0.0f, 1.0f);
                s.fxB = noise.between (0.0f, 1.0f);
                s.fxC = noise.between (0.0f, 1.0f);
                s.fxMix = noise.between (0.0f, 1.0f);
                s.modType = std::round (noise.between (0.0f, 6.0f));
                s.modTarget = std::round (noise.between (0.0f, 3.0f));
                s.modDepth = noise.between (0.0f, 1.0f);
                s.modRate = noise.between (0.05f, 20.0f);
                s.seqType = std::round (noise.between (0.0f, 5.0f));
                s.seqDirection = std::round (noise.between (0.0f, 2.0f));
                s.seqLength = std::round (noise.between (1.0f, 128.0f));
                s.seqGate = noise.between (0.05f, 0.95f);
                s.gravity = noise.between (0.0f, 1.0f);
                s.cc1 = noise.between (0.0f, 1.0f);
            }

            // Inputs reach ±2, beyond full scale.
            auto l = noise.next() * 2.0f, r = noise.next() * 2.0f;
            // NaN goes on the left every 5003 frames and ±inf on the right every 7919 frames, with
            // the sign alternating because 7919 is odd. 50 goes on the left every 1009 frames. At
            // frame 0 the 50 overwrites the NaN, so the first NaN comes at 5003.
            if (i % 5003 == 0)
                l = nan;
            if (i % 7919 == 0)
                r = i % 2 == 0 ? inf : -inf;
            if (i % 1009 == 0)
                l = 50.0f;

            const auto out = engine->tick (l, r);
            // Latches false at the first bad frame and stays false.
            inRange = inRange && std::isfinite (out.left) && std::isfinite (out.right)
                      && std::abs (out.left) <= 1.0f && std::abs (out.right) <= 1.0f;
        }
        EXPECT_EQ (allocations.count(), 0u);
        EXPECT_TRUE (inRange);

        // After the run, the echo lines and combs must stay finite and within ±4, while the EQ
        // state and compressor envelope are only checked for finiteness.
        for (const auto& line : engine->echoLines)
            for (auto v : line)
                ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 4.0f);
        for (const auto& comb : engine->combs)
            for (auto v : comb)
                ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 4.0f);
        for (const auto& channel : engine->eqState)
            for (auto v : channel)
                EXPECT_TRUE (std::isfinite (v));
        EXPECT_TRUE (std::isfinite (engine->compressorEnvelope));
    }
}
