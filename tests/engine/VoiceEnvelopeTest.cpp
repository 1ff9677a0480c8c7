// The voice envelope: attack, decay and release times, their minimums, and when a slot is freed.
#include "VoiceReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace voice_reference;

std::unique_ptr<qob::Engine> organEngine (double rate)
{
    auto e = makeEngine (rate, 1.0);
    e->sound = 2;
    publishControls (*e);
    return e;
}

// Envelope of slot 0 after each of `frames` samples; the note is released after `releaseAt`.
std::vector<float> envelopeTrace (qob::Engine& e, int frames, int releaseAt = -1)
{
    std::vector<float> trace;
    e.triggerVoice (60, 1.0f);
    for (int i = 0; i < frames; ++i)
    {
        if (i == releaseAt)
            e.releaseVoice (60);
        e.renderVoiceStage();
        trace.push_back (e.voices[0].active ? e.voices[0].envelope : -1.0f);
    }
    return trace;
}

TEST (VoiceEnvelope, MinimumAttackReachesFullLevelInSrTimesAttackSamples)
{
    struct Case
    {
        double rate;
        float attack;
        int samples;
    };
    // 0.001 s at 48 kHz is 48 samples; a zero attack behaves as the minimum.
    for (const auto c : { Case { 48000.0, 0.001f, 48 }, Case { 48000.0, 0.0f, 48 }, Case { 96000.0, 0.001f, 96 },
                          Case { 44100.0, 0.001f, 45 }, Case { 48000.0, 0.01f, 480 } })
    {
        SCOPED_TRACE ("rate " + std::to_string (c.rate) + " attack " + std::to_string (c.attack));
        auto e = organEngine (c.rate);
        e->attack = c.attack;
        const auto trace = envelopeTrace (*e, c.samples + 2);
        EXPECT_LT (trace[(std::size_t) c.samples - 2], 1.0f);
        EXPECT_FALSE (trace[(std::size_t) c.samples - 2] > 0.99999f);
        EXPECT_EQ (trace[(std::size_t) c.samples - 1], 1.0f);
        EXPECT_NEAR (trace[0], 1.0 / (c.rate * std::max (c.attack, 0.001f)), 1e-6);
    }
}

// Each stage covers all but 0.1 % (e^-6.9) of its distance in the stated time, and a time
// below the stage's minimum behaves exactly as the minimum.
TEST (VoiceEnvelope, StagesTakeTheirTimeAndShortTimesBehaveAsTheMinimum)
{
    struct Case
    {
        const char* name;
        float decay, release, belowMinimumDecay, belowMinimumRelease;
    };
    const double rate = 48000.0;
    for (const auto c : { Case { "decay 0.1 s", 0.1f, 0.4f, -1.0f, -1.0f }, Case { "release 0.25 s", 0.35f, 0.25f, -1.0f, -1.0f },
                          Case { "decay below 0.005 s", 0.005f, 0.4f, 0.001f, -1.0f },
                          Case { "release below 0.02 s", 0.35f, 0.02f, -1.0f, 0.0001f } })
    {
        SCOPED_TRACE (c.name);
        auto e = organEngine (rate);
        e->attack = 0.001f;
        e->settings.sustainLevel = 0.5f;
        e->settings.decay = c.decay;
        e->release = c.release;
        const int attackEnd = 48;
        const int decayLength = static_cast<int> (std::lround (c.decay * rate));
        const int releaseAt = attackEnd + decayLength + 2000;
        const int releaseLength = static_cast<int> (std::lround (c.release * rate));
        const auto trace = envelopeTrace (*e, releaseAt + releaseLength + 1, releaseAt);

        // After the decay time the level is 0.1 % of the way from sustain to full.
        EXPECT_NEAR (trace[(std::size_t) (attackEnd - 1 + decayLength)], 0.5 + 0.5 * std::exp (-6.9), 2e-4);
        // After the release time, 0.1 % of the level it was released from.
        EXPECT_NEAR (trace[(std::size_t) (releaseAt - 1 + releaseLength)], trace[(std::size_t) releaseAt - 1] * std::exp (-6.9), 2e-5);

        if (c.belowMinimumDecay >= 0.0f || c.belowMinimumRelease >= 0.0f)
        {
            auto shorter = organEngine (rate);
            shorter->attack = 0.001f;
            shorter->settings.sustainLevel = 0.5f;
            shorter->settings.decay = c.belowMinimumDecay >= 0.0f ? c.belowMinimumDecay : c.decay;
            shorter->release = c.belowMinimumRelease >= 0.0f ? c.belowMinimumRelease : c.release;
            EXPECT_EQ (envelopeTrace (*shorter, (int) trace.size(), releaseAt), trace);
        }
    }
}

// POLY with sustain 0 decays to silence but keeps the slot until the key is released; a
// released voice frees its slot once below 0.0001.
TEST (VoiceEnvelope, SilentHeldVoiceStaysAllocatedUntilReleased)
{
    auto e = organEngine (48000.0);
    e->attack = 0.001f;
    e->settings.sustainLevel = 0.0f;
    e->settings.decay = 0.01f;
    e->release = 0.02f;
    const auto trace = envelopeTrace (*e, 48000, 40000);
    EXPECT_LT (trace[39999], 1e-6f);
    EXPECT_GE (trace[39999], 0.0f) << "held voice must still be allocated";

    // Released from (almost) silence, it goes at once; from full level it takes its release.
    EXPECT_EQ (trace[40000], -1.0f);

    auto loud = organEngine (48000.0);
    loud->attack = 0.001f;
    loud->release = 0.02f;
    const auto released = envelopeTrace (*loud, 3000, 100);
    // 0.0001 is e^-9.21, so about 9.21 / 6.9 release times after the release.
    const auto firstFree = std::find (released.begin(), released.end(), -1.0f) - released.begin();
    EXPECT_NEAR (static_cast<double> (firstFree - 100), 0.02 * 48000.0 * std::log (1e4) / 6.9, 2.0);
}

TEST (VoiceEnvelope, OneShotDecaysToSilenceFromThePeakAndFreesItsSlot)
{
    for (const float attack : { 0.001f, 1.0f })
    {
        SCOPED_TRACE ("attack " + std::to_string (attack));
        auto e = organEngine (48000.0);
        e->settings.playMode = 2.0f;
        e->settings.sustainLevel = 1.0f;
        e->settings.decay = 0.1f;
        e->attack = attack;
        const int attackLength = static_cast<int> (std::lround (attack * 48000.0));
        const auto trace = envelopeTrace (*e, attackLength + 48000);

        // A slow attack starts below the freeing threshold; it must not lose the note there.
        EXPECT_GT (trace[0], 0.0f);
        // The peak (a long attack summed in float may be a few samples off).
        const auto peak = std::find (trace.begin(), trace.end(), 1.0f) - trace.begin();
        EXPECT_NEAR (static_cast<double> (peak + 1), attackLength, attackLength * 0.005);
        // Down to 0.1 % of the peak one decay time later, despite sustain at full.
        EXPECT_NEAR (trace[(std::size_t) (peak + 4800)], std::exp (-6.9), 2e-5);
        // Freed once below 0.0001: after about 9.21 / 6.9 decay times.
        const auto firstFree = std::find (trace.begin(), trace.end(), -1.0f) - trace.begin();
        EXPECT_NEAR (static_cast<double> (firstFree - peak - 1), 0.1 * 48000.0 * std::log (1e4) / 6.9, 3.0);
    }
}

} // namespace
