// The thirteen engines through the engine's voice stage: pitch, the fast kernels against the
// plain formulas over the control sweep, Pluck's line lengths and switching engines live.
#include "VoiceReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace voice_reference;

void fillNoise (qob::StereoBuffer& buffer, int frames, std::uint32_t seed)
{
    buffer.resize ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        seed = xorshift (seed);
        buffer.left[(std::size_t) i] = static_cast<float> (seed / 2147483648.0 - 1.0);
        seed = xorshift (seed);
        buffer.right[(std::size_t) i] = static_cast<float> (seed / 2147483648.0 - 1.0) * 0.5f;
    }
}

void fillSine (qob::StereoBuffer& buffer, int frames, double frequency, double rate)
{
    buffer.resize ((std::size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto x = static_cast<float> (0.8 * std::sin (2.0 * pi * frequency * i / rate));
        buffer.left[(std::size_t) i] = x;
        buffer.right[(std::size_t) i] = x;
    }
}

//==============================================================================
struct PitchCase
{
    const char* name;
    int sound;
    float tone, shape, macro3, macro4;
};

// Settings where the fundamental is the strongest partial; FM runs through every ratio and
// both carrier multiples, which must all stay harmonic to the note. (Analog's rising saw and
// its square start in opposite phase, so around the default width of 0.4 they nearly cancel
// at the fundamental and the octave is the strongest partial; narrow and wide pulses are used.)
const PitchCase pitchCases[] = {
    { "Analog narrow pulse", 0, 0.5f, 0.0f, 0.35f, 0.5f },
    { "Analog wide pulse", 0, 0.5f, 1.0f, 0.35f, 0.5f },
    { "FM ratio 1, carrier 2", 1, 0.2f, 0.1f, 0.0f, 0.5f },
    { "FM ratio 4, carrier 3", 1, 0.8f, 0.1f, 0.5f, 0.5f },
    { "FM ratio 8, carrier 3", 1, 0.8f, 0.1f, 1.0f, 1.0f },
    { "Organ", 2, 1.0f, 1.0f, 0.35f, 0.5f },
    { "Sampler at C4 root", 4, 0.5f, 0.35f, 0.35f, 0.5f },
    { "Cluster", 5, 0.5f, 0.0f, 0.35f, 0.5f },
    { "Digital", 6, 1.0f, 0.5f, 0.0f, 0.0f },
    { "Pulse", 7, 0.5f, 0.5f, 0.3f, 0.5f },
    { "Phase", 8, 0.5f, 0.47f, 0.5f, 0.0f },
    { "Wave", 9, 0.5f, 0.35f, 0.35f, 0.5f },
    { "Dual Envelope", 10, 0.5f, 0.3f, 0.5f, 0.5f },
    { "Voltage", 11, 0.5f, 0.0f, 0.0f, 0.0f },
    { "DNA", 12, 0.5f, 0.2f, 0.5f, 0.0f },
};

TEST (VoiceEngines, StrongestPeakOfNote69At48kHzIsAt440Hz)
{
    constexpr double rate = 48000.0;
    constexpr std::size_t frames = 16384;
    for (const auto& c : pitchCases)
    {
        SCOPED_TRACE (c.name);
        auto e = makeEngine (rate);
        e->sound = c.sound;
        e->tone = c.tone;
        e->shape = c.shape;
        e->settings.macro3 = c.macro3;
        e->settings.macro4 = c.macro4;
        e->settings.sampleLoop = 1.0f;
        // A C4 sine, so the sampler's note 69 must come out at 440 Hz.
        fillSine (e->sample, 48000, 440.0 * std::pow (2.0, -9.0 / 12.0), rate);
        publishControls (*e);
        e->triggerVoice (69, 1.0f);

        std::vector<float> out;
        for (int i = 0; i < 2048; ++i)
            e->renderVoiceStage();
        for (std::size_t i = 0; i < frames; ++i)
            out.push_back (e->renderVoiceStage().left);

        // A bin is 2.9 Hz; the interpolated peak must sit well inside it.
        EXPECT_NEAR (strongestPeak (out, rate), 440.0, 0.5);
    }
}

//==============================================================================
// One case of the sweep: an engine, its four controls, a rate; notes 0, 60 and 127 sound
// together. Every sample the engine's slots must land where the formulas put them.
struct SweepStats
{
    int frames = 0;
    int mismatches = 0;
    std::string firstMismatch;
};

void note (SweepStats& stats, const std::string& what)
{
    if (stats.mismatches++ == 0)
        stats.firstMismatch = what;
}

void runSweepCase (qob::Engine& e, int sound, const Controls& c, double rate, int frames, SweepStats& stats)
{
    e.panic();
    e.sound = sound;
    e.tone = static_cast<float> (c.tone);
    e.shape = static_cast<float> (c.shape);
    e.settings.macro3 = static_cast<float> (c.macro3);
    e.settings.macro4 = static_cast<float> (c.macro4);
    publishControls (e);
    for (const int n : { 0, 60, 127 })
        e.triggerVoice (n, 1.0f);

    for (int f = 0; f < frames; ++f)
    {
        std::array<VoicePrediction, qob::Engine::numVoices> predicted;
        std::array<bool, qob::Engine::numVoices> wasActive {};
        double expectedLeft = 0.0, expectedRight = 0.0;
        for (std::size_t v = 0; v < predicted.size(); ++v)
        {
            wasActive[v] = e.voices[v].active;
            if (! wasActive[v])
                continue;
            predicted[v] = predictVoice (e, e.voices[v]);
            expectedLeft += predicted[v].contributionLeft;
            expectedRight += predicted[v].contributionRight;
        }

        const auto out = e.renderVoiceStage();
        ++stats.frames;

        // Digital's bit-crush turns a 1e-12 difference into a whole level where the value sits
        // on a step edge; such a slot may be one level off (and the sum with it). The run
        // continues from the engine's own state, so an edge counts once.
        const double levels = std::pow (2.0, c.tone * 10.0) + 4.0;
        const double filterA = std::clamp (1.0 - std::exp (-2.0 * pi * (c.tone * 15000.0 + 250.0) / rate), 0.01, 1.0);
        const auto oneLevelOff = [&] (double difference)
        { return sound == 6 && std::abs (std::abs (difference) * levels / filterA - 1.0) < 1e-3; };
        bool onEdge = false;
        for (std::size_t v = 0; v < predicted.size(); ++v)
            if (wasActive[v] && predicted[v].active && oneLevelOff (e.voices[v].filterLeft - predicted[v].filterLeft))
                onEdge = true;

        // Only described when something is off: building text every frame would dominate.
        const auto where = [&] (int slot, const std::string& what)
        {
            std::ostringstream text;
            text << "sound " << sound << " rate " << rate << " tone " << c.tone << " shape " << c.shape << " macro3 "
                 << c.macro3 << " macro4 " << c.macro4 << " frame " << f;
            if (slot >= 0)
                text << " slot " << slot << " note " << e.voices[(std::size_t) slot].note;
            note (stats, text.str() + ": " + what);
        };

        if (! std::isfinite (out.left) || ! std::isfinite (out.right) || std::abs (out.left) > 4.0f || std::abs (out.right) > 4.0f)
            where (-1, "output not finite or out of bounds");
        if (! onEdge && (std::abs (out.left - expectedLeft) > 1e-5 || std::abs (out.right - expectedRight) > 1e-5))
            where (-1, "voice sum " + std::to_string (out.left) + " expected " + std::to_string (expectedLeft));

        for (std::size_t v = 0; v < predicted.size(); ++v)
        {
            if (! wasActive[v])
                continue;
            const auto& p = predicted[v];
            const auto& voice = e.voices[v];
            const int slot = static_cast<int> (v);
            if (voice.active != p.active)
            {
                where (slot, "active differs");
                continue;
            }
            if (std::abs (voice.envelope - p.envelope) > 1e-5f)
                where (slot, "envelope " + std::to_string (voice.envelope) + " expected " + std::to_string (p.envelope));
            if (! p.active)
                continue;
            if (! std::isfinite (voice.filterLeft) || std::abs (voice.filterLeft) > 4.0f)
                where (slot, "filter not finite or out of bounds");
            if (std::abs (voice.phase - p.phase) > 1e-12)
                where (slot, "phase differs");
            // Float rounding of the engine output moves the filter by a few 1e-8.
            if ((std::abs (voice.filterLeft - p.filterLeft) > 2e-6f || std::abs (voice.filterRight - p.filterRight) > 2e-6f)
                && ! oneLevelOff (voice.filterLeft - p.filterLeft))
                where (slot, "filter " + std::to_string (voice.filterLeft) + " expected " + std::to_string (p.filterLeft));
            for (std::size_t k = 0; k < 7; ++k)
                if (std::abs (voice.device.phases[k] - p.device.phases[k]) > 1e-12)
                    where (slot, "device phase " + std::to_string (k) + " differs");
            if (std::abs (voice.device.memory - p.device.memory) > 1e-5f || voice.device.random != p.device.random)
                where (slot, "device memory or random state differs");
        }
    }
}

TEST (VoiceEngines, EveryEngineMatchesItsFormulasAndStaysFiniteAcrossControlsNotesAndRates)
{
    constexpr float values[] = { 0.0f, 0.5f, 1.0f };
    constexpr int framesPerCase = 96;
    SweepStats stats;

    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        auto e = makeEngine (rate, 1.0);
        fillNoise (e->sample, 6000, 0x2468ACEu);
        e->settings.sampleLoop = 1.0f;
        e->attack = 0.001f;
        e->settings.decay = 0.05f;
        e->settings.sustainLevel = 0.6f;
        e->instGain = 1.0f;

        for (int sound = 0; sound < 13; ++sound)
            for (const float tone : values)
                for (const float shape : values)
                    for (const float macro3 : values)
                        for (const float macro4 : values)
                            runSweepCase (*e, sound, { tone, shape, macro3, macro4 }, rate, framesPerCase, stats);
    }

    EXPECT_EQ (stats.frames, 3 * 13 * 81 * framesPerCase);
    EXPECT_EQ (stats.mismatches, 0) << "first: " << stats.firstMismatch;
}

