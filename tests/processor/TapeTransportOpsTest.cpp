// The transport as the editor drives it: play, record, rewind, loop length, arming, refusals.
#include "processor/TapeOpsSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace tape_ops;

namespace
{
// The one message that every operation in the table below is expected to leave in the status when
// the processor was never prepared.
const juce::String notStarted = "Start audio in the host before using tape.";
}

// Each operation runs on its own freshly constructed, never prepared processor, so a refused call
// cannot carry state into the next case.
TEST (TapeTransportOps, OperationsBeforeAudioStartsAreRefusedAndChangeNothing)
{
    struct Operation
    {
        const char* what;
        std::function<void (TapeProcessor&)> run;
    };

    // The edit codes 0, 5 and 7 are known only by the labels beside them; the label is also what
    // SCOPED_TRACE prints when a case fails.
    const Operation operations[] = {
        { "togglePlay", [] (TapeProcessor& p) { p.togglePlay(); } },
        { "toggleRecord", [] (TapeProcessor& p) { p.toggleRecord(); } },
        { "setLoopBars", [] (TapeProcessor& p) { p.setLoopBars (4); } },
        { "copy", [] (TapeProcessor& p) { p.edit (0); } },
        { "undo", [] (TapeProcessor& p) { p.edit (5); } },
        { "panic", [] (TapeProcessor& p) { p.edit (7); } },
        { "demo", [] (TapeProcessor& p) { p.startDemo(); } },
    };

    for (const auto& op : operations)
    {
        SCOPED_TRACE (op.what);
        TapeProcessor p;
        // Speed is moved off its default first, so the check below can tell that no refused
        // operation reset it, as REC does on a prepared processor.
        p.setParameter ("speed", 0.5f);
        op.run (p);

        EXPECT_EQ (status (p), notStarted);
        EXPECT_FALSE (p.engine.playing);
        EXPECT_FALSE (p.engine.recording);
        EXPECT_EQ (p.value ("speed"), 0.5f);
        EXPECT_EQ (p.value ("tempo"), 120.0f);
        EXPECT_EQ (p.loopBars, 8);
        EXPECT_EQ (p.projectName, "Untitled");
        // The engine must still be unprepared afterwards: no refused operation may prepare or
        // reserve tape by itself.
        EXPECT_FALSE (p.engine.isPrepared());
    }

    // Rewind and New need no audio.
    TapeProcessor p;
    // Rewind and New both run on an unprepared processor; only New's status is checked, and it
    // reports that the saved project file was left as it was.
    p.rewind();
    p.newProject();
    EXPECT_EQ (status (p), "New tape. Previous project file is unchanged.");
}

TEST (TapeTransportOps, LoopLengthFollowsTheTempoInBarsOfFourBeats)
{
    struct LoopCase
    {
        float tempo;
        int bars;
        int loopEnd;
        const char* status;
        int loopBars;
    };

    // 360 s × 48000 = 17280000 frames; any loop longer than this falls back to the whole tape.
    constexpr int wholeTape = 17280000; // six minutes at 48 kHz
    // Loop frames are bars × 4 beats × 60 / tempo seconds at 48 kHz, truncated: 120 BPM and 8 bars
    // give 32 beats of 0.5 s, 16 s or 768000 frames; 112 BPM and 16 bars give 64 × 60 / 112 ≈
    // 34.29 s, 1645714 frames. Negative bars count as 0, the whole tape; 1000 bars are held at
    // 256; 256 bars at 40 BPM (1536 s) exceed the tape, so the loop is the whole tape while
    // loopBars keeps 256.
    const LoopCase cases[] = {
        { 120.0f, 8, 768000, "Loop: 16.0 seconds", 8 },
        { 40.0f, 8, 2304000, "Loop: 48.0 seconds", 8 },
        { 120.0f, 0, wholeTape, "Loop: 360.0 seconds", 0 },
        { 112.0f, 16, 1645714, "Loop: 34.3 seconds", 16 },
        { 120.0f, -5, wholeTape, "Loop: 360.0 seconds", 0 },
        { 240.0f, 1000, 12288000, "Loop: 256.0 seconds", 256 },
        { 40.0f, 256, wholeTape, "Loop: 360.0 seconds", 256 },
    };

    auto p = makeTapeProcessor (48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tempo) + " BPM, " + juce::String (c.bars) + " bars");
        p->setParameter ("tempo", c.tempo);
        testing_support::runSilentBlocks (*p, 1, blockSize);
        {
            // A selection and a nonzero loop start are planted so the checks can show that setting
            // the loop length clears the selection and moves the loop start back to 0.
            const std::lock_guard<std::mutex> lock (p->engineLock);
            p->engine.selectionStart = 100;
            p->engine.selectionEnd = 200;
            p->engine.loopStart = 50;
        }

        p->setLoopBars (c.bars);

        EXPECT_EQ (p->engine.loopStart, 0);
        EXPECT_EQ (p->engine.loopEnd, c.loopEnd);
        EXPECT_EQ (status (*p), c.status);
        EXPECT_EQ (p->loopBars, c.loopBars);
        EXPECT_EQ (p->engine.selectionStart, 0);
        EXPECT_EQ (p->engine.selectionEnd, 0);
    }
}

