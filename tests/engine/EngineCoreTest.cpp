// Engine construction, preparation, loop normalisation and voice allocation.
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
// Builds an engine already prepared with 360 seconds of tape. Most tests need this before they
// trigger voices or tick.
std::unique_ptr<qob::Engine> preparedEngine (double rate = 48000.0)
{
    auto engine = std::make_unique<qob::Engine>();
    engine->prepare (rate, 360.0);
    return engine;
}

// Counts the slots whose active flag is set. The voice-stealing tests use it to show the count
// stays at eight however many notes arrive.
int activeVoices (const qob::Engine& engine)
{
    int n = 0;
    for (const auto& v : engine.voices)
        n += v.active ? 1 : 0;
    return n;
}
} // namespace

// Without prepare, tick is expected to return silence and leave the scope counter at zero, so it
// must not touch buffers that were never sized.
TEST (EngineCore, UnpreparedEngineIsSilent)
{
    auto engine = std::make_unique<qob::Engine>();
    EXPECT_FALSE (engine->isPrepared());
    const auto out = engine->tick (0.5f, 0.5f);
    EXPECT_EQ (out.left, 0.0f);
    EXPECT_EQ (out.right, 0.0f);
    EXPECT_EQ (engine->scopeCounter, 0u);
}

// Each row gives the requested rate and seconds and what prepare should settle on. The rate is
// held to 1000..192000, with NaN becoming 1000. Capacity is rate times seconds, with seconds held
// to 1..360. The first loop is the smaller of sixteen seconds and the capacity. For 44100 Hz that
// is 44100 x 360 = 15876000 frames and 44100 x 16 = 705600.
TEST (EngineCore, PrepareClampsRateAndTape)
{
    struct Case
    {
        double rate, seconds;
        double expectedRate;
        int expectedCapacity, expectedLoopEnd;
    };
    const Case cases[] = {
        { 44100.0, 360.0, 44100.0, 15876000, 705600 },
        { 48000.0, 360.0, 48000.0, 17280000, 768000 },
        { 500.0, 360.0, 1000.0, 360000, 16000 },
        { 384000.0, 360.0, 192000.0, 69120000, 3072000 },
        { std::numeric_limits<double>::quiet_NaN(), 360.0, 1000.0, 360000, 16000 },
        { 48000.0, 0.0, 48000.0, 48000, 48000 },      // at least a second of tape
        { 48000.0, 10000.0, 48000.0, 17280000, 768000 }, // at most six minutes
        { 48000.0, 4.0, 48000.0, 192000, 192000 },   // the first loop never outgrows the tape
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << ", seconds " << c.seconds);
        auto engine = std::make_unique<qob::Engine>();
        engine->prepare (c.rate, c.seconds);
        EXPECT_EQ (engine->sampleRate, c.expectedRate);
        EXPECT_EQ (engine->capacity, c.expectedCapacity);
        EXPECT_EQ (engine->loopStart, 0);
        EXPECT_EQ (engine->loopEnd, c.expectedLoopEnd);
        EXPECT_EQ (engine->position, 0.0);
        // Track buffers are sized to the first loop, not to the full capacity.
        for (const auto& track : engine->tracks)
        {
            EXPECT_EQ (track.left.size(), (size_t) c.expectedLoopEnd);
            EXPECT_EQ (track.right.size(), (size_t) c.expectedLoopEnd);
        }
        // Echo lines get two seconds plus two frames and the source effect two seconds plus four,
        // both at the clamped rate: 96002 and 96004 at 48 kHz.
        EXPECT_EQ (engine->echoLines[0].size(), (size_t) (int) (c.expectedRate * 2 + 2));
        EXPECT_EQ (engine->sourceEffect.lineLeft.size(), (size_t) (int) (c.expectedRate * 2 + 4));
    }
}

