// The drum device: the four models and the three modes against their formulas, pad lengths,
// the kit-mode choke, empty sources and slice speed.
#include "VoiceReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace voice_reference;

// Tests the drum stage by comparing Engine::renderDrumStage sample by sample with predictDrums
// across synth, slice and kit modes and several sample rates. fillSource writes different sines
// into the slice and kit buffers, drumEngine sets the mode and a drum gain of 0.8, and clapOnEdge
// marks frames where the clap's switch makes engine and reference free to differ. The other tests
// time how long pads stay active and check the kit-mode hat choke, empty sources, slice playback
// speed, and that bad control values keep the output finite and bounded.
void fillSource (qob::StereoBuffer& buffer, int frames)
{
    buffer.resize ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        buffer.left[(std::size_t) i] = static_cast<float> (0.6 * std::sin (0.05 * i));
        buffer.right[(std::size_t) i] = static_cast<float> (0.4 * std::cos (0.031 * i));
    }
}

std::unique_ptr<qob::Engine> drumEngine (float mode, double rate = 48000.0)
{
    auto e = makeEngine (rate, 1.0);
    e->settings.drumMode = mode;
    e->drumGain = 0.8f;
    return e;
}

// The clap switches between full and 0.35 at multiples of 9 ms of stretched time; right on
// such an edge the fast and the plain arithmetic may fall either side of it.
bool clapOnEdge (const qob::Engine& e)
{
    for (const int p : { 3, 7 })
    {
        const auto& pad = e.pads[(std::size_t) p];
        if (! pad.active)
            continue;
        // Stretched time in seconds: pad time over the sample rate, divided by the decay, which is
        // held at 0.1 or more.
        const double tau = static_cast<double> (pad.time) / e.sampleRate / std::max (e.settings.drumDecay, 0.1f);
        const double r = std::fmod (tau, 0.009);
        // True within 1e-9 of a multiple of 9 ms, on either side of it.
        if (r < 1e-9 || 0.009 - r < 1e-9)
            return true;
    }
    return false;
}

struct FormulaCase
{
    const char* name;
    float mode, pitch, decay, colour, shape;
    double rate;
};

// The mode values are 0 for synth, 1 for slices and 2 for kit; each case also sets its own sample
// rate.
const FormulaCase formulaCases[] = {
    { "synth defaults", 0.0f, 0.0f, 1.0f, 0.5f, 0.25f, 48000.0 },
    { "synth high, short, driven", 0.0f, 24.0f, 0.1f, 1.0f, 1.0f, 44100.0 },
    { "synth low, long, clean", 0.0f, -24.0f, 3.0f, 0.0f, 0.0f, 96000.0 },
    { "slices", 1.0f, 7.0f, 0.5f, 0.5f, 0.5f, 48000.0 },
    { "kit", 2.0f, -5.0f, 2.0f, 0.5f, 0.5f, 192000.0 },
};

// Every pad struck at staggered times, some struck again while sounding, and the controls
// moved halfway: each output sample and the shared noise generator must follow the formulas.
TEST (DrumDevice, EveryModelAndModeFollowsItsFormulas)
{
    for (const auto& c : formulaCases)
    {
        SCOPED_TRACE (c.name);
        auto e = drumEngine (c.mode, c.rate);
        fillSource (e->sample, 16000);
        fillSource (e->kit, 24000);
        auto& s = e->settings;
        s.drumPitch = c.pitch;
        s.drumDecay = c.decay;
        s.drumColour = c.colour;
        s.drumShape = c.shape;

        const int frames = 6000;
        int compared = 0, worstAt = -1;
        double worst = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            // A strike every 500 frames, moving through pads 0 to 7 with velocity 0.3 + 0.05n. The
            // twelve strikes hit pads 0 to 3 a second time, at frames 4000 to 5500.
            if (i % 500 == 0)
                e->strikePad ((i / 500) % 8, 0.3f + 0.05f * static_cast<float> (i / 500));
            // Halfway through, pitch and decay change while pads are sounding.
            if (i == 3000)
            {
                s.drumPitch = c.pitch * 0.5f;
                s.drumDecay = c.decay * 1.5f;
            }

            // The prediction is made from the state before renderDrumStage, so it must come before
            // the render call.
            const auto expected = predictDrums (*e);
            const bool edge = clapOnEdge (*e);
            const auto out = e->renderDrumStage();
            // The noise state must match on every frame, edge frames included.
            ASSERT_EQ (e->noiseState, expected.noiseState) << i;
            ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << i;
            if (edge)
                continue;
            ++compared;
            const double difference = std::max (std::abs (out.left - expected.left), std::abs (out.right - expected.right));
            if (difference > worst)
            {
                worst = difference;
                worstAt = i;
            }
        }
        // At most 50 frames may be skipped as clap edges.
        EXPECT_GT (compared, frames - 50);
        EXPECT_LT (worst, 2e-6) << "at frame " << worstAt;
    }
}

TEST (DrumDevice, SynthPadsLastPointNineTimesTheDecay)
{
    struct Case
    {
        float decay;
        double seconds;
    };
    // Decay 0.01 still lasts 0.09 s, the same as 0.1, so decay is held at 0.1 or more; each length
    // must match within one frame at 48 kHz.
    for (const auto c : { Case { 1.0f, 0.9 }, Case { 3.0f, 2.7 }, Case { 0.1f, 0.09 }, Case { 0.01f, 0.09 } })
        for (const int pad : { 0, 6 })
        {
            SCOPED_TRACE ("decay " + std::to_string (c.decay) + " pad " + std::to_string (pad));
            auto e = drumEngine (0.0f);
            e->settings.drumDecay = c.decay;
            e->strikePad (pad, 1.0f);
            int sounding = 0;
            // The 200000 cap stops the loop if a pad never frees.
            while (e->pads[(std::size_t) pad].active && sounding < 200000)
            {
                e->renderDrumStage();
                ++sounding;
            }
            EXPECT_NEAR (sounding, c.seconds * 48000.0, 1.0);
        }
}

