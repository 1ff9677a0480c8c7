// The Sampler engine: region rules, direction, looping, the C4 root and stereo interpolation.
#include "VoiceReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace voice_reference;

constexpr int sampleFrames = 64;

// A ramp whose value names its frame: left = frame / 1000, right = -frame / 2000.
double rampLeft (double position) { return position / 1000.0; }
// The right channel runs at minus half the slope, so left and right always differ and a swap or a
// mono sum would show.
double rampRight (double position) { return -position / 2000.0; }

std::unique_ptr<qob::Engine> samplerEngine (int frames = sampleFrames)
{
    auto e = makeEngine (48000.0, 1.0);
    e->sound = 4;
    // Tone 1 puts the filter coefficient near 0.864, keeping the division in play() well
    // conditioned; publishControls runs after it so modulatedTone matches tone.
    e->tone = 1.0f;
    publishControls (*e);
    e->sample.resize ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        e->sample.left[(std::size_t) i] = static_cast<float> (rampLeft (i));
        e->sample.right[(std::size_t) i] = static_cast<float> (rampRight (i));
    }
    return e;
}

struct Played
{
    bool active = false;
    double left = 0.0, right = 0.0;
};

// The raw stereo frames slot 0 played, recovered from its one-pole filter state.
std::vector<Played> play (qob::Engine& e, int note, int frames)
{
    // The same coefficient as predictVoice, taken from tone, which equals modulatedTone for
    // engines built by samplerEngine.
    const double a = std::clamp (1.0 - std::exp (-2.0 * pi * (e.tone * 15000.0 + 250.0) / e.sampleRate), 0.01, 1.0);
    e.triggerVoice (note, 1.0f);
    const auto& v = e.voices[0];
    std::vector<Played> out;
    for (int i = 0; i < frames; ++i)
    {
        const float previousLeft = v.filterLeft, previousRight = v.filterRight;
        e.renderVoiceStage();
        Played p;
        p.active = v.active;
        // Inverts y' = y + (x - y)·a to recover the input as x = y + (y' - y) / a.
        p.left = previousLeft + (v.filterLeft - previousLeft) / a;
        p.right = previousRight + (v.filterRight - previousRight) / a;
        out.push_back (p);
    }
    return out;
}

TEST (VoiceSampler, NoteC4OverTheWholeSampleReproducesItFrameForFrame)
{
    auto e = samplerEngine();
    // Note 60 is the root, so the read position steps one frame per sample and played[i] should be
    // frame i.
    const auto played = play (*e, 60, sampleFrames + 4);
    // The last frame is only ever the far end of an interpolation: frames 0 to n - 2 play.
    for (int i = 0; i < sampleFrames - 1; ++i)
    {
        ASSERT_TRUE (played[(std::size_t) i].active) << i;
        EXPECT_NEAR (played[(std::size_t) i].left, e->sample.left[(std::size_t) i], 1e-6) << i;
        EXPECT_NEAR (played[(std::size_t) i].right, e->sample.right[(std::size_t) i], 1e-6) << i;
    }
    // At position 63, which is n - 1, the position has reached end - 1 and the slot is freed.
    EXPECT_FALSE (played[sampleFrames - 1].active);
}

struct RegionCase
{
    const char* name;
    float start, end;
    bool loop, reverse;
    int note;
    std::vector<double> positions; // read positions of the first samples
    int stopsAt;                   // first sample with the slot free, -1 when it plays on
};