// DeviceVoice::render, the self-contained entry point, against the formulas.
TEST (VoiceEngines, DeviceRenderMatchesItsFormulas)
{
    constexpr float values[] = { 0.0f, 0.5f, 1.0f };
    int mismatches = 0;
    std::string first;
    for (int sound = 5; sound <= 12; ++sound)
        for (const int noteNumber : { 0, 60, 127 })
            for (const float shape : values)
                for (const float macro3 : values)
                    for (const float macro4 : values)
                    {
                        const double f = 440.0 * std::pow (2.0, (noteNumber - 69) / 12.0);
                        const Controls c { 0.7, shape, macro3, macro4 };
                        qob::DeviceVoice fast;
                        fast.reset (noteNumber);
                        double phase = 0.0;
                        for (int i = 0; i < 200; ++i)
                        {
                            phase = frac (phase + f / 48000.0);
                            auto reference = fast;
                            const double expected = engineSample (sound, phase, f, 48000.0, c, reference);
                            const float got = fast.render (sound, phase, f, 48000.0, 0.7f, shape, macro3, macro4);
                            // Digital's quantiser may step on a 1e-12 difference right at an edge.
                            const double q = std::pow (2.0, 0.7 * 10.0) + 4.0;
                            const bool onEdge = sound == 6 && std::abs (std::abs (got - expected) * q - 1.0) < 1e-6;
                            if (std::abs (got - expected) > 2e-6 * std::max (1.0, std::abs (expected)) && ! onEdge)
                                if (mismatches++ == 0)
                                    first = "sound " + std::to_string (sound) + " note " + std::to_string (noteNumber) + " step "
                                            + std::to_string (i) + ": " + std::to_string (got) + " expected " + std::to_string (expected);
                        }
                    }
    EXPECT_EQ (mismatches, 0) << first;

    qob::DeviceVoice device;
    device.reset (60);
    for (const int other : { -1, 0, 4, 13 })
        EXPECT_EQ (device.render (other, 0.25, 261.6, 48000.0, 0.5f, 0.5f, 0.5f, 0.5f), 0.0f) << other;
}