// A second prepare wipes audio, track lengths and the undo target. Melody step 3 keeps its edited
// 72, while step 40 falls back to 60.
TEST (EngineCore, PrepareErasesTapeAndKeepsBankZeroNotes)
{
    auto engine = preparedEngine();
    engine->tracks[1].left[100] = 0.5f;
    engine->trackLength[1] = 101;
    engine->melodyNote[3] = 72;
    engine->melodyNote[40] = 80;
    engine->undoTarget = 1;

    engine->prepare (96000.0, 360.0);
    EXPECT_EQ (engine->tracks[1].left[100], 0.0f);
    EXPECT_EQ (engine->trackLength[1], 0);
    EXPECT_EQ (engine->melodyNote[3], 72);
    EXPECT_EQ (engine->melodyNote[40], 60);
    EXPECT_EQ (engine->undoTarget, -1);

    // The notes a freshly built engine holds in its first sixteen melody steps, checked step by
    // step.
    const int bankZero[] = { 60, 62, 64, 67, 60, 62, 64, 69, 60, 62, 64, 67, 60, 62, 59, 55 };
    auto fresh = std::make_unique<qob::Engine>();
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ (fresh->melodyNote[(size_t) s], bankZero[s]) << "step " << s;
}

// Loop bounds and head are only repaired on the next tick, so each case writes raw fields and
// ticks once. An empty or reversed loop becomes one frame long from its start. A negative start
// clamps to 0. A head past the end, or a non-finite head, goes back to the loop start.
TEST (EngineCore, LoopIsNormalisedOnTheNextSample)
{
    struct Case
    {
        int start, end;
        double position;
        int expectedStart, expectedEnd;
        double expectedPosition;
    };
    const Case cases[] = {
        { 1000, 1000, 1000.0, 1000, 1001, 1000.0 }, // empty loop
        { 2000, 1000, 5.0, 2000, 2001, 2000.0 },    // reversed loop
        { -50, 400, 10.0, 0, 400, 10.0 },           // start below the tape
        { 100, 900, 950.0, 100, 900, 100.0 },       // head beyond the end
        { 100, 900, std::numeric_limits<double>::infinity(), 100, 900, 100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.start << ".." << c.end << " at " << c.position);
        auto engine = preparedEngine();
        engine->loopStart = c.start;
        engine->loopEnd = c.end;
        engine->position = c.position;
        engine->tick (0.0f, 0.0f);
        EXPECT_EQ (engine->loopStart, c.expectedStart);
        EXPECT_EQ (engine->loopEnd, c.expectedEnd);
        EXPECT_EQ (engine->position, c.expectedPosition);
    }

    // An end beyond the tape is cut back to exactly the capacity.
    auto engine = preparedEngine();
    engine->loopStart = 10;
    engine->loopEnd = engine->capacity + 5000;
    engine->tick (0.0f, 0.0f);
    EXPECT_EQ (engine->loopEnd, engine->capacity);
}

// With all eight slots busy, each further note takes the next slot in turn. The ninth extra note
// wraps back to slot 0, and each stolen slot restarts with its gate open and not releasing.
TEST (EngineCore, NinthAndTenthNotesStealRoundRobin)
{
    auto engine = preparedEngine();
    for (int i = 0; i < 8; ++i)
        engine->triggerVoice (40 + i, 0.5f);
    ASSERT_EQ (activeVoices (*engine), 8);

    const int expectedSlots[] = { 0, 1, 2, 3, 4, 5, 6, 7, 0 };
    for (int k = 0; k < 9; ++k)
    {
        engine->triggerVoice (80 + k, 0.9f);
        const auto& slot = engine->voices[(size_t) expectedSlots[k]];
        EXPECT_EQ (slot.note, 80 + k) << "steal " << k;
        EXPECT_TRUE (slot.gate);
        EXPECT_FALSE (slot.releasing);
    }
    EXPECT_EQ (activeVoices (*engine), 8);
}