TEST (DrumDevice, ClosedHatChokesTheOpenHatInKitModeOnly)
{
    struct Case
    {
        float mode;
        bool choked;
    };
    for (const auto c : { Case { 0.0f, false }, Case { 1.0f, false }, Case { 2.0f, true } })
    {
        SCOPED_TRACE ("mode " + std::to_string (c.mode));
        auto e = drumEngine (c.mode);
        fillSource (e->sample, 80000);
        fillSource (e->kit, 80000);
        e->strikePad (6, 1.0f);
        // Pad 6 is struck first and rendered for 100 frames, so it is sounding before pad 2 is
        // struck.
        for (int i = 0; i < 100; ++i)
            e->renderDrumStage();
        ASSERT_TRUE (e->pads[6].active);
        e->strikePad (2, 1.0f);
        e->renderDrumStage();
        // Only mode 2 frees pad 6 when pad 2 is struck.
        EXPECT_EQ (e->pads[6].active, ! c.choked);
        EXPECT_TRUE (e->pads[2].active);
    }
}

TEST (DrumDevice, SlicesAndKitWithoutAudioMakeNoSoundAndFreeThePad)
{
    // Empty, and so short that every eighth is at most one frame.
    for (const int frames : { 0, 8 })
        for (const float mode : { 1.0f, 2.0f })
        {
            SCOPED_TRACE ("mode " + std::to_string (mode) + " frames " + std::to_string (frames));
            auto e = drumEngine (mode);
            // Mode 1 plays from sample and mode 2 from kit, so only the source the mode reads is
            // filled.
            fillSource (mode < 1.5f ? e->sample : e->kit, frames);
            for (int p = 0; p < 8; ++p)
                e->strikePad (p, 1.0f);
            const auto out = e->renderDrumStage();
            EXPECT_EQ (out.left, 0.0f);
            EXPECT_EQ (out.right, 0.0f);
            for (const auto& pad : e->pads)
                EXPECT_FALSE (pad.active);
        }
}

// Slice p is the p-th eighth; its speed follows "drumPitch" alone (no 1.35 for pads 4 to 7,
// no effect of decay), and in KIT mode it plays in stereo straight to the output.
TEST (DrumDevice, KitSlicesPlayToTheirEndAtTheSpeedOfThePitch)
{
    struct Case
    {
        float pitch, decay;
        int pad, samples;
    };
    // Slices of 1000 frames: positions below 999 play.
    for (const auto c : { Case { 0.0f, 0.1f, 0, 999 }, Case { 0.0f, 3.0f, 5, 999 }, Case { 12.0f, 1.0f, 7, 500 },
                          Case { -12.0f, 1.0f, 2, 1998 } })
    {
        SCOPED_TRACE ("pitch " + std::to_string (c.pitch) + " pad " + std::to_string (c.pad));
        auto e = drumEngine (2.0f);
        fillSource (e->kit, 8000);
        e->settings.drumPitch = c.pitch;
        e->settings.drumDecay = c.decay;
        e->strikePad (c.pad, 0.5f);

        int sounding = 0;
        while (e->pads[(std::size_t) c.pad].active && sounding < 10000)
        {
            const double position = e->pads[(std::size_t) c.pad].slicePosition;
            const auto out = e->renderDrumStage();
            // Only the first 40 samples at whole-frame positions are checked, where the expected
            // value is the kit frame times velocity 0.5, drum gain 0.8 and a further 0.5.
            if (e->pads[(std::size_t) c.pad].active && sounding < 40 && position == std::floor (position))
            {
                // Slice p starts at frame 1000 * p.
                const auto frame = (std::size_t) (1000 * c.pad + static_cast<int> (position));
                EXPECT_NEAR (out.left, e->kit.left[frame] * 0.5 * 0.8 * 0.5, 1e-6);
                EXPECT_NEAR (out.right, e->kit.right[frame] * 0.5 * 0.8 * 0.5, 1e-6);
            }
            ++sounding;
        }
        // The sample that finds the slice ended is silent and frees the pad.
        EXPECT_EQ (sounding - 1, c.samples);
    }
}

TEST (DrumDevice, NonFiniteAndOutOfRangeControlsNeverReachTheOutput)
{
    const float bad[] = { std::nanf (""), INFINITY, -INFINITY, 1.0e30f, -1.0e30f };
    for (const float mode : { 0.0f, 1.0f, 2.0f })
        for (const float x : bad)
        {
            SCOPED_TRACE ("mode " + std::to_string (mode) + " value " + std::to_string (x));
            auto e = drumEngine (mode);
            fillSource (e->sample, 8000);
            fillSource (e->kit, 8000);
            auto& s = e->settings;
            // Every drum control, the drum gain and each strike's velocity get the same bad value.
            s.drumPitch = s.drumDecay = s.drumColour = s.drumShape = x;
            e->drumGain = x;
            for (int p = 0; p < 8; ++p)
                e->strikePad (p, x);
            for (int i = 0; i < 2000; ++i)
            {
                const auto out = e->renderDrumStage();
                ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << i;
                // Besides being finite, each sample must stay within 8.
                ASSERT_LE (std::abs (out.left), 8.0f);
                ASSERT_LE (std::abs (out.right), 8.0f);
            }
            // Then the mode itself is set to the bad value, and the output must stay finite.
            s.drumMode = x;
            for (int i = 0; i < 100; ++i)
                ASSERT_TRUE (std::isfinite (e->renderDrumStage().left));
        }
}

} // namespace