// Positions are in frames. For example, a semitone up steps by 2^(1/12); an octave up plays 0, 2,
// …, 62 and is freed on its 33rd sample; the 0 to 0.125 loop spans frames 0 to 8, wraps modulo 7,
// and so reaches 8 → 1 and 7 → 0; reverse starts at end - 2.
const RegionCase regionCases[] = {
    { "reverse plays from the region end back to the start", 0.0f, 1.0f, false, true, 60, { 62, 61, 60, 59 }, 63 },
    { "reverse over a part", 0.25f, 0.5f, false, true, 60, { 30, 29, 28 }, 15 },
    { "forward over a part stops at its end", 0.25f, 0.5f, false, false, 60, { 16, 17, 18 }, 15 },
    { "an octave up reads every other frame", 0.0f, 1.0f, false, false, 72, { 0, 2, 4, 6 }, 32 },
    { "a semitone up interpolates", 0.0f, 1.0f, false, false, 61, { 0, 1.0594630943592953, 2.1189261887185906 }, 60 },
    { "forward loop wraps to the start", 0.75f, 1.0f, true, false, 60,
      { 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 48, 49 }, -1 },
    { "reverse loop wraps to the end", 0.75f, 1.0f, true, true, 60, { 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 62, 61 }, -1 },
    { "fast loop wraps mid-frame", 0.0f, 0.125f, true, false, 72, { 0, 2, 4, 6, 1, 3, 5, 0, 2 }, -1 },
    { "end below start gives two frames from the start", 0.5f, 0.25f, false, false, 60, { 32 }, 1 },
    { "end at start gives two frames from the start", 0.5f, 0.5f, true, false, 60, { 32, 32, 32 }, -1 },
    { "two-frame region reversed starts at the start", 0.5f, 0.25f, true, true, 60, { 32, 32, 32 }, -1 },
};

TEST (VoiceSampler, RegionDirectionAndLoopRules)
{
    for (const auto& c : regionCases)
    {
        SCOPED_TRACE (c.name);
        auto e = samplerEngine();
        e->settings.sampleStart = c.start;
        e->settings.sampleEnd = c.end;
        e->settings.sampleLoop = c.loop ? 1.0f : 0.0f;
        e->settings.sampleReverse = c.reverse ? 1.0f : 0.0f;
        // 80 samples is enough to reach every stopsAt and to pass at least one loop wrap.
        const auto played = play (*e, c.note, 80);

        for (std::size_t i = 0; i < c.positions.size(); ++i)
        {
            ASSERT_TRUE (played[i].active) << i;
            EXPECT_NEAR (played[i].left, rampLeft (c.positions[i]), 1e-6) << i;
            EXPECT_NEAR (played[i].right, rampRight (c.positions[i]), 1e-6) << i;
        }
        if (c.stopsAt >= 0)
        {
            // Checks the slot at the exact boundary: still playing one sample before stopsAt, free
            // at it.
            EXPECT_TRUE (played[(std::size_t) c.stopsAt - 1].active);
            EXPECT_FALSE (played[(std::size_t) c.stopsAt].active);
        }
        else
        {
            EXPECT_TRUE (played.back().active);
        }
    }
}

TEST (VoiceSampler, WithoutASampleTheVoiceIsSilentAndFreesItsSlotAtOnce)
{
    for (const int frames : { 0, 1 })
    {
        SCOPED_TRACE (std::to_string (frames) + " frames");
        auto e = samplerEngine (frames);
        e->triggerVoice (60, 1.0f);
        EXPECT_TRUE (e->voices[0].active);
        // With 0 or 1 frames the region rule cannot hold, so the first sample already frees the
        // slot and outputs silence.
        const auto out = e->renderVoiceStage();
        EXPECT_FALSE (e->voices[0].active);
        EXPECT_EQ (out.left, 0.0f);
        EXPECT_EQ (out.right, 0.0f);
    }
}

// A sample replaced by a shorter one while a voice reads far into the old one must not make
// the voice read outside the new buffer.
TEST (VoiceSampler, ShorterSampleUnderASoundingVoiceStaysInside)
{
    auto e = samplerEngine (4000);
    e->settings.sampleLoop = 1.0f;
    // After 3000 samples at the root, the read position is near frame 3000, far past the end of
    // the 100-frame buffer that follows.
    const auto played = play (*e, 60, 3000);
    ASSERT_TRUE (played.back().active);

    e->sample.resize (100);
    // The loop is on, so the voice must wrap back into the new buffer rather than stop, and its
    // position must stay in [0, 100) on each of the following samples.
    for (int i = 0; i < 300; ++i)
    {
        const auto out = e->renderVoiceStage();
        ASSERT_TRUE (std::isfinite (out.left));
        ASSERT_TRUE (e->voices[0].active);
        ASSERT_GE (e->voices[0].samplePosition, 0.0);
        ASSERT_LT (e->voices[0].samplePosition, 100.0);
    }
}

} // namespace
