// The step clock: sixteenth-note lengths with swing, the gate, stopping, resetting and panic.
#include "FxTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using fx_test::makeEngine;

namespace
{
// Samples at which the clock took a step, over `samples` ticks of the whole engine.
std::vector<int> stepTimes (qob::Engine& engine, int samples)
{
    std::vector<int> times;
    auto lastCounter = engine.stepCounter;
    auto lastStep = engine.sequenceStep;
    for (int i = 0; i < samples; ++i)
    {
        engine.tick (0.0f, 0.0f);
        if (engine.stepCounter != lastCounter || engine.sequenceStep != lastStep)
            times.push_back (i);
        lastCounter = engine.stepCounter;
        lastStep = engine.sequenceStep;
    }
    return times;
}

const qob::Voice* voiceWithNote (const qob::Engine& engine, int note)
{
    for (const auto& v : engine.voices)
        if (v.active && v.note == note)
            return &v;
    return nullptr;
}
} // namespace

TEST (SeqScheduling, StepLengthsFollowTempoSwingAndRate)
{
    struct Case
    {
        double rate, tempo, swing;
        std::vector<int> expectedIntervals;
    };
    const Case cases[] = {
        { 48000.0, 120.0, 0.0, { 6000, 6000, 6000, 6000 } },
        { 48000.0, 120.0, 0.5, { 9000, 3000, 9000, 3000 } },
        { 48000.0, 120.0, 0.25, { 7500, 4500, 7500, 4500 } },
        // 5512.5 frames a step: the remainder carries, so the steps alternate and never drift.
        { 44100.0, 120.0, 0.0, { 5513, 5512, 5513, 5512, 5513, 5512 } },
        { 48000.0, 400.0, 0.0, { 3000, 3000 } }, // held to 240 BPM
        { 48000.0, 10.0, 0.0, { 18000, 18000 } }, // held to 40 BPM
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " Hz, " << c.tempo << " BPM, swing " << c.swing);
        auto engine = makeEngine (c.rate);
        engine->tempo = c.tempo;
        engine->swing = c.swing;
        engine->drumSequenceOn = true;
        engine->settings.seqType = 1;
        engine->settings.seqLength = 128;
        engine->playing = true;

        int total = 0;
        for (auto interval : c.expectedIntervals)
            total += interval;

        const auto times = stepTimes (*engine, total + 1);
        ASSERT_EQ (times.size(), c.expectedIntervals.size() + 1);
        EXPECT_EQ (times[0], 0) << "the first step plays on the first sample";
        for (std::size_t i = 0; i < c.expectedIntervals.size(); ++i)
            EXPECT_EQ (times[i + 1] - times[i], c.expectedIntervals[i]) << "interval " << i;
    }
}

TEST (SeqScheduling, GateReleasesTheNoteItsFractionIntoTheStep)
{
    struct Case
    {
        float gate;
        int releaseAt; // samples after the step, at 6000 frames a step
    };
    // 0.05f is a hair above 0.05, so its countdown of 300.000004 frames runs out one sample later.
    const Case cases[] = { { 0.95f, 5700 }, { 0.5f, 3000 }, { 0.25f, 1500 }, { 0.05f, 301 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "gate " << c.gate);
        auto engine = makeEngine();
        engine->sequenceOn = true;
        engine->settings.seqGate = c.gate;
        engine->melodyOn[0] = true;

        int releasedAt = -1;
        for (int i = 0; i < 6000 && releasedAt < 0; ++i)
        {
            engine->advanceSequence();
            const auto* v = voiceWithNote (*engine, 60);
            ASSERT_NE (v, nullptr);
            if (v->releasing)
                releasedAt = i;
        }
        EXPECT_EQ (releasedAt, c.releaseAt);
        EXPECT_EQ (engine->sequenceNote, -1);
    }
}