//==============================================================================
// Pluck: the output y of a line of P frames obeys y[t + P] = g (y[t] + y[t + 1]). The raw output
// is recovered from the one-pole filter state the slot keeps: x = y0 + (y1 - y0) / a.
struct PluckCase
{
    double rate;
    int note;
    int period;
};

const PluckCase pluckCases[] = {
    { 96000.0, 0, 8192 }, { 96000.0, 3, 8192 }, { 96000.0, 6, 8192 }, // would need more than 8192
    { 96000.0, 7, 7836 },                                               // the first that fits
    { 48000.0, 127, 3 },  { 48000.0, 69, 109 },
};

TEST (VoiceEngines, PluckPlaysALineOfThePeriodClampedTo8192)
{
    for (const auto& c : pluckCases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.rate) + " note " + std::to_string (c.note));
        auto e = makeEngine (c.rate, 1.0);
        e->sound = 3;
        e->tone = 1.0f;
        publishControls (*e);
        e->triggerVoice (c.note, 1.0f);
        const auto& voice = e->voices[0];
        ASSERT_EQ (voice.period, c.period);

        const auto a = static_cast<float> (std::clamp (1.0 - std::exp (-2.0 * pi * 15250.0 / c.rate), 0.01, 1.0));
        const float gain = 1.0f * 0.014f + 0.485f;
        std::vector<double> raw;
        float previous = 0.0f;
        for (int t = 0; t < c.period + 64; ++t)
        {
            e->renderVoiceStage();
            raw.push_back (previous + (voice.filterLeft - previous) / a);
            previous = voice.filterLeft;
        }

        int checked = 0;
        for (int t = 0; t + 1 < 64; ++t)
        {
            EXPECT_NEAR (raw[(std::size_t) (t + c.period)], gain * (raw[(std::size_t) t] + raw[(std::size_t) t + 1]), 2e-5) << t;
            ++checked;
        }
        EXPECT_EQ (checked, 63);
        EXPECT_EQ (voice.pluckIndex, (c.period + 64) % c.period);
    }
}