// Clearing slot 5 by hand frees it, so the next note lands there and the steal counter is not
// advanced.
TEST (EngineCore, FreeSlotIsPreferredOverStealing)
{
    auto engine = preparedEngine();
    for (int i = 0; i < 8; ++i)
        engine->triggerVoice (40 + i, 0.5f);
    engine->voices[5].active = false;
    engine->triggerVoice (90, 0.5f);
    EXPECT_EQ (engine->voices[5].note, 90);
    EXPECT_EQ (engine->stealCounter, 0u);
}

// The note is clamped to 0..127 and velocity to 0..1, with NaN read as 0. The period is the rate
// over the equal-tempered frequency, held to 2..8192. Note 69 gives 48000 / 440 = 109, note 0
// gives 48000 / 8.18 = 5871, and note 127 gives 48000 / 12544 = 3.
TEST (EngineCore, TriggerClampsAndSetsUpTheSlot)
{
    struct Case
    {
        int note;
        float velocity;
        int expectedNote;
        float expectedVelocity;
    };
    const Case cases[] = {
        { 69, 0.5f, 69, 0.5f },
        { -12, 2.0f, 0, 1.0f },
        { 300, -1.0f, 127, 0.0f },
        { 60, std::numeric_limits<float>::quiet_NaN(), 60, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        auto engine = preparedEngine();
        engine->triggerVoice (c.note, c.velocity);
        const auto& v = engine->voices[0];
        EXPECT_TRUE (v.active);
        EXPECT_EQ (v.note, c.expectedNote);
        EXPECT_EQ (v.velocity, c.expectedVelocity);
        EXPECT_NEAR (v.frequency, 440.0 * std::pow (2.0, (c.expectedNote - 69) / 12.0), 1e-9);
        // The per-voice random state is seeded from the clamped note, so the same note always
        // starts from the same state.
        EXPECT_EQ (v.device.random, (uint32_t) c.expectedNote * 7919u + 0x6D2B79F5u);
        EXPECT_EQ (v.period, std::clamp ((int) (48000.0 / v.frequency), 2, 8192));

        // The Karplus-Strong line starts as noise in -0.7..0.7 over exactly one period.
        float loudest = 0.0f;
        for (int i = 0; i < v.period; ++i)
            loudest = std::max (loudest, std::abs (v.pluckBuffer[(size_t) i]));
        EXPECT_GT (loudest, 0.0f);
        EXPECT_LE (loudest, 0.7f);
        // Past the period the buffer must stay zero; at the 8192 cap there is no following index
        // to check.
        if (v.period < 8192)
        {
            EXPECT_EQ (v.pluckBuffer[(size_t) v.period], 0.0f);
        }
    }
}

// The first four pluck values of a fresh engine must follow a 13/17/5 xorshift from this seed.
// Each value is mapped from the 32-bit range to -1..1 and scaled by 0.7.
TEST (EngineCore, PluckNoiseIsTheSharedXorshiftSequence)
{
    auto engine = preparedEngine();
    engine->triggerVoice (69, 1.0f);

    uint32_t x = 0x12345678u;
    for (int i = 0; i < 4; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const auto expected = (float) ((double) x / 2147483648.0 - 1.0) * 0.7f;
        EXPECT_NEAR (engine->voices[0].pluckBuffer[(size_t) i], expected, 1e-6f) << i;
    }
}

// The same note held in two slots is released in both by one call, while a different note keeps
// its gate.
TEST (EngineCore, OneNoteOffReleasesEverySlotHoldingIt)
{
    auto engine = preparedEngine();
    engine->triggerVoice (60, 0.5f);
    engine->triggerVoice (60, 0.7f);
    engine->triggerVoice (64, 0.7f);
    engine->releaseVoice (60);

    EXPECT_TRUE (engine->voices[0].releasing);
    EXPECT_TRUE (engine->voices[1].releasing);
    EXPECT_FALSE (engine->voices[0].gate);
    EXPECT_FALSE (engine->voices[2].releasing);
    EXPECT_TRUE (engine->voices[2].gate);
}

// With the pedal down, release only drops the gate; the slot neither starts releasing nor goes
// inactive.
TEST (EngineCore, SustainPedalDefersRelease)
{
    auto engine = preparedEngine();
    engine->sustainPedal = true;
    engine->triggerVoice (60, 0.5f);
    engine->releaseVoice (60);
    EXPECT_TRUE (engine->voices[0].active);
    EXPECT_FALSE (engine->voices[0].gate);
    EXPECT_FALSE (engine->voices[0].releasing);
}

// allNotesOff clears held keys and starts release on the voices but leaves them active. panic
// drops every voice and pad and zeroes the echo, comb and source-effect lines. It also lifts the
// pedal and resets sequencer and effect state to -1, after which a tick on silence gives exact
// zero.
TEST (EngineCore, AllNotesOffReleasesAndPanicSilences)
{
    auto engine = preparedEngine();
    engine->held[60] = true;
    engine->triggerVoice (60, 0.5f);
    engine->triggerVoice (67, 0.5f);
    engine->strikePad (0, 1.0f);

    engine->allNotesOff();
    EXPECT_FALSE (engine->held[60]);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_TRUE (engine->voices[(size_t) i].active);
        EXPECT_TRUE (engine->voices[(size_t) i].releasing);
    }

    engine->echoLines[0][10] = 0.5f;
    engine->combs[3][5] = 0.5f;
    engine->sourceEffect.lineLeft[7] = 0.5f;
    engine->sustainPedal = true;
    engine->sequenceStep = 5;
    engine->lastSequencerType = 2;
    engine->panic();

    for (const auto& v : engine->voices)
        EXPECT_FALSE (v.active);
    for (const auto& p : engine->pads)
        EXPECT_FALSE (p.active);
    EXPECT_EQ (engine->echoLines[0][10], 0.0f);
    EXPECT_EQ (engine->combs[3][5], 0.0f);
    EXPECT_EQ (engine->sourceEffect.lineLeft[7], 0.0f);
    EXPECT_EQ (engine->sourceEffect.lastType, -1);
    EXPECT_FALSE (engine->sustainPedal);
    EXPECT_EQ (engine->sequenceStep, -1);
    EXPECT_EQ (engine->lastSequencerType, -1);

    const auto out = engine->tick (0.0f, 0.0f);
    EXPECT_EQ (out.left, 0.0f);
    EXPECT_EQ (out.right, 0.0f);
}

