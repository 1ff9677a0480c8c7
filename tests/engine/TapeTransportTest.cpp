// The per-sample tape work inside tick: head movement, interpolated playback, the track mix.
#include "engine/TapeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tape_test::makeTapeEngine;

namespace
{
// This is an absolute bound for float mixes of values near or below 1.
constexpr float mixTolerance = 1.0e-6f;

struct HeadCase
{
    const char* what;
    double speed;
    int loopStart, loopEnd;
    double startPosition;
    // Each value is compared against the position after one more tick, in order.
    std::vector<double> expected; // the head after each tick
};
} // namespace

TEST (TapeTransport, HeadMovesAtTapeSpeedAndWrapsInsideTheLoop)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Worked cases: backwards from 1000 goes to 999, below the start, and wraps by the loop length
    // to 1999. Double speed goes 1997, 1999, 2001, which wraps to 1001. In the one-frame loop [50,
    // 51), 50 - 1.5 = 48.5 comes back to 50.5, so the wrap is by a whole number of loop lengths,
    // not by a single addition. With NaN speed the head goes 98, 99, then 100, which wraps to 0.
    const HeadCase cases[] = {
        { "backwards wraps from the loop start to just below the end", -1.0, 1000, 2000, 1000.0, { 1999.0, 1998.0, 1997.0 } },
        { "backwards on a loop at the tape start", -1.0, 0, 768000, 1.0, { 0.0, 767999.0, 767998.0 } },
        { "double speed wraps past the end", 2.0, 1000, 2000, 1997.0, { 1999.0, 1001.0, 1003.0 } },
        { "half speed moves half a frame", 0.5, 0, 100, 98.5, { 99.0, 99.5, 0.0 } },
        { "speed 0 stands still", 0.0, 0, 100, 42.25, { 42.25, 42.25 } },
        { "speeds beyond 2 are held at 2", 7.0, 0, 100, 10.0, { 12.0, 14.0 } },
        { "speeds beyond -2 are held at -2", -9.0, 0, 100, 1.0, { 99.0, 97.0 } },
        { "a speed that is not a number counts as 1", nan, 0, 100, 98.0, { 99.0, 0.0, 1.0 } },
        { "a one-frame loop keeps the head inside its frame", -1.5, 50, 51, 50.0, { 50.5, 50.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeTapeEngine();
        engine->loopStart = c.loopStart;
        engine->loopEnd = c.loopEnd;
        engine->position = c.startPosition;
        engine->speed = c.speed;
        engine->playing = true;

        for (const auto expected : c.expected)
        {
            engine->tick (0.0f, 0.0f);
            // The position is a double, so the head is expected to land on these values almost
            // exactly.
            EXPECT_NEAR (engine->position, expected, 1.0e-9);
        }
    }
}

TEST (TapeTransport, StoppedTapeNeitherMovesNorPlays)
{
    auto engine = makeTapeEngine();
    tape_test::writeFrames (*engine, 0, 0, std::vector<float> (100, 0.5f), std::vector<float> (100, 0.5f));
    engine->position = 10.0;
    // The playing flag is never set here, so this engine stays stopped throughout.
    engine->recording = true; // cannot arise from the transport, but must not write either

    for (int i = 0; i < 10; ++i)
    {
        const auto out = engine->tick (0.25f, 0.25f);
        // Monitoring is off, so a stopped tape also passes none of the 0.25 input.
        EXPECT_EQ (out.left, 0.0f);
        EXPECT_EQ (out.right, 0.0f);
    }
    EXPECT_EQ (engine->position, 10.0);
    // Track 0 keeps its 0.5 at the head, so a stopped tape records nothing.
    EXPECT_EQ (engine->tracks[0].left[10], 0.5f);
}

TEST (TapeTransport, PlaybackInterpolatesAndWrapsTheInterpolationAtTheLoopEnd)
{
    struct ReadCase
    {
        const char* what;
        double position;
        float left, right; // expected output
    };

    // Frames 100..199 hold the ramp; the loop is [100, 200).
    const auto frame = [] (int i) { return 0.1f + static_cast<float> (i) / 1000.0f; };
    // Linear interpolation: 150.25 mixes 0.75 of frame 150 with 0.25 of frame 151. At 199.5, frame
    // 199's neighbour is the loop start, frame 100, not frame 200.
    const ReadCase cases[] = {
        { "on a frame", 150.0, frame (150), -frame (150) },
        { "a quarter past a frame", 150.25, 0.75f * frame (150) + 0.25f * frame (151), -(0.75f * frame (150) + 0.25f * frame (151)) },
        { "between the last frame and the loop start", 199.5, 0.5f * frame (199) + 0.5f * frame (100), -(0.5f * frame (199) + 0.5f * frame (100)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeTapeEngine();
        std::vector<float> left, right;
        for (int i = 100; i < 200; ++i)
        {
            left.push_back (frame (i));
            right.push_back (-frame (i));
        }
        tape_test::writeFrames (*engine, 2, 100, left, right);
        engine->loopStart = 100;
        engine->loopEnd = 200;
        engine->position = c.position;
        // At speed 0 the head stays put, so the single tick reads exactly at the case's position.
        engine->speed = 0.0;
        engine->playing = true;

        const auto out = engine->tick (0.0f, 0.0f);
        EXPECT_NEAR (out.left, c.left, mixTolerance);
        EXPECT_NEAR (out.right, c.right, mixTolerance);
    }
}

TEST (TapeTransport, ReadingPastAShortTrackIsSilence)
{
    auto engine = makeTapeEngine();
    const auto frames = (std::size_t) tape_test::initialFrames;
    ASSERT_EQ (engine->tracks[1].left.size(), frames); // sixteen seconds until something grows it
    engine->tracks[1].left.back() = 0.5f;
    engine->tracks[1].right.back() = 0.5f;
    engine->loopStart = 0;
    engine->loopEnd = engine->capacity;
    // The head sits halfway between the last real frame and the first frame past the buffer.
    engine->position = (double) frames - 0.5;
    engine->speed = 1.0;
    engine->playing = true;

    const auto out = engine->tick (0.0f, 0.0f);
    // The tick reads 0.5 * 0.5 from the last frame plus 0.5 * 0 from the missing next frame,
    // giving 0.25.
    EXPECT_NEAR (out.left, 0.25f, mixTolerance); // half of the last frame, half of nothing

    // Four times the buffer length is far beyond the track; reads there give silence.
    engine->position = (double) frames * 4.0;
    for (int i = 0; i < 4; ++i)
    {
        const auto beyond = engine->tick (0.0f, 0.0f);
        EXPECT_NEAR (beyond.left, 0.0f, mixTolerance);
        EXPECT_NEAR (beyond.right, 0.0f, mixTolerance);
    }
}

TEST (TapeTransport, TrackMixFollowsLevelBalanceMuteAndSolo)
{
    struct MixCase
    {
        const char* what;
        std::array<float, 4> gain, pan;
        std::array<bool, 4> mute, solo;
        float left, right;
    };

    // Each track holds a constant that shows in a different decimal place of the sum.
    constexpr std::array<float, 4> content { 0.4f, 0.05f, 0.006f, 0.0007f };
    constexpr std::array<float, 4> unit { 1, 1, 1, 1 }, centre { 0, 0, 0, 0 };
    constexpr std::array<bool, 4> none { false, false, false, false };

    // When any track is soloed, only soloed tracks that are not muted sound. Pan leaves the side
    // it points to unchanged and scales the other side down: pan -0.5 keeps the left at 0.4 and
    // halves the right to 0.2. Levels give 0.5 * 0.4 + 1.5 * 0.05 = 0.275.
    const MixCase cases[] = {
        { "every track", unit, centre, none, none, 0.4567f, 0.4567f },
        { "tracks 2 and 3 soloed, 3 also muted: only 2", unit, centre, { false, false, true, false }, { false, true, true, false }, 0.05f, 0.05f },
        { "a muted track drops out", unit, centre, { true, false, false, false }, none, 0.0567f, 0.0567f },
        { "pan +1 silences the left only", unit, { 1, 0, 0, 0 }, none, { true, false, false, false }, 0.0f, 0.4f },
        { "pan -1 silences the right only", unit, { -1, 0, 0, 0 }, none, { true, false, false, false }, 0.4f, 0.0f },
        { "pan -0.5 halves the right and keeps the left", unit, { -0.5f, 0, 0, 0 }, none, { true, false, false, false }, 0.4f, 0.2f },
        { "pan beyond 1 is held at 1", unit, { 3, 0, 0, 0 }, none, { true, false, false, false }, 0.0f, 0.4f },
        { "level scales both sides", { 0.5f, 1.5f, 1, 1 }, centre, none, { true, true, false, false }, 0.275f, 0.275f },
        { "everything muted", unit, centre, { true, true, true, true }, none, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeTapeEngine();
        for (int t = 0; t < 4; ++t)
            tape_test::writeFrames (*engine, t, 0, std::vector<float> (8, content[(std::size_t) t]),
                                    std::vector<float> (8, content[(std::size_t) t]));
        engine->trackGain = c.gain;
        engine->trackPan = c.pan;
        engine->trackMute = c.mute;
        engine->trackSolo = c.solo;
        engine->speed = 1.0;
        engine->playing = true;

        for (int i = 0; i < 4; ++i)
        {
            const auto out = engine->tick (0.0f, 0.0f);
            EXPECT_NEAR (out.left, c.left, mixTolerance);
            EXPECT_NEAR (out.right, c.right, mixTolerance);
        }
    }
}

TEST (TapeTransport, MonitoredLiveSignalIsAddedToThePlayback)
{
    auto engine = makeTapeEngine();
    tape_test::writeFrames (*engine, 0, 0, std::vector<float> (4, 0.25f), std::vector<float> (4, -0.25f));
    engine->monitor = true;
    engine->playing = true;
    engine->speed = 1.0;

    const auto out = engine->tick (0.125f, 0.5f);
    // The live input is added after the mix: 0.25 + 0.125 on the left and -0.25 + 0.5 on the
    // right.
    EXPECT_NEAR (out.left, 0.375f, mixTolerance);
    EXPECT_NEAR (out.right, 0.25f, mixTolerance);
}