TEST (TapeTransportOps, ANewLoopEndBeforeTheHeadSendsTheHeadToTheStart)
{
    struct HeadCase
    {
        double head;
        double expectedHead;
        int expectedStep;
    };
    // A head past the new 768000-frame end and a head exactly on it both return to frame 0 with
    // the sequence step reset to −1; a head at 1000.5, inside the loop, keeps its fractional
    // position and step 5.
    const HeadCase cases[] = { { 800000.0, 0.0, -1 }, { 768000.0, 0.0, -1 }, { 1000.5, 1000.5, 5 } };

    auto p = makeTapeProcessor (48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.head);
        {
            const std::lock_guard<std::mutex> lock (p->engineLock);
            // The loop is first opened to the whole capacity, so every planted head starts inside
            // the old loop.
            p->engine.loopEnd = p->engine.capacity;
            p->engine.position = c.head;
            p->engine.sequenceStep = 5;
        }
        p->setLoopBars (8); // 768000 frames at 120 BPM
        EXPECT_EQ (p->engine.position, c.expectedHead);
        EXPECT_EQ (p->engine.sequenceStep, c.expectedStep);
    }
}

TEST (TapeTransportOps, PlayAndRecordToggleTogether)
{
    struct Step
    {
        const char* what;
        bool pressPlay; // else REC
        bool playing, recording;
        const char* status;
    };

    // The steps run in order on one processor, each starting from the state the last one left
    // behind.
    const Step steps[] = {
        { "play", true, true, false, "Playing tape" },
        { "record while playing", false, true, true, "Recording / overdub on Track 3" },
        { "stopping recording leaves the tape running", false, true, false, "Recording stopped. Vuda continues." },
        { "record again", false, true, true, "Recording / overdub on Track 3" },
        { "stopping the tape stops recording", true, false, false, "Stopped" },
        { "record from a stopped tape starts it", false, true, true, "Recording / overdub on Track 3" },
    };

    auto p = makeTapeProcessor();
    // Track index 2 is armed; the status names it one-based as Track 3.
    p->armTrack (2);
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Before every press the speed is set to reversed half speed and a note is held, so each
        // step can check what REC resets and what stopping releases.
        p->setParameter ("speed", -0.5f);
        p->engine.held[60] = true;
        p->engine.triggerVoice (60, 1.0f);

        if (step.pressPlay)
            p->togglePlay();
        else
            p->toggleRecord();

        EXPECT_EQ (p->engine.playing, step.playing);
        EXPECT_EQ (p->engine.recording, step.recording);
        EXPECT_EQ (status (*p), step.status);
        if (step.pressPlay)
        {
            EXPECT_EQ (p->display.playing.load(), step.playing);
        }

        if (! step.pressPlay)
        {
            EXPECT_EQ (p->value ("speed"), 1.0f); // REC puts the tape speed back to normal, for the host too
            // REC has reserved the armed track up to the engine's full capacity.
            EXPECT_EQ (p->engine.tracks[2].left.size(), (std::size_t) p->engine.capacity);
        }
        if (step.pressPlay && ! step.playing)
        {
            EXPECT_FALSE (p->engine.held[60]); // all notes off when the tape stops
            // Stopping the tape also sets voice 0 releasing.
            EXPECT_TRUE (p->engine.voices[0].releasing);
        }
    }
}

TEST (TapeTransportOps, ATakeStartedAtHalfSpeedRecordsFrameForFrameAndLinesUpWithPlayback)
{
    auto p = makeTapeProcessor();
    // Half speed is set before play; REC later restores normal speed, which is what lets the take
    // line up frame for frame.
    p->setParameter ("speed", 0.5f);
    p->armTrack (1);
    p->togglePlay();
    // One block at half speed moves the head off frame 0, and rewind brings it back, so the take
    // starts at frame 0.
    testing_support::runSilentBlocks (*p, 1, blockSize); // the tape runs at half speed for a while
    p->rewind();

    // The input climbs by 0.001 per sample and repeats every 400 samples, so a frame recorded in
    // the wrong place shows up as a wrong value.
    const auto input = [] (int n) { return 0.05f + 0.001f * static_cast<float> (n % 400); };
    p->toggleRecord();
    process (*p, 4, input);
    p->toggleRecord();

    const auto& track = p->engine.tracks[1];
    for (int n = 0; n < 4 * blockSize; ++n)
    {
        ASSERT_EQ (track.left[(std::size_t) n], input (n)) << "frame " << n;
        ASSERT_EQ (track.right[(std::size_t) n], input (n)) << "frame " << n;
    }
    // Frame 1024, one past the take, is still silent, and the track length is exactly the 4 × 256
    // frames recorded.
    EXPECT_EQ (track.left[4 * blockSize], 0.0f);
    EXPECT_EQ (p->engine.trackLength[1], 4 * blockSize);

    // Played back from the start, sample n of the output is frame n of the take at the track level.
    p->rewind();
    // With delay, reverb and drive at 0 and the master at 1, playback is the take scaled by 0.8;
    // the tolerance allows for float rounding in the mix.
    const auto out = process (*p, 4, [] (int) { return 0.0f; });
    for (int n = 0; n < 4 * blockSize; ++n)
        ASSERT_NEAR (out[(std::size_t) n], 0.8f * input (n), 1.0e-5f) << "sample " << n;
}

