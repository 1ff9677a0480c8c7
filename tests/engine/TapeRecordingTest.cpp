// Overdub recording inside tick: what reaches the armed track, where, and when nothing does.
#include "engine/TapeTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tape_test::makeTapeEngine;

namespace
{
// An engine playing and recording onto `track` from `position`, the track grown to the whole tape
// as the transport does before a take.
std::unique_ptr<qob::Engine> makeRecordingEngine (int track, double position = 0.0)
{
    // Twenty seconds instead of the default 360 keeps a track grown to the whole tape small, since
    // every recording case reserves the full capacity.
    auto engine = makeTapeEngine (tape_test::testRate, 20.0);
    engine->armedTrack = track;
    // Growing the armed track to the full capacity lets the head write anywhere in the loop; the
    // out-of-buffers test below shows that an ungrown track takes nothing past its initial frames.
    engine->reserveTrack (track, engine->capacity);
    engine->loopStart = 0;
    engine->loopEnd = engine->capacity;
    engine->position = position;
    engine->speed = 1.0;
    engine->playing = true;
    engine->recording = true;
    return engine;
}
} // namespace

// The right channel gets the negated tape and the negated input, so each case also checks that the
// left and right sides are summed and clamped the same way.
TEST (TapeRecording, OverdubAddsToTheTapeAndIsHeldWithinFour)
{
    struct OverdubCase
    {
        const char* what;
        float onTape, input, expected;
    };

    // A NaN input must be skipped rather than summed, because adding it would make the frame NaN
    // for good.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const OverdubCase cases[] = {
        { "onto silence", 0.0f, 0.25f, 0.25f },
        { "adds to what the tape holds", 0.5f, 0.25f, 0.75f },
        { "a loud overdub saturates at 4, not at 1", 3.0f, 3.0f, 4.0f },
        { "and at -4 below", -3.5f, -2.0f, -4.0f },
        { "a non-finite input leaves the tape as it was", 0.5f, nan, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeRecordingEngine (1, 1000.0);
        auto& track = engine->tracks[1];
        // Ten ticks at speed 1 from position 1000 visit exactly frames 1000 to 1009, so only those
        // frames are preloaded and checked.
        std::fill (track.left.begin() + 1000, track.left.begin() + 1010, c.onTape);
        std::fill (track.right.begin() + 1000, track.right.begin() + 1010, -c.onTape);

        for (int i = 0; i < 10; ++i)
            engine->tick (c.input, -c.input);

        for (int i = 1000; i < 1010; ++i)
        {
            EXPECT_FLOAT_EQ (track.left[(std::size_t) i], c.expected) << "frame " << i;
            EXPECT_FLOAT_EQ (track.right[(std::size_t) i], -c.expected) << "frame " << i;
        }
        // Frame 1010 is where the head stops after ten ticks; it stays at zero, so a tick writes
        // only the frame under the head before moving on.
        EXPECT_EQ (track.left[1010], 0.0f);
        // The used length becomes the last written frame plus one (1009 + 1). This holds even in
        // the NaN case, where the frames keep their old values.
        EXPECT_EQ (engine->trackLength[1], 1010);
    }
}

TEST (TapeRecording, TwoPassesOverTheSameRegionAddUp)
{
    auto engine = makeRecordingEngine (0);
    // The loop is [0, 480), and 960 ticks at speed 1 go round it exactly twice.
    engine->loopEnd = 480; // a ten-millisecond loop, recorded round twice

    for (int i = 0; i < 960; ++i)
        engine->tick (0.125f, 0.0625f);

    // Each frame takes the input twice: 0.125 + 0.125 = 0.25 on the left and 0.0625 + 0.0625 =
    // 0.125 on the right.
    for (const auto i : { 0, 1, 239, 479 })
    {
        EXPECT_FLOAT_EQ (engine->tracks[0].left[(std::size_t) i], 0.25f);
        EXPECT_FLOAT_EQ (engine->tracks[0].right[(std::size_t) i], 0.125f);
    }
    // The second pass rewrites the same frames, so frame 480 stays empty and the length stays at
    // 480 rather than growing to 960.
    EXPECT_EQ (engine->tracks[0].left[480], 0.0f);
    EXPECT_EQ (engine->trackLength[0], 480);
}