// With delay and reverb off, a NaN or infinite input must come out as exact zero on every sample.
// Turning monitor off mutes a normal input. An input of plus or minus 8 must stay within -1..1 at
// the output.
TEST (EngineCore, InputIsMonitoredAndNonFiniteInputIsZero)
{
    auto engine = preparedEngine();
    engine->master = 1.0f;
    engine->delay = engine->reverb = 0.0f;

    for (int i = 0; i < 64; ++i)
    {
        const auto out = engine->tick (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
        ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right));
        EXPECT_EQ (out.left, 0.0f);
        EXPECT_EQ (out.right, 0.0f);
    }

    engine->monitor = false;
    const auto muted = engine->tick (0.5f, 0.5f);
    EXPECT_EQ (muted.left, 0.0f);

    engine->monitor = true;
    for (int i = 0; i < 64; ++i)
    {
        const auto out = engine->tick (8.0f, -8.0f);
        EXPECT_LE (out.left, 1.0f);
        EXPECT_GE (out.right, -1.0f);
    }
}

// The scope is a 256-entry ring written at the counter modulo 256, so after 300 ticks the last
// output sits at index 43. The peak meter must be at least the last output's magnitude.
TEST (EngineCore, MetersFollowTheOutput)
{
    auto engine = preparedEngine();
    qob::Frame last;
    for (int i = 0; i < 300; ++i)
        last = engine->tick (0.3f, 0.0f);

    EXPECT_EQ (engine->scopeCounter, 300u);
    EXPECT_EQ (engine->scope[299 % 256], last.left);
    EXPECT_GE (engine->peak[0], std::abs (last.left));
    EXPECT_GT (engine->peak[0], 0.0f);
}