//==============================================================================
TEST (VoiceEngines, ChangingSoundSwitchesSoundingNotesAtOnceAndKeepsLineAndSamplePosition)
{
    auto e = makeEngine (48000.0, 1.0);
    fillNoise (e->sample, 20000, 0x13579u);
    e->attack = 0.001f;
    publishControls (*e);
    e->triggerVoice (57, 1.0f);
    auto& voice = e->voices[0];

    struct Step
    {
        int sound, frames;
    };
    // Pluck, then Sampler, then Organ: each switch must take effect on the very next sample,
    // while the line and the read position hold still under engines that do not use them.
    for (const auto step : { Step { 3, 300 }, Step { 4, 200 }, Step { 2, 100 }, Step { 3, 50 }, Step { 11, 50 }, Step { 4, 10 } })
    {
        SCOPED_TRACE ("sound " + std::to_string (step.sound));
        e->sound = step.sound;
        const int pluckIndex = voice.pluckIndex;
        const double samplePosition = voice.samplePosition;
        for (int i = 0; i < step.frames; ++i)
        {
            const auto expected = predictVoice (*e, voice);
            e->renderVoiceStage();
            ASSERT_TRUE (voice.active);
            ASSERT_NEAR (voice.filterLeft, expected.filterLeft, 2e-6f) << i;
            ASSERT_NEAR (voice.filterRight, expected.filterRight, 2e-6f) << i;
        }
        if (step.sound != 3)
        {
            EXPECT_EQ (voice.pluckIndex, pluckIndex);
        }
        if (step.sound != 4)
        {
            EXPECT_EQ (voice.samplePosition, samplePosition);
        }
    }
}

//==============================================================================
// The terms each slot derives from its frequency and the rate are kept between samples; they
// must follow a new rate and a new note in the same slot at once.
TEST (VoiceEngines, FrequencyTermsFollowANewRateAndANewNoteAtOnce)
{
    for (const int sound : { 0, 5, 7, 9, 10 })
    {
        SCOPED_TRACE ("sound " + std::to_string (sound));
        auto e = makeEngine (48000.0, 1.0);
        e->sound = sound;
        e->attack = 0.001f;
        e->shape = 0.5f;
        e->settings.macro3 = 0.5f;
        e->settings.macro4 = 0.5f;
        publishControls (*e);
        for (const int n : { 30, 100, 127 })
            e->triggerVoice (n, 1.0f);

        int checked = 0;
        for (int i = 0; i < 300; ++i)
        {
            if (i == 100)
                e->sampleRate = 22050.0; // Wave now drops partials, the increments reach their cap
            if (i == 200)
            {
                e->sampleRate = 96000.0;
                e->voices[1].frequency *= 1.5; // same slot, another pitch
            }
            const auto expected = predictVoice (*e, e->voices[1]);
            e->renderVoiceStage();
            ASSERT_TRUE (e->voices[1].active) << i;
            ASSERT_NEAR (e->voices[1].phase, expected.phase, 1e-12) << i;
            ASSERT_NEAR (e->voices[1].filterLeft, expected.filterLeft, 2e-6f) << i;
            ASSERT_NEAR (e->voices[1].device.phases[0], expected.device.phases[0], 1e-12) << i;
            ++checked;
        }
        EXPECT_EQ (checked, 300);
    }
}