TEST (SeqScheduling, ANoteWithoutGateEndIsReleasedByTheNextStep)
{
    auto engine = makeEngine();
    engine->sequenceOn = true;
    engine->settings.seqGate = 1.0f; // at the edge of the range: the gate never runs out first
    engine->settings.seqLength = 2;
    engine->melodyOn[0] = engine->melodyOn[1] = true;
    engine->melodyNote[0] = 50;
    engine->melodyNote[1] = 52;

    for (int i = 0; i < 6001; ++i)
        engine->advanceSequence();

    const auto* first = voiceWithNote (*engine, 50);
    const auto* second = voiceWithNote (*engine, 52);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (first->releasing);
    EXPECT_FALSE (second->releasing);
    EXPECT_EQ (engine->sequenceNote, 52);
}

TEST (SeqScheduling, ClockRunsOnlyWhilePlayingWithASequencerOn)
{
    auto engine = makeEngine();
    engine->settings.seqType = 1;

    engine->playing = false;
    engine->drumSequenceOn = true;
    stepTimes (*engine, 100);
    EXPECT_EQ (engine->sequenceStep, -1) << "stopped tape";

    engine->playing = true;
    engine->drumSequenceOn = false;
    engine->sequenceOn = false;
    stepTimes (*engine, 100);
    EXPECT_EQ (engine->sequenceStep, -1) << "both sequencers off";

    engine->drumSequenceOn = true;
    auto times = stepTimes (*engine, 3000);
    ASSERT_EQ (times.size(), 1u);
    EXPECT_EQ (engine->sequenceStep, 0);

    // Stopping freezes the countdown; it resumes where it stood.
    engine->playing = false;
    stepTimes (*engine, 5000);
    engine->playing = true;
    times = stepTimes (*engine, 3001);
    ASSERT_EQ (times.size(), 1u);
    EXPECT_EQ (times[0], 3000);
    EXPECT_EQ (engine->sequenceStep, 1);
}

TEST (SeqScheduling, ResetRestartsAtStepZeroOnTheNextSample)
{
    auto engine = makeEngine();
    engine->sequenceOn = true;
    engine->settings.seqType = 1;
    engine->melodyOn.fill (true);

    for (int i = 0; i < 3 * 6000 + 10; ++i)
        engine->advanceSequence();
    ASSERT_EQ (engine->sequenceStep, 3);
    const auto* sounding = voiceWithNote (*engine, engine->melodyNote[3]);
    ASSERT_NE (sounding, nullptr);

    engine->resetSequencerClock();
    EXPECT_EQ (engine->sequenceStep, -1);
    EXPECT_EQ (engine->stepCounter, 0);

    engine->advanceSequence();
    EXPECT_EQ (engine->sequenceStep, 0);
    EXPECT_EQ (engine->stepCounter, 1);
    EXPECT_TRUE (engine->voices[3].releasing) << "re-initialising released the voices";
    EXPECT_EQ (engine->sequenceNote, engine->melodyNote[0]);
}

TEST (SeqScheduling, PanicForgetsTheClockAndTheSoundingNote)
{
    auto engine = makeEngine();
    engine->sequenceOn = true;
    engine->settings.seqType = 3;
    engine->melodyOn.fill (true);
    for (int i = 0; i < 100; ++i)
        engine->advanceSequence();
    ASSERT_GE (engine->sequenceNote, 0);

    engine->panic();
    EXPECT_EQ (engine->sequenceNote, -1);
    EXPECT_EQ (engine->sequenceStep, -1);
    EXPECT_EQ (engine->stepCounter, 0);
    EXPECT_EQ (engine->lastSequencerType, -1);
    EXPECT_EQ (engine->stepCountdown, 0.0);
    EXPECT_EQ (engine->gateCountdown, 0.0);
    for (const auto& ball : engine->tombola)
    {
        EXPECT_EQ (ball.position, 0.0);
        EXPECT_EQ (ball.velocity, 0.0);
    }
}