TEST (TapeTransportOps, UndoRightAfterATakeRestoresTheTrack)
{
    auto p = makeTapeProcessor();
    p->armTrack (0);
    p->toggleRecord();
    // First take: 512 frames of 0.25 on track 0.
    process (*p, 2, [] (int) { return 0.25f; });
    p->toggleRecord();
    p->rewind();

    p->toggleRecord();
    // The second take overdubs 1024 frames of 0.5 from the start: the first 512 frames sum to
    // 0.75, and the next 512 hold 0.5 alone.
    process (*p, 4, [] (int) { return 0.5f; });
    p->toggleRecord();
    ASSERT_EQ (p->engine.tracks[0].left[0], 0.75f);
    ASSERT_EQ (p->engine.trackLength[0], 4 * blockSize);

    // Edit code 5, the undo of the operations table, brings back the first take: 0.25 through
    // frame 511, silence from 512, and a length of 512.
    p->edit (5);
    EXPECT_EQ (status (*p), "Vuda edit undone / redone");
    EXPECT_EQ (p->engine.tracks[0].left[0], 0.25f);
    EXPECT_EQ (p->engine.tracks[0].right[2 * blockSize - 1], 0.25f);
    EXPECT_EQ (p->engine.tracks[0].left[2 * blockSize], 0.0f);
    EXPECT_EQ (p->engine.trackLength[0], 2 * blockSize);

    // A second edit 5 restores the overdub, so the same code alternates between undo and redo.
    p->edit (5);
    EXPECT_EQ (p->engine.tracks[0].left[0], 0.75f);
    EXPECT_EQ (p->engine.tracks[0].left[3 * blockSize], 0.5f);
    EXPECT_EQ (p->engine.trackLength[0], 4 * blockSize);
}

TEST (TapeTransportOps, ArmingIsRefusedWhileRecording)
{
    auto p = makeTapeProcessor();
    p->armTrack (2);
    EXPECT_EQ (p->engine.armedTrack, 2);
    EXPECT_EQ (p->display.armedTrack.load(), 2);

    // Index 7 leaves the arm where it was; no status is checked for it.
    p->armTrack (7);
    EXPECT_EQ (p->engine.armedTrack, 2);

    p->toggleRecord();
    p->armTrack (3);
    EXPECT_EQ (p->engine.armedTrack, 2);
    EXPECT_EQ (status (*p), "Stop recording before changing the armed track.");

    p->toggleRecord();
    p->armTrack (3);
    EXPECT_EQ (p->engine.armedTrack, 3);
}

TEST (TapeTransportOps, RecordingAndPlaybackNeverAllocateInTheCallback)
{
    auto p = makeTapeProcessor();
    p->armTrack (1);
    p->toggleRecord();
    // A key held on the keyboard state keeps a voice sounding in every block, alongside the MIDI
    // notes below.
    p->keyboardState.noteOn (1, 64, 0.8f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // The MIDI buffer is reserved up front and filled outside the measured scope, so only
    // processBlock is counted.
    midi.ensureSize (4096);
    std::size_t allocations = 0;

    // Blocks 0–99 record onto track 1; at block 100 recording stops and the tape runs backwards at
    // speed −1.3 for the remaining 100 blocks, so both paths are measured.
    for (int block = 0; block < 200; ++block)
    {
        if (block == 100)
        {
            p->toggleRecord();
            p->setParameter ("speed", -1.3f);
        }
        for (int i = 0; i < blockSize; ++i)
        {
            buffer.setSample (0, i, 0.2f);
            buffer.setSample (1, i, -0.2f);
        }
        midi.clear();
        // Every tenth block adds a note-on, with pitches cycling through 48–71, at sample offset
        // block mod 256.
        if (block % 10 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 24, 0.7f), block % blockSize);

        // The scope counts only the allocations made while it lives, which is the processBlock
        // call alone.
        const testing_support::AllocationScope scope;
        p->processBlock (buffer, midi);
        allocations += scope.count();
    }

    EXPECT_EQ (allocations, 0u);
    // 100 recorded blocks of 256 frames give 25600 frames.
    EXPECT_EQ (p->engine.trackLength[1], 100 * blockSize);
}
