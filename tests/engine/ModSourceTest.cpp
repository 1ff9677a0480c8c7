// The modulation source (LFO shapes, sample and hold, velocity, CC1, follower) and its targets.
#include "FxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

using fx_test::makeEngine;
using fx_test::neutralChain;

namespace
{
constexpr double pi = 3.141592653589793;

void run (qob::Engine& engine, int samples, float input = 0.0f)
{
    for (int i = 0; i < samples; ++i)
        engine.tick (input, input);
}
} // namespace

TEST (ModSource, EachSourceGivesItsValueScaledByDepth)
{
    struct Case
    {
        const char* name;
        int type;
        float depth;
        std::function<void (qob::Engine&)> setup;
        int samples;
        float input;
        double expected;
    };
    const auto none = [] (qob::Engine&) {};
    const Case cases[] = {
        { "OFF", 0, 1.0f, none, 1000, 0.0f, 0.0 },
        { "SINE at a quarter cycle", 1, 0.5f, none, 12000, 0.0f, 0.5 },
        { "SINE at an eighth", 1, 1.0f, none, 6000, 0.0f, std::sin (pi / 4.0) },
        { "SINE at three quarters", 1, 1.0f, none, 36000, 0.0f, -1.0 },
        { "TRIANGLE at a quarter", 2, 1.0f, none, 12000, 0.0f, 0.0 },
        { "TRIANGLE at the half", 2, 1.0f, none, 24000, 0.0f, 1.0 },
        { "TRIANGLE near the start", 2, 0.5f, none, 4800, 0.0f, 0.5 * (1.0 - 4.0 * 0.4) },
        { "VELOCITY", 4, 1.0f, [] (qob::Engine& e) { e.lastVelocity = 0.25f; }, 10, 0.0f, -0.5 },
        { "MIDI CC1 full", 5, 0.8f, [] (qob::Engine& e) { e.settings.cc1 = 1.0f; }, 10, 0.0f, 0.8 },
        { "MIDI CC1 at rest", 5, 1.0f, [] (qob::Engine& e) { e.settings.cc1 = 0.0f; }, 10, 0.0f, -1.0 },
        { "FOLLOW of a quiet input", 6, 1.0f, none, 10, 0.1f, 2.0 * 0.4 - 1.0 },
        { "FOLLOW saturates", 6, 1.0f, none, 10, 0.5f, 1.0 },
        { "FOLLOW of silence", 6, 0.5f, none, 10, 0.0f, -0.5 },
        { "out-of-range type is off", 9, 1.0f, none, 10, 0.3f, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();
        neutralChain (*engine);
        engine->settings.modType = (float) c.type;
        engine->settings.modDepth = c.depth;
        engine->settings.modRate = 1.0f;
        c.setup (*engine);
        run (*engine, c.samples, c.input);
        EXPECT_NEAR (engine->settings.modValue, c.expected, 1e-4);
    }
}

TEST (ModSource, RandomHoldsItsValueUntilTheLfoWraps)
{
    auto engine = makeEngine();
    neutralChain (*engine);
    engine->settings.modType = 3;
    engine->settings.modDepth = 1.0f;
    engine->settings.modRate = 100.0f; // wraps every 480 samples at 48 kHz

    std::set<float> values;
    int changes = 0, runLength = 0, shortestRun = 1 << 30;
    auto last = engine->settings.modValue;
    for (int i = 0; i < 4800; ++i)
    {
        engine->tick (0.0f, 0.0f);
        const auto v = engine->settings.modValue;
        ASSERT_GE (v, -1.0f);
        ASSERT_LE (v, 1.0f);
        values.insert (v);
        ++runLength;
        if (v != last)
        {
            if (changes > 0)
                shortestRun = std::min (shortestRun, runLength);
            ++changes;
            runLength = 0;
        }
        last = v;
    }

    EXPECT_GE (changes, 9);
    EXPECT_LE (changes, 10);
    EXPECT_GE (shortestRun, 479) << "the value is held between wraps";
    EXPECT_GE (values.size(), 9u) << "each wrap draws a new value";
}

TEST (ModSource, FollowListensToTheLiveSignalNotTheTape)
{
    auto engine = makeEngine();
    neutralChain (*engine);
    engine->settings.modType = 6;
    engine->settings.modDepth = 1.0f;
    std::fill (engine->tracks[0].left.begin(), engine->tracks[0].left.end(), 0.9f);
    std::fill (engine->tracks[0].right.begin(), engine->tracks[0].right.end(), 0.9f);
    engine->playing = true;

    float loudest = 0.0f;
    for (int i = 0; i < 500; ++i)
    {
        loudest = std::max (loudest, std::abs (engine->tick (0.0f, 0.0f).left));
        EXPECT_FLOAT_EQ (engine->settings.modValue, -1.0f) << "sample " << i;
    }
    EXPECT_GT (loudest, 0.5f) << "the tape is playing loudly all the while";

    engine->tick (0.2f, -0.2f);
    EXPECT_FLOAT_EQ (engine->settings.modValue, -1.0f) << "the follower reads the previous sample";
    engine->tick (0.2f, -0.2f);
    EXPECT_NEAR (engine->settings.modValue, 2.0 * 0.8 - 1.0, 1e-6);
}

TEST (ModTargets, EachTargetMovesOnlyItsDestination)
{
    struct Case
    {
        const char* name;
        int target;
        float cc1, depth, tone, shape, fxA;
        float expectedTone, expectedShape, expectedFxA;
        double expectedPitch;
    };
    // MIDI CC1 as the source: modValue = (2 cc1 - 1) x depth.
    const Case cases[] = {
        { "TONE up", 0, 1.0f, 1.0f, 0.5f, 0.35f, 0.35f, 0.95f, 0.35f, 0.35f, 1.0 },
        { "TONE held at 1", 0, 1.0f, 1.0f, 0.8f, 0.35f, 0.35f, 1.0f, 0.35f, 0.35f, 1.0 },
        { "SHAPE down", 1, 0.0f, 0.5f, 0.5f, 0.35f, 0.35f, 0.5f, 0.125f, 0.35f, 1.0 },
        { "SHAPE held at 0", 1, 0.0f, 1.0f, 0.5f, 0.2f, 0.35f, 0.5f, 0.0f, 0.35f, 1.0 },
        { "PITCH an octave up", 2, 1.0f, 1.0f, 0.5f, 0.35f, 0.35f, 0.5f, 0.35f, 0.35f, 2.0 },
        { "PITCH an octave down", 2, 0.0f, 1.0f, 0.5f, 0.35f, 0.35f, 0.5f, 0.35f, 0.35f, 0.5 },
        { "FX raised", 3, 1.0f, 1.0f, 0.5f, 0.35f, 0.35f, 0.5f, 0.35f, 0.75f, 1.0 },
        { "FX held at 1", 3, 1.0f, 1.0f, 0.5f, 0.35f, 0.9f, 0.5f, 0.35f, 1.0f, 1.0 },
        { "FX held at 0", 3, 0.0f, 1.0f, 0.5f, 0.35f, 0.35f, 0.5f, 0.35f, 0.0f, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();
        neutralChain (*engine);
        engine->settings.modType = 5;
        engine->settings.modTarget = (float) c.target;
        engine->settings.cc1 = c.cc1;
        engine->settings.modDepth = c.depth;
        engine->tone = c.tone;
        engine->shape = c.shape;
        engine->settings.fxA = c.fxA;
        engine->tick (0.0f, 0.0f);

        EXPECT_NEAR (engine->modulatedTone, c.expectedTone, 1e-6);
        EXPECT_NEAR (engine->modulatedShape, c.expectedShape, 1e-6);
        EXPECT_NEAR (engine->pitchFactor, c.expectedPitch, 1e-9);
        EXPECT_NEAR (engine->effectDeviceSettings().fxA, c.expectedFxA, 1e-6);
        EXPECT_EQ (engine->settings.fxA, c.fxA) << "the engine's own settings are never changed";
    }
}

TEST (ModTargets, PitchSineSweepsAnOctaveEitherWay)
{
    auto engine = makeEngine();
    neutralChain (*engine);
    engine->settings.modType = 1;
    engine->settings.modTarget = 2;
    engine->settings.modDepth = 1.0f;
    engine->settings.modRate = 4.0f;

    double lowest = 10.0, highest = 0.0;
    int risingCrossings = 0;
    auto previous = engine->pitchFactor;
    for (int i = 0; i < 47000; ++i) // short of the fourth cycle's end
    {
        engine->tick (0.0f, 0.0f);
        lowest = std::min (lowest, engine->pitchFactor);
        highest = std::max (highest, engine->pitchFactor);
        if (previous < 1.0 && engine->pitchFactor >= 1.0)
            ++risingCrossings;
        previous = engine->pitchFactor;
    }
    EXPECT_NEAR (highest, 2.0, 1e-4);
    EXPECT_NEAR (lowest, 0.5, 1e-4);
    EXPECT_EQ (risingCrossings, 3) << "four cycles a second, the first starting at 1";
}

TEST (ModTargets, FxTargetMovesTheDeviceOnEitherRoute)
{
    // MAGNET DELAY at fxA 0 repeats after 384 frames; raised by 0.4 it repeats after 18624.
    struct Case
    {
        int route;
        float depth;
        int expectedEcho;
    };
    const Case cases[] = { { 0, 0.0f, 384 }, { 0, 1.0f, 18624 }, { 1, 0.0f, 384 }, { 1, 1.0f, 18624 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "route " << c.route << ", depth " << c.depth);
        auto engine = makeEngine();
        neutralChain (*engine);
        engine->settings.fxType = 1;
        engine->settings.fxRoute = (float) c.route;
        engine->settings.fxA = 0.0f;
        engine->settings.fxB = 0.0f;
        engine->settings.fxC = 1.0f;
        engine->settings.fxMix = 1.0f;
        engine->settings.modType = 5;
        engine->settings.cc1 = 1.0f;
        engine->settings.modTarget = 3;
        engine->settings.modDepth = c.depth;

        int echoAt = -1;
        for (int i = 0; i < 20000 && echoAt < 0; ++i)
        {
            const auto out = engine->tick (i == 0 ? 1.0f : 0.0f, 0.0f);
            if (i > 0 && std::abs (out.left) > 0.01f)
                echoAt = i;
        }
        EXPECT_EQ (echoAt, c.expectedEcho);

        const auto& idle = c.route == 0 ? engine->masterEffect : engine->sourceEffect;
        EXPECT_EQ (idle.lastType, -1) << "the device on the other route never ran";
        EXPECT_EQ (idle.lineIndex, 0u);
    }
}
