// The edit buttons through TapeProcessor::edit and New: status lines, refusals, what each touches.
#include "processor/TapeOpsSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

using namespace tape_ops;

namespace
{
// Every edit code 0 to 8 must set exactly this status while recording.
const juce::String refusedWhileRecording = "Stop recording before editing tape.";

// Track 1 (armed) holds 1000 frames of a ramp, the selection is frames 100 to 300.
std::unique_ptr<TapeProcessor> makeEditingProcessor()
{
    // Left frame i is 0.1 + i / 10000, so frame 150 reads 0.115 before any edit, and the right
    // channel is its negation.
    auto p = makeTapeProcessor();
    const std::lock_guard<std::mutex> lock (p->engineLock);
    auto& engine = p->engine;
    for (std::size_t i = 0; i < 1000; ++i)
    {
        engine.tracks[0].left[i] = 0.1f + (float) i / 10000.0f;
        engine.tracks[0].right[i] = -engine.tracks[0].left[i];
    }
    engine.trackLength[0] = 1000;
    engine.armedTrack = 0;
    engine.selectionStart = 100;
    engine.selectionEnd = 300;
    engine.position = 500.0;
    return p;
}
} // namespace

TEST (TapeEditOps, EachEditSaysWhatItDid)
{
    struct EditCase
    {
        // The code passed to TapeProcessor::edit.
        int op;
        const char* status;
        float frame150; // the armed track's frame 150 afterwards
    };

    const float original = 0.1f + 150.0f / 10000.0f;
    // Reversing frames 100 to 300 maps frame i to 100 + 299 − i, so frame 150 takes the old frame
    // 249. This shows selectionEnd is exclusive.
    const EditCase cases[] = {
        { 0, "Selection copied", original },
        { 1, "Selection cut; Undo available", 0.0f },
        { 2, "Pasted at playhead", original }, // the clipboard is empty: nothing changes
        { 3, "Selection reversed", 0.1f + 249.0f / 10000.0f },
        { 4, "Selection cleared; Undo available", 0.0f },
        { 5, "Nothing to undo", original },
        { 6, "Mix bounced to T4. Solo T4 to hear the bounce alone.", original },
        { 7, "All notes and effect tails cleared", original },
        { 8, "Vuda selection copied to sampler. Play it from C4.", original },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.op);
        auto p = makeEditingProcessor();

        // Every edit changes the engine and its status line under engineLock. At the first heap
        // allocation it makes (for the engine or for the status text) the audio thread, which
        // only ever tries the lock, must find it taken.
        std::optional<bool> lockTaken;
        {
            // The check runs only at the first allocation, since lockTaken then has a value. It
            // uses another thread because calling try_lock on a std::mutex the calling thread
            // already owns is undefined.
            const testing_support::AllocationHook probe ([&p, &lockTaken] {
                if (! lockTaken.has_value())
                    lockTaken = std::async (std::launch::async, [&p] {
                                    if (! p->engineLock.try_lock())
                                        return true;
                                    p->engineLock.unlock();
                                    return false;
                                }).get();
            });
            // The edit runs inside the probe's scope, so the gtest assertions below, which
            // allocate too, are not probed.
            p->edit (c.op);
        }
        ASSERT_TRUE (lockTaken.has_value()) << "the edit allocated nothing";
        EXPECT_TRUE (*lockTaken) << "the edit ran without engineLock";

        EXPECT_EQ (status (*p), c.status);
        EXPECT_FLOAT_EQ (p->engine.tracks[0].left[150], c.frame150);
    }

    // A code outside the table leaves the status line alone.
    auto p = makeEditingProcessor();
    p->edit (0);
    // 42 is outside the table. The status from the copy just before must still stand.
    p->edit (42);
    EXPECT_EQ (status (*p), "Selection copied");
}