// A modulation source moves tone or shape every sample; the engines' cached terms must follow
// at once (Digital's levels hang off the tone, every device engine's terms off the shape).
TEST (VoiceEngines, ToneAndShapeMovingEverySampleReachTheSoundAtOnce)
{
    for (int sound = 5; sound <= 12; ++sound)
        for (const bool moveTone : { true, false })
        {
            SCOPED_TRACE ("sound " + std::to_string (sound) + (moveTone ? " tone" : " shape"));
            auto e = makeEngine (48000.0, 1.0);
            e->sound = sound;
            e->attack = 0.001f;
            e->tone = 0.6f;
            e->shape = 0.4f;
            e->settings.macro3 = 0.3f;
            e->settings.macro4 = 0.7f;
            publishControls (*e);
            for (const int n : { 40, 64, 90 })
                e->triggerVoice (n, 1.0f);

            for (int i = 0; i < 400; ++i)
            {
                const auto moving = static_cast<float> (0.5 + 0.45 * std::sin (i * 0.37));
                (moveTone ? e->modulatedTone : e->modulatedShape) = moving;
                const auto tone = e->modulatedTone;

                std::array<VoicePrediction, 3> expected;
                for (std::size_t v = 0; v < expected.size(); ++v)
                    expected[v] = predictVoice (*e, e->voices[v]);
                e->renderVoiceStage();

                // Digital's quantiser may land one level off where the value sits on a step edge.
                const double levels = std::pow (2.0, tone * 10.0) + 4.0;
                const double filterA = std::clamp (1.0 - std::exp (-2.0 * pi * (tone * 15000.0 + 250.0) / 48000.0), 0.01, 1.0);
                for (std::size_t v = 0; v < expected.size(); ++v)
                {
                    const double difference = e->voices[v].filterLeft - expected[v].filterLeft;
                    const bool onEdge = sound == 6 && std::abs (std::abs (difference) * levels / filterA - 1.0) < 1e-3;
                    if (! onEdge)
                    {
                        ASSERT_NEAR (e->voices[v].filterLeft, expected[v].filterLeft, 2e-6f) << "frame " << i << " slot " << v;
                    }
                }
            }
        }
}

//==============================================================================
TEST (VoiceEngines, NonFiniteAndOutOfRangeControlsNeverReachTheOutput)
{
    const float bad[] = { std::nanf (""), INFINITY, -INFINITY, 1.0e30f, -1.0e30f };
    auto e = makeEngine (48000.0, 1.0);
    fillNoise (e->sample, 4000, 0xBEEFu);

    for (int sound = 0; sound < 13; ++sound)
        for (const float x : bad)
        {
            SCOPED_TRACE ("sound " + std::to_string (sound) + " value " + std::to_string (x));
            e->panic();
            e->sound = sound;
            e->triggerVoice (60, 1.0f);
            e->triggerVoice (127, 1.0f);
            e->tone = e->shape = x;
            e->attack = e->release = e->instGain = x;
            auto& s = e->settings;
            s.macro3 = s.macro4 = s.decay = s.sustainLevel = s.playMode = x;
            s.sampleStart = s.sampleEnd = s.sampleLoop = s.sampleReverse = x;
            e->modulatedTone = e->modulatedShape = x;
            e->pitchFactor = static_cast<double> (x);

            for (int i = 0; i < 200; ++i)
            {
                const auto out = e->renderVoiceStage();
                ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << i;
                ASSERT_LE (std::abs (out.left), 4.0f);
                ASSERT_LE (std::abs (out.right), 4.0f);
            }
        }
}

} // namespace
