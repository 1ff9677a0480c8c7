// The engine's tape edits: edit range, copy, paste, reverse, clear, bounce, sampler copy, undo.
#include "engine/TapeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tape_test::makeTapeEngine;
using tape_test::writeRamp;

namespace
{
// The value writeRamp puts at frame i of a track with the given base.
float ramp (float base, int i) { return base + static_cast<float> (i) / 100000.0f; }

// A selection and the edit range it should produce, checked against a loop of [1000, 5000).
struct RangeCase
{
    const char* what;
    int selectionStart, selectionEnd;
    int expectedStart, expectedEnd;
};
} // namespace

// Judging by the cases, a selection whose start is below its end and that overlaps the loop is
// clipped to the loop (10..1500 gives 1000..1500); any other selection gives the whole loop.
TEST (TapeEdits, EditRangeIsTheSelectionCutToTheLoopOrTheWholeLoop)
{
    // The loop is [1000, 5000).
    const RangeCase cases[] = {
        { "a selection inside the loop", 1200, 1300, 1200, 1300 },
        { "no selection means the whole loop", 0, 0, 1000, 5000 },
        { "a reversed selection means the whole loop", 3000, 2000, 1000, 5000 },
        { "a start at the end means the whole loop", 2000, 2000, 1000, 5000 },
        { "cut at the loop start", 10, 1500, 1000, 1500 },
        { "cut at the loop end", 4000, 90000, 4000, 5000 },
        { "entirely after the loop: whole loop", 6000, 7000, 1000, 5000 },
        { "negative frames", -500, -100, 1000, 5000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeTapeEngine();
        // The ramp covers 6000 frames, more than the loop end, so each frame's value identifies
        // its position.
        writeRamp (*engine, 0, 0, 6000, 0.1f);
        engine->loopStart = 1000;
        engine->loopEnd = 5000;
        engine->selectionStart = c.selectionStart;
        engine->selectionEnd = c.selectionEnd;

        const auto range = engine->editRange();
        EXPECT_EQ (range.start, c.expectedStart);
        EXPECT_EQ (range.end, c.expectedEnd);

        // Copy is the plainest user of the range: the clipboard is exactly that stretch of the track.
        engine->copy (0);
        ASSERT_EQ (engine->clipboard.size(), (std::size_t) (c.expectedEnd - c.expectedStart));
        // The tests expect writeRamp to store the ramp on the left and its negation on the right,
        // so the front and back samples show exactly which frames were copied.
        EXPECT_EQ (engine->clipboard.left.front(), ramp (0.1f, c.expectedStart));
        EXPECT_EQ (engine->clipboard.right.back(), -ramp (0.1f, c.expectedEnd - 1));
        EXPECT_EQ (engine->undoTarget, -1); // copy takes no snapshot
    }
}

TEST (TapeEdits, CopyReadsSilencePastTheTrackEnd)
{
    auto engine = makeTapeEngine();
    // initialFrames is the length every prepared track starts with; the ramp fills its last ten
    // frames.
    const auto end = tape_test::initialFrames;
    writeRamp (*engine, 2, end - 10, 10, 0.2f); // the last ten frames of the sixteen-second buffer
    // A loop end far beyond the buffer keeps the range from being clipped, so it runs five frames
    // past the track's end.
    engine->loopEnd = 1000000;
    engine->selectionStart = end - 5;
    engine->selectionEnd = end + 5;

    engine->copy (2);
    ASSERT_EQ (engine->clipboard.size(), 10u);
    // Clipboard index 4 is the track's last frame, end - 1; indices 5..9 lie past the buffer and
    // read as silence.
    EXPECT_EQ (engine->clipboard.left[4], ramp (0.2f, end - 1));
    for (std::size_t i = 5; i < 10; ++i)
        EXPECT_EQ (engine->clipboard.left[i], 0.0f);
    EXPECT_EQ (engine->tracks[2].left.size(), (std::size_t) end); // the source is not grown
}

// The head position is floored (2000.75 pastes at 2000), a head before the loop or NaN pastes at
// the loop start, and writing stops at the loop end, so 300 frames at 4900 keep only 100.
TEST (TapeEdits, PasteWritesAtTheHeadInsideTheLoop)
{
    struct PasteCase
    {
        const char* what;
        double head;
        int clipFrames;
        int expectedAt, expectedFrames;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The loop is [1000, 5000).
    const PasteCase cases[] = {
        { "at the head", 2000.75, 100, 2000, 100 },
        { "at loopEnd - 1 writes one frame", 4999.0, 100, 4999, 1 },
        { "a head before the loop pastes at the loop start", 10.0, 100, 1000, 100 },
        { "the rest of a long clipboard is dropped at the loop end", 4900.0, 300, 4900, 100 },
        { "a head that is not a number pastes at the loop start", nan, 5, 1000, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeTapeEngine();
        engine->loopStart = 1000;
        engine->loopEnd = 5000;
        engine->clipboard.resize ((std::size_t) c.clipFrames);
        for (int i = 0; i < c.clipFrames; ++i)
        {
            engine->clipboard.left[(std::size_t) i] = 0.5f + (float) i;
            engine->clipboard.right[(std::size_t) i] = -0.5f - (float) i;
        }
        // Every frame around the paste holds 0.125, so frames just before and just after the
        // pasted stretch show that nothing outside it was written.
        std::fill (engine->tracks[1].left.begin(), engine->tracks[1].left.begin() + 6000, 0.125f);
        engine->trackLength[1] = 3000;
        engine->position = c.head;

        engine->paste (1);

        const auto& track = engine->tracks[1];
        EXPECT_EQ (track.left[(std::size_t) c.expectedAt - 1], 0.125f);
        for (int i = 0; i < c.expectedFrames; ++i)
        {
            EXPECT_EQ (track.left[(std::size_t) (c.expectedAt + i)], 0.5f + (float) i);
            EXPECT_EQ (track.right[(std::size_t) (c.expectedAt + i)], -0.5f - (float) i);
        }
        EXPECT_EQ (track.left[(std::size_t) (c.expectedAt + c.expectedFrames)], 0.125f);
        // The used length becomes the end of the paste only when that end lies beyond the old
        // length of 3000.
        EXPECT_EQ (engine->trackLength[1], std::max (3000, c.expectedAt + c.expectedFrames));
        EXPECT_EQ (engine->undoTarget, 1);
        // The snapshot records the old used length of 3000, taken before the paste changed it.
        EXPECT_EQ (engine->undoLength, 3000);
    }
}

TEST (TapeEdits, PasteGrowsTheTrackAndAnEmptyClipboardChangesNothing)
{
    auto engine = makeTapeEngine();
    engine->loopEnd = 2000000;
    engine->position = 1500000.0;

    // With an empty clipboard, paste neither grows the track, takes a snapshot nor changes the
    // used length.
    engine->paste (0);
    EXPECT_EQ (engine->tracks[0].left.size(), (std::size_t) tape_test::initialFrames);
    EXPECT_EQ (engine->undoTarget, -1);
    EXPECT_EQ (engine->trackLength[0], 0);

    engine->clipboard.resize (10, 0.5f);
    engine->paste (0);
    // The paste starts at 1500000 with no loop end in the way, so both channels grow to 1500000 +
    // 10 frames.
    EXPECT_EQ (engine->tracks[0].left.size(), 1500010u);
    EXPECT_EQ (engine->tracks[0].right.size(), 1500010u);
    EXPECT_EQ (engine->tracks[0].left[1500009], 0.5f);
    EXPECT_EQ (engine->trackLength[0], 1500010);
}

TEST (TapeEdits, ReverseFlipsEachChannelOfTheRange)
{
    auto engine = makeTapeEngine();
    writeRamp (*engine, 3, 0, 100, 0.3f);
    engine->selectionStart = 10;
    engine->selectionEnd = 20;

    // Each frame i in 10..19 receives the frame from 10 + 19 - i, so 10 swaps with 19 and 14 with
    // 15.
    engine->reverseSelection (3);
    const auto& track = engine->tracks[3];
    for (int i = 10; i < 20; ++i)
    {
        EXPECT_EQ (track.left[(std::size_t) i], ramp (0.3f, 29 - i));
        EXPECT_EQ (track.right[(std::size_t) i], -ramp (0.3f, 29 - i));
    }
    EXPECT_EQ (track.left[9], ramp (0.3f, 9));
    EXPECT_EQ (track.left[20], ramp (0.3f, 20));
    EXPECT_EQ (engine->trackLength[3], 100);

    // A range reaching past the buffer grows the track and counts as used.
    engine->loopEnd = 800000;
    // The range starts 1000 frames before the buffer's end and runs 22000 frames past it; the
    // track grows to to, and its used length becomes to.
    const auto from = tape_test::initialFrames - 1000, to = tape_test::initialFrames + 22000;
    engine->selectionStart = from;
    engine->selectionEnd = to;
    engine->tracks[3].left[(std::size_t) from] = 0.75f;
    engine->reverseSelection (3);
    EXPECT_EQ (track.left.size(), (std::size_t) to);
    EXPECT_EQ (track.left[(std::size_t) to - 1], 0.75f);
    // The frame at from receives the one from to - 1, which lay past the old buffer and so holds
    // silence.
    EXPECT_EQ (track.left[(std::size_t) from], 0.0f);
    EXPECT_EQ (engine->trackLength[3], to);
}

// The used length drops to 0 only when the range starts at frame 0 and reaches at least the used
// length; otherwise the frames are zeroed but the length stays.
TEST (TapeEdits, ClearEmptiesTheTrackOnlyWhenItCoversTheUsedPartFromTheStart)
{
    struct ClearCase
    {
        const char* what;
        int selectionStart, selectionEnd;
        int expectedLength;
    };

    // 1000 frames used; the loop is the first sixteen seconds.
    const ClearCase cases[] = {
        { "from the start past the used length", 0, 5000, 0 },
        { "from the start to exactly the used length", 0, 1000, 0 },
        { "the whole loop", 0, 0, 0 },
        { "a middle range keeps the length", 200, 300, 1000 },
        { "from the start but short of the end", 0, 999, 1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeTapeEngine();
        writeRamp (*engine, 0, 0, 1000, 0.1f);
        engine->selectionStart = c.selectionStart;
        engine->selectionEnd = c.selectionEnd;

        engine->clear (0);

        const auto range = engine->editRange();
        // Only the first and last frames of the range are checked for silence, and the frames just
        // outside it must still hold the ramp.
        for (const auto i : { range.start, range.end - 1 })
        {
            EXPECT_EQ (engine->tracks[0].left[(std::size_t) i], 0.0f);
            EXPECT_EQ (engine->tracks[0].right[(std::size_t) i], 0.0f);
        }
        if (range.start > 0)
        {
            EXPECT_EQ (engine->tracks[0].left[(std::size_t) range.start - 1], ramp (0.1f, range.start - 1));
        }
        if (range.end < 1000)
        {
            EXPECT_EQ (engine->tracks[0].left[(std::size_t) range.end], ramp (0.1f, range.end));
        }
        EXPECT_EQ (engine->trackLength[0], c.expectedLength);
    }

    // Clearing past the buffer's end does not grow it.
    auto engine = makeTapeEngine();
    engine->loopEnd = 1000000;
    engine->selectionStart = tape_test::initialFrames - 100;
    // The selection runs past the buffer's end, and clear must zero only the frames that already
    // exist.
    engine->selectionEnd = 900000;
    engine->clear (0);
    EXPECT_EQ (engine->tracks[0].left.size(), (std::size_t) tape_test::initialFrames);
}

// Each track has its own digit place (0.4, 0.05, 0.006, 0.0007), so a sum such as 0.4567 shows
// that all four tracks were mixed, and 0.456 shows that track 4 was left out.
TEST (TapeEdits, BounceMixesTheAudibleTracksIntoTrackFourOverTheLoop)
{
    struct BounceCase
    {
        const char* what;
        std::array<float, 4> gain, pan;
        std::array<bool, 4> mute, solo;
        float left, right;
    };

    constexpr std::array<float, 4> content { 0.4f, 0.05f, 0.006f, 0.0007f };
    constexpr std::array<float, 4> unit { 1, 1, 1, 1 }, centre { 0, 0, 0, 0 };
    constexpr std::array<bool, 4> none { false, false, false, false };

    const BounceCase cases[] = {
        { "track 2 soloed: only track 2, with its level and pan", { 1, 0.5f, 1, 1 }, { 0, 0.5f, 0, 0 }, none,
          { false, true, false, false }, 0.0125f, 0.025f },
        { "no solo: track 4's previous content is mixed back in", unit, centre, none, none, 0.4567f, 0.4567f },
        { "track 4 muted: replaced by the others", unit, centre, { false, false, false, true }, none, 0.456f, 0.456f },
        { "left pan keeps the left", unit, { -1, -1, -1, -1 }, none, none, 0.4567f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeTapeEngine();
        engine->loopStart = 100;
        engine->loopEnd = 200;
        for (int t = 0; t < 4; ++t)
            tape_test::writeFrames (*engine, t, 0, std::vector<float> (300, content[(std::size_t) t]),
                                    std::vector<float> (300, content[(std::size_t) t]));
        engine->trackGain = c.gain;
        engine->trackPan = c.pan;
        engine->trackMute = c.mute;
        engine->trackSolo = c.solo;

        engine->bounce();

        const auto& four = engine->tracks[3];
        for (const auto i : { 100, 150, 199 })
        {
            EXPECT_NEAR (four.left[(std::size_t) i], c.left, 1.0e-6f);
            EXPECT_NEAR (four.right[(std::size_t) i], c.right, 1.0e-6f);
        }
        EXPECT_EQ (four.left[99], content[3]);  // outside the loop nothing changes
        EXPECT_EQ (four.left[200], content[3]);
        // Track 4 already held 300 frames, and its length stays at that since the loop ends at
        // 200.
        EXPECT_EQ (engine->trackLength[3], 300);
        EXPECT_EQ (engine->undoTarget, 3);
    }
}

TEST (TapeEdits, BounceSaturatesAtExactlyFourAndGrowsTrackFourToTheLoopEnd)
{
    auto engine = makeTapeEngine();
    engine->loopEnd = 900000;
    for (int t = 0; t < 3; ++t)
        tape_test::writeFrames (*engine, t, 0, std::vector<float> (10, 1.5f), std::vector<float> (10, -1.5f));

    // Three tracks at 1.5 add up to 4.5 and are clipped to 4.0, and -4.5 to -4.0; past frame 10
    // the sources are silent.
    engine->bounce();

    EXPECT_EQ (engine->tracks[3].left[0], 4.0f);
    EXPECT_EQ (engine->tracks[3].right[9], -4.0f);
    EXPECT_EQ (engine->tracks[3].left[10], 0.0f);
    // Track 4 is grown to the loop end, 900000, and that whole length counts as used.
    EXPECT_EQ (engine->tracks[3].left.size(), 900000u);
    EXPECT_EQ (engine->trackLength[3], 900000);
}

TEST (TapeEdits, SelectionToSampleTakesUpToThirtySeconds)
{
    struct SamplerCase
    {
        const char* what;
        double rate;
        int extraFrames;
        bool accepted;
    };

    const SamplerCase cases[] = {
        { "exactly thirty seconds at 48 kHz", 48000.0, 0, true },
        { "one frame more is refused", 48000.0, 1, false },
        { "exactly thirty seconds at 8 kHz", 8000.0, 0, true },
        { "one frame more at 8 kHz", 8000.0, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto engine = makeTapeEngine (c.rate);
        // Thirty seconds is 1440000 frames at 48 kHz and 240000 at 8 kHz; a loop of twice that
        // keeps the selection from being clipped.
        const auto limit = static_cast<int> (c.rate * 30.0);
        engine->loopEnd = 2 * limit;
        engine->selectionStart = 1000;
        engine->selectionEnd = 1000 + limit + c.extraFrames;
        writeRamp (*engine, 1, 1000, 10, 0.25f);
        // A 7-frame sample and a sounding voice show whether a refused copy left the sampler as it
        // was.
        engine->sample.resize (7, 0.5f);
        engine->triggerVoice (60, 1.0f);

        EXPECT_EQ (engine->selectionToSample (1), c.accepted);

        if (c.accepted)
        {
            ASSERT_EQ (engine->sample.size(), (std::size_t) limit);
            EXPECT_EQ (engine->sample.left[3], ramp (0.25f, 1003));
            EXPECT_EQ (engine->sample.right[3], -ramp (0.25f, 1003));
            // Only ten ramp frames were written, so the sample is silent from index 10 on.
            EXPECT_EQ (engine->sample.left[10], 0.0f);
            EXPECT_FALSE (engine->voices[0].active); // the sampler's voices are stopped first
        }
        else
        {
            EXPECT_EQ (engine->sample.size(), 7u);
            EXPECT_TRUE (engine->voices[0].active);
        }
    }

    auto engine = makeTapeEngine();
    engine->selectionEnd = 100;
    writeRamp (*engine, 0, 0, 100, 0.25f);
    // Track 7 does not exist, yet the copy succeeds and fills a sample of the range's length with
    // silence.
    EXPECT_TRUE (engine->selectionToSample (7));
    ASSERT_EQ (engine->sample.size(), 100u);
    EXPECT_EQ (engine->sample.left[50], 0.0f); // no such track: silence of the range's length
}

TEST (TapeEdits, ReserveTrackGrowsUpToTheCapacityAndNeverShrinks)
{
    auto engine = makeTapeEngine (1000.0);
    // At 1000 frames a second the capacity of 360000 frames is 360 seconds, and the initial 16
    // seconds is 16000 frames.
    ASSERT_EQ (engine->capacity, 360000);

    engine->reserveTrack (0, 20000);
    EXPECT_EQ (engine->tracks[0].left.size(), 20000u);
    // A smaller request leaves the track at 20000, and an oversized one stops at the capacity on
    // both channels.
    engine->reserveTrack (0, 100);
    EXPECT_EQ (engine->tracks[0].left.size(), 20000u);
    engine->reserveTrack (0, 999999999);
    EXPECT_EQ (engine->tracks[0].left.size(), 360000u);
    EXPECT_EQ (engine->tracks[0].right.size(), 360000u);

    // Track indices -1 and 4 are out of range and leave every track at its initial 16000 frames.
    engine->reserveTrack (-1, 500000);
    engine->reserveTrack (4, 500000);
    for (std::size_t t = 1; t < 4; ++t)
        EXPECT_EQ (engine->tracks[t].left.size(), 16000u);
}

TEST (TapeEdits, ClearAllSilencesTheTapeAndForgetsUndo)
{
    auto engine = makeTapeEngine();
    for (int t = 0; t < 4; ++t)
        writeRamp (*engine, t, 0, 500, 0.1f);
    engine->loopStart = 100;
    engine->loopEnd = 400;
    engine->position = 250.0;
    // The clear takes an undo snapshot, which clearAll must discard.
    engine->clear (2);
    engine->triggerVoice (64, 1.0f);
    engine->sequenceStep = 5;

    engine->clearAll();

    for (const auto& track : engine->tracks)
    {
        EXPECT_EQ (track.left.size(), (std::size_t) tape_test::initialFrames);
        EXPECT_TRUE (std::all_of (track.left.begin(), track.left.begin() + 500, [] (float x) { return x == 0.0f; }));
        EXPECT_TRUE (std::all_of (track.right.begin(), track.right.begin() + 500, [] (float x) { return x == 0.0f; }));
    }
    for (const auto used : engine->trackLength)
        EXPECT_EQ (used, 0);
    EXPECT_FALSE (engine->undo());
    // The head returns to the loop start (100), the sequencer to step -1, and sounding voices are
    // stopped.
    EXPECT_EQ (engine->position, 100.0);
    EXPECT_EQ (engine->sequenceStep, -1);
    EXPECT_FALSE (engine->voices[0].active);
}

TEST (TapeEdits, EditsWithoutAPreparedEngineOrAValidTrackDoNothing)
{
    // An engine that has not been prepared has empty tracks; each edit must leave them empty, and
    // the clipboard must keep its 4 frames.
    auto unprepared = std::make_unique<qob::Engine>();
    unprepared->clipboard.resize (4, 0.5f);
    unprepared->copy (0);
    unprepared->paste (0);
    unprepared->reverseSelection (0);
    unprepared->clear (0);
    unprepared->bounce();
    EXPECT_FALSE (unprepared->selectionToSample (0));
    EXPECT_FALSE (unprepared->undo());
    for (const auto& track : unprepared->tracks)
        EXPECT_TRUE (track.empty());
    EXPECT_EQ (unprepared->clipboard.size(), 4u);

    auto engine = makeTapeEngine();
    // Indices -1, 4 and 1000 are not tracks; even saveUndo must leave undoTarget at -1.
    for (const auto track : { -1, 4, 1000 })
    {
        engine->paste (track);
        engine->reverseSelection (track);
        engine->clear (track);
        engine->saveUndo (track);
    }
    EXPECT_EQ (engine->undoTarget, -1);
}

//==============================================================================
TEST (TapeUndo, UndoAndRedoAlternateBetweenTheTwoVersions)
{
    auto engine = makeTapeEngine();
    writeRamp (*engine, 1, 0, 1000, 0.1f);
    engine->selectionStart = 0;
    engine->selectionEnd = 1000;

    engine->clear (1);
    ASSERT_EQ (engine->trackLength[1], 0);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        // Undo swaps the live track with its snapshot, so a second undo acts as redo, and two
        // rounds return to the same pair of versions.
        ASSERT_TRUE (engine->undo());
        EXPECT_EQ (engine->tracks[1].left[500], ramp (0.1f, 500));
        EXPECT_EQ (engine->tracks[1].right[999], -ramp (0.1f, 999));
        EXPECT_EQ (engine->trackLength[1], 1000);

        ASSERT_TRUE (engine->undo());
        EXPECT_EQ (engine->tracks[1].left[500], 0.0f);
        EXPECT_EQ (engine->trackLength[1], 0);
    }
}

TEST (TapeUndo, ARestoredPrefixNeverLeavesTheTrackShorterThanSixteenSeconds)
{
    auto engine = makeTapeEngine();
    writeRamp (*engine, 0, 0, 100, 0.1f);
    engine->reserveTrack (0, engine->capacity); // as a take does
    // The snapshot is taken while the track spans the full capacity but only 100 frames are used.
    engine->saveUndo (0);
    engine->tracks[0].left[2000000] = 0.5f;
    engine->trackLength[0] = 2000001;

    ASSERT_TRUE (engine->undo());
    // Restoring the 100-frame prefix still leaves the buffer at initialFrames, with silence after
    // frame 99.
    EXPECT_EQ (engine->tracks[0].left.size(), (std::size_t) tape_test::initialFrames);
    EXPECT_EQ (engine->tracks[0].right.size(), (std::size_t) tape_test::initialFrames);
    EXPECT_EQ (engine->tracks[0].left[99], ramp (0.1f, 99));
    EXPECT_EQ (engine->tracks[0].left[100], 0.0f);
    EXPECT_EQ (engine->trackLength[0], 100);

    ASSERT_TRUE (engine->undo()); // redo brings the long take back whole
    // Redo restores the whole buffer, up to the capacity, along with the sample at 2000000 and the
    // used length of 2000001.
    EXPECT_EQ (engine->tracks[0].left.size(), (std::size_t) engine->capacity);
    EXPECT_EQ (engine->tracks[0].left[2000000], 0.5f);
    EXPECT_EQ (engine->trackLength[0], 2000001);
}

TEST (TapeUndo, OneLevelOnlyAndNothingBeforeTheFirstSnapshot)
{
    auto engine = makeTapeEngine();
    // Before any snapshot exists, undo returns false.
    EXPECT_FALSE (engine->undo());

    writeRamp (*engine, 0, 0, 100, 0.1f);
    writeRamp (*engine, 2, 0, 100, 0.3f);
    engine->selectionEnd = 50;
    engine->clear (0);
    engine->clear (2); // replaces the snapshot of track 1

    // Only the latest snapshot, taken by the clear of tracks[2], is restored, and tracks[0] stays
    // cleared.
    ASSERT_TRUE (engine->undo());
    EXPECT_EQ (engine->tracks[2].left[10], ramp (0.3f, 10));
    EXPECT_EQ (engine->tracks[0].left[10], 0.0f); // track 1's clear is no longer undoable
}