TEST (TapeEditOps, EveryEditIsRefusedWhileRecording)
{
    auto p = makeEditingProcessor();
    p->toggleRecord();
    ASSERT_TRUE (p->engine.recording);
    // Snapshot of the 1000 ramp frames; no refused edit may alter them.
    const std::vector<float> before (p->engine.tracks[0].left.begin(), p->engine.tracks[0].left.begin() + 1000);
    const auto generation = p->workstationGeneration.load();

    for (int op = 0; op <= 8; ++op)
    {
        SCOPED_TRACE (op);
        // A voice is started before each code, so the panic edit (7) would show if it ran, by
        // clearing voices[0].
        p->engine.triggerVoice (60, 1.0f);
        p->edit (op);

        EXPECT_EQ (status (*p), refusedWhileRecording);
        EXPECT_TRUE (p->engine.recording);
        EXPECT_TRUE (p->engine.voices[0].active); // not even panic runs
        EXPECT_TRUE (std::equal (before.begin(), before.end(), p->engine.tracks[0].left.begin()));
        EXPECT_TRUE (p->engine.clipboard.empty());
        EXPECT_TRUE (p->engine.sample.empty());
        // The sampler edit (8) would set "sound" to 4, as a later test checks.
        EXPECT_EQ (p->value ("sound"), 0.0f);
        EXPECT_EQ (p->workstationGeneration.load(), generation);
    }
}

TEST (TapeEditOps, CutThenPasteMovesTheSelectionToThePlayHead)
{
    auto p = makeEditingProcessor();
    const auto frame = [] (int i) { return 0.1f + (float) i / 10000.0f; };

    // The cut zeroes frames 100 to 299 and keeps those 200 frames on the clipboard.
    p->edit (1);
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        p->engine.position = 2000.0;
    }
    // Pasting at 2000 writes frames 2000 to 2199, so the track length grows to 2000 + 200 = 2200.
    p->edit (2);

    const auto& track = p->engine.tracks[0];
    EXPECT_EQ (track.left[100], 0.0f);
    EXPECT_EQ (track.left[2000], frame (100));
    EXPECT_EQ (track.right[2199], -frame (299));
    EXPECT_EQ (track.left[2200], 0.0f);
    EXPECT_EQ (p->engine.trackLength[0], 2200);
}

TEST (TapeEditOps, UndoTwiceReturnsToTheEditAndNewLeavesNothingToUndo)
{
    auto p = makeEditingProcessor();
    p->edit (4);
    ASSERT_EQ (p->engine.tracks[0].left[150], 0.0f);

    // The first undo brings back the cleared frame (0.115), and the second redoes the clear, so
    // undo toggles between the two.
    p->edit (5);
    EXPECT_FLOAT_EQ (p->engine.tracks[0].left[150], 0.115f);
    p->edit (5);
    EXPECT_EQ (p->engine.tracks[0].left[150], 0.0f);
    EXPECT_EQ (status (*p), "Vuda edit undone / redone");

    // New drops the undo history, so a following undo has nothing to act on.
    p->newProject();
    p->edit (5);
    EXPECT_EQ (status (*p), "Nothing to undo");
}

TEST (TapeEditOps, SelectionToSamplerTakesUpToThirtySeconds)
{
    struct SamplerCase
    {
        int extraFrames;
        bool accepted;
    };

    for (const auto& c : { SamplerCase { 0, true }, SamplerCase { 1, false } })
    {
        SCOPED_TRACE (c.extraFrames);
        auto p = makeTapeProcessor(); // 8 kHz: thirty seconds are 240000 frames
        p->setLoopBars (0);
        // The tape holds 5000 frames of 0.3. A selection from 1000 takes 4000 of them, so sample
        // frame 3999 is tape frame 4999 and frame 4000 is silence.
        putOnTape (*p, 1, 5000, 0.3f);
        p->armTrack (1);
        {
            const std::lock_guard<std::mutex> lock (p->engineLock);
            p->engine.selectionStart = 1000;
            // 240000 frames is accepted, but one more is refused.
            p->engine.selectionEnd = 1000 + 240000 + c.extraFrames;
            // A ten-frame sample of 0.9 shows that a refused copy leaves the sampler as it was.
            p->engine.sample.resize (10, 0.9f);
        }
        const auto generation = p->workstationGeneration.load();

        p->edit (8);

        if (c.accepted)
        {
            EXPECT_EQ (status (*p), "Vuda selection copied to sampler. Play it from C4.");
            EXPECT_EQ (p->sampleName, "Track 2 selection");
            EXPECT_EQ (p->value ("sound"), 4.0f);
            EXPECT_EQ (p->workstationGeneration.load(), generation + 1);
            ASSERT_EQ (p->engine.sample.size(), 240000u);
            EXPECT_EQ (p->engine.sample.left[0], 0.3f);
            EXPECT_EQ (p->engine.sample.right[3999], 0.3f);
            EXPECT_EQ (p->engine.sample.left[4000], 0.0f);
        }
        else
        {
            EXPECT_EQ (status (*p), "Select up to 30 seconds for the sampler.");
            // Stays at the processor's initial sample name, since nothing was loaded.
            EXPECT_EQ (p->sampleName, "Drop WAV / AIFF to sample");
            EXPECT_EQ (p->value ("sound"), 0.0f);
            EXPECT_EQ (p->workstationGeneration.load(), generation);
            EXPECT_EQ (p->engine.sample.size(), 10u);
        }
    }
}