TEST (TapeRecording, RecordsOnlyAtNormalSpeed)
{
    struct SpeedCase
    {
        const char* what;
        double speed;
        bool records;
    };

    // The accepted band around 1 is narrow. A deviation of 5e-7 still records, but 1e-5 does not,
    // and half speed and reverse never do.
    const SpeedCase cases[] = {
        { "exactly 1", 1.0, true },
        { "within a millionth of 1", 1.0000005, true },
        { "half speed", 0.5, false },
        { "a hair too fast", 1.00001, false },
        { "backwards", -1.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeRecordingEngine (2, 5000.0);
        engine->speed = c.speed;
        for (int i = 0; i < 8; ++i)
            engine->tick (0.5f, 0.5f);

        // Only the first frame under the head is checked; with a 0.5 input on silence, any write
        // leaves it nonzero.
        const auto written = engine->tracks[2].left[5000] != 0.0f;
        EXPECT_EQ (written, c.records);
        // Eight ticks from 5000 give a length of 5008 when recording. Otherwise nothing is marked
        // as used, so the length stays 0.
        EXPECT_EQ (engine->trackLength[2], c.records ? 5008 : 0);
    }
}

TEST (TapeRecording, RecordsTheLiveSignalNotThePlaybackOrTheMasterOutput)
{
    for (const auto monitor : { false, true })
    {
        SCOPED_TRACE (monitor ? "monitored" : "not monitored");
        auto engine = makeRecordingEngine (3, 0.0);
        engine->monitor = monitor;
        // A zero master silences every tick's output whether or not the input is monitored, yet
        // the armed track must still be written.
        engine->master = 0.0f; // the output is silent; the tape still takes the live signal
        tape_test::writeFrames (*engine, 0, 0, std::vector<float> (64, 0.5f), std::vector<float> (64, 0.5f));
        // Track 3 is filled directly rather than through writeFrames, so its 0.25 is tape content
        // without being marked as used.
        std::fill (engine->tracks[3].left.begin(), engine->tracks[3].left.begin() + 64, 0.25f);
        std::fill (engine->tracks[3].right.begin(), engine->tracks[3].right.begin() + 64, 0.25f);

        for (int i = 0; i < 64; ++i)
        {
            const auto out = engine->tick (0.125f, -0.125f);
            EXPECT_EQ (out.left, 0.0f);
        }

        // Neither track 1's playback nor track 4's own is fed back: only the input is added.
        EXPECT_FLOAT_EQ (engine->tracks[3].left[63], 0.375f);
        // The expected values are the existing 0.25 plus the input: 0.25 + 0.125 on the left and
        // 0.25 - 0.125 on the right. Track 0's 0.5 is neither added in nor changed.
        EXPECT_FLOAT_EQ (engine->tracks[3].right[63], 0.125f);
        EXPECT_FLOAT_EQ (engine->tracks[0].left[63], 0.5f);
    }
}

TEST (TapeRecording, PlaybackOfTheArmedTrackHearsTheTapeBeforeTheOverdub)
{
    auto engine = makeRecordingEngine (0, 100.0);
    engine->monitor = false;
    std::fill (engine->tracks[0].left.begin() + 100, engine->tracks[0].left.begin() + 104, 0.25f);
    std::fill (engine->tracks[0].right.begin() + 100, engine->tracks[0].right.begin() + 104, 0.25f);

    // With monitoring off, each tick's output is only the 0.25 already on tape, so the playhead
    // reads a frame before the overdub adds to it.
    for (int i = 0; i < 4; ++i)
    {
        const auto out = engine->tick (0.5f, 0.5f);
        EXPECT_NEAR (out.left, 0.25f, 1.0e-6f) << "sample " << i;
    }
    // After the tick has passed, the frame holds 0.25 + 0.5.
    EXPECT_FLOAT_EQ (engine->tracks[0].left[103], 0.75f);
}

TEST (TapeRecording, ArmedTrackOutsideItsBuffersOrTheTrackRangeWritesNothing)
{
    // A track that was never grown: the head beyond its sixteen seconds records nothing.
    auto engine = makeTapeEngine();
    engine->armedTrack = 1;
    engine->loopStart = 0;
    engine->loopEnd = engine->capacity;
    // Position 1000000 lies far past the 128000 frames the track starts with, and the buffer is
    // never reserved here.
    engine->position = 1000000.0;
    engine->speed = 1.0;
    engine->playing = engine->recording = true;
    for (int i = 0; i < 16; ++i)
        engine->tick (0.5f, 0.5f);
    // Recording past the end of a buffer must not grow it.
    EXPECT_EQ (engine->tracks[1].left.size(), (std::size_t) tape_test::initialFrames);
    EXPECT_EQ (engine->trackLength[1], 0);

    // Both -1 and 4 fall outside the four tracks, so no track may be marked as used.
    for (const auto armed : { -1, 4 })
    {
        SCOPED_TRACE (armed);
        auto other = makeTapeEngine();
        other->armedTrack = armed;
        other->speed = 1.0;
        other->playing = other->recording = true;
        for (int i = 0; i < 16; ++i)
            other->tick (0.5f, 0.5f);
        for (const auto used : other->trackLength)
            EXPECT_EQ (used, 0);
    }
}

TEST (TapeRecording, PlaybackAndRecordingNeverAllocate)
{
    auto engine = makeRecordingEngine (1, 0.0);
    // All growth happens before the allocation scope opens, so only the ticks below fall inside
    // it.
    for (int t = 0; t < 4; ++t)
        tape_test::writeFrames (*engine, t, 0, std::vector<float> (4096, 0.1f), std::vector<float> (4096, 0.1f));
    // The loop runs past the 4096 written frames, so reads cross into frames that hold no written
    // content.
    engine->loopEnd = 96000;

    const testing_support::AllocationScope scope;
    for (const auto speed : { 1.0, 0.37, -1.5, 2.0 })
    {
        engine->speed = speed;
        // Only speed 1 records. The other speeds cover slow, reverse and double-speed playback,
        // each over 48000 ticks with loop wraps.
        engine->recording = speed == 1.0;
        for (int i = 0; i < 48000; ++i)
            engine->tick (0.01f, -0.01f);
    }
    EXPECT_EQ (scope.count(), 0u);
}
