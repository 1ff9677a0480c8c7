// The six sequencer types, the three directions, scale folding and what a step plays.
#include "FxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

using fx_test::makeEngine;

namespace
{
// Step boundaries are taken to fall every 6000 calls to advanceSequence: 120 beats a minute is
// 24000 frames a beat at 48 kHz, and 6000 is a quarter of that; if the engine's step length
// differed, playSteps would read steps off their boundaries.
constexpr int framesPerStep = 6000; // 120 BPM at 48 kHz, no swing

// Drives the sequencer directly (no rendering) and returns the step it plays at each of the
// next `steps` step boundaries.
std::vector<int> playSteps (qob::Engine& engine, int steps, std::vector<int>* notes = nullptr)
{
    std::vector<int> played;
    for (int s = 0; s < steps; ++s)
    {
        // The first call of each round lands on a step boundary, so sequenceStep and sequenceNote
        // read right after it belong to the step that has just started.
        engine.advanceSequence();
        played.push_back (engine.sequenceStep);
        if (notes != nullptr)
            notes->push_back (engine.sequenceNote);
        // The remaining 5999 calls stop one frame short of the next boundary, so the next round's
        // first call starts the next step again.
        for (int i = 1; i < framesPerStep; ++i)
            engine.advanceSequence();
    }
    return played;
}

// Example: range (19, 0) gives the twenty values 19 down to 0, and range (3, 3) gives just { 3 };
// the loop ends only because i always moves toward to.
std::vector<int> range (int from, int to) // inclusive, either direction
{
    std::vector<int> v;
    // The step sign is re-evaluated on each pass but cannot flip, since i never passes to before
    // the break.
    for (int i = from;; i += from <= to ? 1 : -1)
    {
        v.push_back (i);
        if (i == to)
            break;
    }
    return v;
}

// a is taken by value, so the caller's vector is left unchanged and the appended copy is returned.
std::vector<int> concat (std::vector<int> a, const std::vector<int>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// PATTERN plays at most 16 steps from seqBank * 16 (bank 7 gives 112..127), ENDLESS runs
// 0..length-1 across banks whatever the bank, and FINGER uses fingerBank and ignores the length.
TEST (SeqTypes, StepOrderForEachTypeAndDirection)
{
    struct Case
    {
        const char* name;
        // type 0 is PATTERN, 1 ENDLESS, 2 FINGER, 4 SKETCH and 5 ARPEGGIO, as the case names show;
        // direction 0 runs forward and 1 in reverse.
        int type, length, direction, bank, fingerBank;
        std::vector<int> expected;
    };
    const Case cases[] = {
        { "PATTERN 32 stays in its bank", 0, 32, 0, 2, 0, concat (range (32, 47), range (32, 35)) },
        { "PATTERN 20 plays 16 steps", 0, 20, 0, 1, 0, concat (range (16, 31), range (16, 21)) },
        { "PATTERN reverse", 0, 4, 1, 0, 0, { 3, 2, 1, 0, 3, 2 } },
        { "PATTERN in the eighth bank", 0, 16, 0, 7, 0, concat (range (112, 127), { 112 }) },
        { "ENDLESS 32 crosses banks", 1, 32, 0, 5, 0, concat (range (0, 31), { 0, 1 }) },
        { "ENDLESS reverse", 1, 20, 1, 0, 0, concat (range (19, 0), { 19 }) },
        { "SKETCH", 4, 3, 0, 0, 0, { 0, 1, 2, 0 } },
        { "ARPEGGIO runs the memory", 5, 5, 0, 0, 0, { 0, 1, 2, 3, 4, 0 } },
        { "FINGER ignores the length", 2, 3, 0, 0, 1, concat (range (16, 31), { 16 }) },
        { "FINGER reverse in bank 7", 2, 16, 1, 0, 7, concat (range (127, 112), { 127 }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a new engine, so no step position carries over from the previous case.
        auto engine = makeEngine();
        engine->drumSequenceOn = true;
        // The settings are floats, so the integer case fields are cast before being stored.
        engine->settings.seqType = (float) c.type;
        engine->settings.seqLength = (float) c.length;
        engine->settings.seqDirection = (float) c.direction;
        engine->settings.seqBank = (float) c.bank;
        engine->fingerBank = c.fingerBank;
        EXPECT_EQ (playSteps (*engine, (int) c.expected.size()), c.expected);
    }
}

// Direction 2 is random: over 200 steps no step may leave the type's range, and at least min
// (range size, 6) distinct steps must appear.
TEST (SeqTypes, RandomDirectionStaysInsideItsSteps)
{
    struct Case
    {
        const char* name;
        int type, length, bank, fingerBank, lowest, highest;
    };
    const Case cases[] = {
        { "PATTERN", 0, 6, 3, 0, 48, 53 },
        { "ENDLESS", 1, 40, 0, 0, 0, 39 },
        { "FINGER", 2, 2, 0, 4, 64, 79 },
        { "SKETCH", 4, 128, 0, 0, 0, 127 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();
        engine->drumSequenceOn = true;
        engine->settings.seqType = (float) c.type;
        engine->settings.seqLength = (float) c.length;
        engine->settings.seqDirection = 2.0f;
        engine->settings.seqBank = (float) c.bank;
        engine->fingerBank = c.fingerBank;

        const auto steps = playSteps (*engine, 200);
        const std::set<int> distinct (steps.begin(), steps.end());
        EXPECT_GE (*distinct.begin(), c.lowest);
        EXPECT_LE (*distinct.rbegin(), c.highest);
        // The cap of 6 keeps the check meaningful for small ranges; PATTERN has exactly six steps,
        // so every one of them must be visited.
        EXPECT_GE (distinct.size(), std::min<std::size_t> ((std::size_t) (c.highest - c.lowest + 1), 6u))
            << "a random order visits many steps";
    }
}

TEST (SeqTypes, WhichStepsPlayANote)
{
    // Melody steps 0 and 2 on; every step has a note of its own.
    struct Case
    {
        const char* name;
        int type;
        std::vector<int> expectedNotes; // -1: the step plays nothing
    };
    const Case cases[] = {
        { "PATTERN plays only steps that are on", 0, { 40, -1, 42, -1 } },
        { "ENDLESS plays only steps that are on", 1, { 40, -1, 42, -1 } },
        { "SKETCH plays steps that are off too", 4, { 40, 41, 42, 43 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();
        // Here the melody sequencer is switched on, so sequenceNote reports the note each step
        // plays.
        engine->sequenceOn = true;
        engine->settings.seqType = (float) c.type;
        engine->settings.seqLength = 4;
        for (int s = 0; s < 4; ++s)
            engine->melodyNote[(std::size_t) s] = 40 + s;
        // Only steps 0 and 2 are on; melodyNote of step s is 40 + s, so any sounding note also
        // identifies its step.
        engine->melodyOn[0] = engine->melodyOn[2] = true;

        std::vector<int> notes;
        playSteps (*engine, 4, &notes);
        EXPECT_EQ (notes, c.expectedNotes);
    }
}

TEST (SeqTypes, SequencedNotesUseVelocityPointEightAndNeverCutVoices)
{
    auto engine = makeEngine();
    // Under MONO a second note would cut the first; the test checks that this cut comes from live
    // MIDI notes only and not from the sequencer.
    engine->settings.playMode = 1; // MONO: only live MIDI notes cut voices
    engine->sequenceOn = true;
    engine->settings.seqType = 4;

    engine->advanceSequence(); // step 0, note 60 in slot 0
    engine->triggerVoice (30, 1.0f); // a live note in slot 1
    for (int i = 1; i < framesPerStep; ++i)
        engine->advanceSequence();
    // At step 1 the sequenced note goes to slot 2, leaving the live note in slot 1 untouched.
    engine->advanceSequence(); // step 1

    ASSERT_TRUE (engine->voices[1].active);
    EXPECT_EQ (engine->voices[1].note, 30);
    EXPECT_FALSE (engine->voices[1].releasing) << "the sequenced note did not cut the live one";
    ASSERT_TRUE (engine->voices[2].active);
    EXPECT_EQ (engine->voices[2].note, engine->melodyNote[1]);
    EXPECT_FLOAT_EQ (engine->voices[2].velocity, 0.8f);
    EXPECT_FLOAT_EQ (engine->voices[0].velocity, 0.8f);
}

// The arpeggio steps through the held keys in ascending order, one octave at a time, then wraps;
// with 3 octaves, 120 becomes 132 and 144, both capped to 127.
TEST (SeqTypes, ArpeggioRisesThroughTheHeldChord)
{
    struct Case
    {
        const char* name;
        std::vector<int> held;
        int octaves, direction;
        std::vector<int> expectedNotes;
    };
    const Case cases[] = {
        { "C E G over two octaves", { 60, 64, 67 }, 2, 0, { 60, 64, 67, 72, 76, 79, 60 } },
        { "reverse", { 60, 64, 67 }, 2, 1, { 79, 76, 72, 67, 64, 60, 79 } },
        { "held in any order, one octave", { 67, 55 }, 1, 0, { 55, 67, 55 } },
        { "limited to 127", { 120 }, 3, 0, { 120, 127, 127, 120 } },
        { "no key held plays nothing", {}, 2, 0, { -1, -1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();
        engine->sequenceOn = true;
        engine->drumSequenceOn = true;
        // Every step of drum row 0 is on, so pad 0 is struck whatever notes the arpeggio produces,
        // even when no key is held.
        engine->drumSteps[0].fill (true);
        engine->settings.seqType = 5;
        engine->settings.seqOctaves = (float) c.octaves;
        engine->settings.seqDirection = (float) c.direction;
        for (auto key : c.held)
            engine->held[(std::size_t) key] = true;

        std::vector<int> notes;
        playSteps (*engine, (int) c.expectedNotes.size(), &notes);
        EXPECT_EQ (notes, c.expectedNotes);
        EXPECT_TRUE (engine->pads[0].active) << "the drum sequencer runs whatever the arpeggio plays";
    }
}

// Judging by the cases, scale 1 acts as major, 2 as minor and 0 as chromatic; a note outside the
// scale moves down to the nearest scale note above its root, so F# (66) in C major becomes F (65).
TEST (SeqTypes, ScaleFoldsNotesDownOntoTheScale)
{
    struct Case
    {
        int scale, root, note, expected;
    };
    const Case cases[] = {
        { 1, 2, 61, 61 },  // C# is degree 11 of D major
        { 1, 2, 63, 62 },  // D# folds down to D
        { 0, 2, 63, 63 },  // Chromatic leaves every note
        { 1, 0, 61, 60 },
        { 1, 0, 66, 65 },
        { 2, 0, 64, 63 },  // C minor: E becomes E flat
        { 2, 9, 61, 60 },  // A minor: C# folds to C
        { 2, 9, 57, 57 },
        { 1, 11, 0, 0 },   // would fold below note 0
        { 1, 0, 127, 127 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "scale " << c.scale << " root " << c.root << " note " << c.note);
        auto engine = makeEngine();
        engine->sequenceOn = true;
        // SKETCH plays off steps too, so melodyNote[0] sounds without melodyOn being set.
        engine->settings.seqType = 4;
        engine->scale = c.scale;
        engine->root = c.root;
        engine->melodyNote[0] = c.note;

        // A single advance reaches step 0, and the folded note must appear both in sequenceNote
        // and on the voice it triggers.
        engine->advanceSequence();
        EXPECT_EQ (engine->sequenceNote, c.expected);
        EXPECT_EQ (engine->voices[0].note, c.expected);
    }
}

TEST (SeqTypes, FingerKeySwitchesTheBankAtTheNextStep)
{
    auto engine = makeEngine();
    engine->drumSequenceOn = true;
    engine->settings.seqType = 2;

    const auto before = playSteps (*engine, 3);
    EXPECT_EQ (before, (std::vector<int> { 0, 1, 2 }));

    // 9 % 8 is bank 1, so the position inside the bank is kept: after steps 0, 1 and 2 the next
    // step is 16 + 3 = 19.
    engine->fingerBank = 9 % 8; // what a press of key 9 sets
    const auto after = playSteps (*engine, 2);
    EXPECT_EQ (after, (std::vector<int> { 19, 20 }));
}

// drumSteps is indexed [pad][step]; with seqBank 1, steps 16 and 17 are the first two steps
// played.
TEST (SeqTypes, DrumStepsStrikePadsAndTheClosedHatChokesInKitMode)
{
    struct Case
    {
        const char* name;
        float drumMode;
        bool openHatStillSounds;
    };
    const Case cases[] = { { "SYNTH", 0.0f, true }, { "SLICES", 1.0f, true }, { "KIT", 2.0f, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();
        engine->drumSequenceOn = true;
        engine->settings.drumMode = c.drumMode;
        engine->settings.seqBank = 1;
        engine->drumSteps[6][16] = true; // open hat on the first step of bank 1
        engine->drumSteps[2][17] = true; // closed hat on the next

        playSteps (*engine, 1);
        ASSERT_TRUE (engine->pads[6].active) << "the drum sequencer follows the pattern bank";
        EXPECT_FLOAT_EQ (engine->pads[6].velocity, 0.85f);
        EXPECT_FALSE (engine->pads[2].active);

        playSteps (*engine, 1);
        EXPECT_TRUE (engine->pads[2].active);
        EXPECT_FLOAT_EQ (engine->pads[2].velocity, 0.85f);
        // Only KIT mode (drumMode 2) lets the closed hat on pad 2 stop the open hat on pad 6.
        EXPECT_EQ (engine->pads[6].active, c.openHatStillSounds);
    }
}

// Type 3 draws, at each step, the ball with the highest position; with bank 2 ball b plays step 32
// + b, and only min (length, 16) balls move, so length 64 still gives 16.
TEST (SeqTypes, TombolaKeepsMovingEvenWithoutGravity)
{
    struct Case
    {
        int length;
        std::size_t movingBalls;
    };
    const Case cases[] = { { 16, 16 }, { 64, 16 }, { 4, 4 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "length " << c.length);
        auto engine = makeEngine();
        engine->drumSequenceOn = true;
        engine->settings.seqType = 3;
        engine->settings.gravity = 0.0f;
        engine->settings.seqLength = (float) c.length;
        engine->settings.seqBank = 2;

        std::set<int> visited;
        for (int s = 0; s < 64; ++s)
        {
            // The tombola is copied by value, so the positions and velocities from before the step
            // stay available for comparison.
            const auto before = engine->tombola;
            const auto step = playSteps (*engine, 1)[0];
            visited.insert (step);

            // The highest ball is drawn.
            std::size_t highest = 0;
            for (std::size_t b = 1; b < c.movingBalls; ++b)
                if (engine->tombola[b].position > engine->tombola[highest].position)
                    highest = b;
            EXPECT_EQ (step, 32 + (int) highest) << "step " << s;

            if (s == 0)
                continue; // the first call places the balls before moving them
            for (std::size_t b = 0; b < engine->tombola.size(); ++b)
            {
                SCOPED_TRACE (::testing::Message() << "ball " << b << " at step " << s);
                const auto& ball = engine->tombola[b];
                // Balls beyond the moving count must keep both their position and their velocity
                // exactly.
                if (b >= c.movingBalls)
                {
                    EXPECT_EQ (ball.position, before[b].position);
                    EXPECT_EQ (ball.velocity, before[b].velocity);
                    continue;
                }

                // Gravity 0 still adds 0.02 of velocity per step; a ball reaching 1 bounces back.
                const auto rising = before[b].velocity + 0.02;
                const auto reached = before[b].position + rising;
                if (reached < 1.0)
                {
                    EXPECT_NEAR (ball.velocity, rising, 1e-12);
                    EXPECT_NEAR (ball.position, reached, 1e-12);
                }
                else
                {
                    // Worked example: velocity 0.1 at position 0.95 rises to 0.12, reaches 1.07
                    // and is reflected to 0.93, with the velocity turned negative.
                    EXPECT_NEAR (ball.position, 2.0 - reached, 1e-12);
                    EXPECT_LE (ball.velocity, -0.04);
                }
            }
        }

        EXPECT_GE (*visited.begin(), 32);
        EXPECT_LT (*visited.rbegin(), 32 + (int) c.movingBalls);
        EXPECT_GE (visited.size(), std::min<std::size_t> (c.movingBalls, 3u)) << "the draw changes over time";
    }
}

// ENDLESS plays steps 0..4, then one more advance starts step 5; a gate of 0.95 keeps that note
// sounding, so any release seen after the type change comes from the change itself.
TEST (SeqTypes, ChangingTheTypeReleasesVoicesAndRestarts)
{
    auto engine = makeEngine();
    engine->sequenceOn = true;
    engine->settings.seqType = 1;
    engine->settings.seqGate = 0.95f;
    engine->melodyOn.fill (true);
    engine->triggerVoice (90, 1.0f); // a live note, released as well

    playSteps (*engine, 5);
    // playSteps stops one frame before a boundary, so this single call begins step 5.
    engine->advanceSequence();
    ASSERT_EQ (engine->sequenceStep, 5);
    ASSERT_GE (engine->sequenceNote, 0);

    engine->settings.seqType = 0;
    engine->settings.seqBank = 3;
    // The new type and bank take effect on this same sample: step 0 of bank 3 is 48, and
    // stepCounter restarts at 1.
    engine->advanceSequence();
    EXPECT_EQ (engine->sequenceStep, 48) << "step 0 of the pattern bank, on the same sample";
    EXPECT_EQ (engine->stepCounter, 1);
    int sounding = 0;
    for (const auto& v : engine->voices)
        if (v.active && ! v.releasing)
        {
            ++sounding;
            EXPECT_EQ (v.note, engine->melodyNote[48]);
        }
    EXPECT_EQ (sounding, 1) << "only the new step's note is not releasing";
}