TEST (TapeEditOps, BounceUsesTheMixControlsAsTheyAreNow)
{
    auto p = makeTapeProcessor();
    putOnTape (*p, 0, 100, 0.5f);
    putOnTape (*p, 1, 100, 0.2f);
    putOnTape (*p, 3, 100, 0.1f);

    // No block runs between these and the bounce: the edit itself must pick them up.
    p->setParameter ("solo2", 1.0f);
    p->setParameter ("gain2", 0.5f);
    p->setParameter ("pan2", 0.5f);
    p->edit (6);

    const auto& four = p->engine.tracks[3];
    // Only the soloed track (0.2) is mixed in. Gain 0.5 halves both sides, and pan 0.5 halves the
    // left again: 0.05 left, 0.1 right.
    EXPECT_FLOAT_EQ (four.left[50], 0.2f * 0.5f * 0.5f);
    EXPECT_FLOAT_EQ (four.right[50], 0.2f * 0.5f);
    // Frame 150 is silent because every source track holds only 100 frames.
    EXPECT_EQ (four.left[150], 0.0f);
    // The bounce overwrites T4's own 0.1 and extends it to the loop end.
    EXPECT_EQ (p->engine.trackLength[3], p->engine.loopEnd);

    p->edit (5); // the bounce can be undone
    EXPECT_EQ (four.left[50], 0.1f);
    EXPECT_EQ (p->engine.trackLength[3], 100);
}

TEST (TapeEditOps, NewEmptiesTheTapeAndKeepsEverythingElse)
{
    auto p = makeEditingProcessor();
    putOnTape (*p, 2, 3000, 0.4f);
    p->setLoopBars (2);
    {
        const std::lock_guard<std::mutex> lock (p->engineLock);
        p->engine.selectionStart = 10;
        p->engine.selectionEnd = 20;
        p->engine.sample.resize (5, 0.7f);
        p->projectName = "Night drive";
    }
    // Copies frames 10 to 20 of the armed track 1 before New, to check the clipboard afterwards.
    p->edit (0); // clipboard: frames 10 to 20
    p->setParameter ("tone", 0.2f);
    p->togglePlay();
    p->toggleRecord();
    const auto loopEnd = p->engine.loopEnd;
    const auto generation = p->workstationGeneration.load();

    p->newProject();

    EXPECT_EQ (status (*p), "New tape. Previous project file is unchanged.");
    EXPECT_EQ (p->projectName, "Untitled");
    EXPECT_EQ (p->workstationGeneration.load(), generation + 1);
    EXPECT_FALSE (p->engine.playing);
    EXPECT_FALSE (p->engine.recording);
    for (int t = 0; t < 4; ++t)
    {
        SCOPED_TRACE (t);
        EXPECT_EQ (p->engine.trackLength[(std::size_t) t], 0);
        const auto& track = p->engine.tracks[(std::size_t) t];
        EXPECT_TRUE (std::all_of (track.left.begin(), track.left.begin() + 3000, [] (float x) { return x == 0.0f; }));
    }
    // New keeps the loop, selection, sample, parameters and bar count; only the tape, name,
    // transport and undo history change.
    EXPECT_EQ (p->engine.loopEnd, loopEnd);
    EXPECT_EQ (p->engine.selectionStart, 10);
    EXPECT_EQ (p->engine.selectionEnd, 20);
    EXPECT_EQ (p->engine.sample.size(), 5u);
    EXPECT_EQ (p->value ("tone"), 0.2f);
    EXPECT_EQ (p->loopBars, 2);

    // The clipboard survives New.
    p->edit (2);
    // The paste lands at frame 0 of track 1 and carries the old frame 10.
    EXPECT_FLOAT_EQ (p->engine.tracks[0].left[0], 0.1f + 10.0f / 10000.0f);
}
