// Step scheduling for the melody and drum sequencers: one sixteenth-note clock, six ways of
// choosing the next step, and the notes and pad hits a step plays.
#include "engine/EffectMath.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace qob
{

namespace
{
    enum SequencerType { pattern, endless, finger, tombolaType, sketch, arpeggio };
    enum Direction { forward, reverse, randomOrder };

    constexpr int scaleDegrees[2][7] = { { 0, 2, 4, 5, 7, 9, 11 },   // Major
                                         { 0, 2, 3, 5, 7, 8, 10 } }; // Minor

    constexpr float sequencedVelocity = 0.8f;
    constexpr float drumStepVelocity = 0.85f;

    int rounded (float x) noexcept { return effect_math::roundedSetting (x); }

    double unitControl (float x) noexcept { return std::isfinite (x) ? std::clamp (static_cast<double> (x), 0.0, 1.0) : 0.0; }

    // Moves a note down onto the scale built on `root`; Chromatic (0) leaves it alone.
    int foldToScale (int note, int scale, int root) noexcept
    {
        if (scale != 1 && scale != 2)
            return note;

        const auto pc = ((note - root) % 12 + 12) % 12;
        int degree = 0;
        for (const auto d : scaleDegrees[scale - 1])
            if (d <= pc)
                degree = d;
        return std::max (note - pc + degree, 0);
    }
}

void Engine::resetSequencerClock() noexcept
{
    stepCountdown = 0.0;
    gateCountdown = 0.0;
    sequenceNote = -1;
    stepCounter = 0;
    lastSequencerType = -1;
    tombola = {};
    sequenceStep = -1;
}

int Engine::sequencerIdleFrames() const noexcept
{
    constexpr int many = 1 << 20;
    if (! (playing && (sequenceOn || drumSequenceOn)))
        return many;
    if (std::clamp (rounded (settings.seqType), 0, 5) != lastSequencerType || ! (stepCountdown > 0.0))
        return 0;

    // The step countdown falls by 1 a frame (exactly: it stays on its grid) and the step comes
    // on the first frame that finds it at or below 0; a sounding note is released on the frame
    // that takes the gate countdown to 0 or below.
    auto idle = std::min (std::ceil (stepCountdown), (double) many);
    if (gateCountdown > 0.0 && sequenceNote >= 0)
        idle = std::min (idle, std::ceil (gateCountdown) - 1.0);
    return static_cast<int> (idle);
}

void Engine::idleSequencer (int frames) noexcept
{
    if (frames <= 0 || ! (playing && (sequenceOn || drumSequenceOn)))
        return;
    if (gateCountdown > 0.0)
        gateCountdown -= std::min ((double) frames, std::ceil (gateCountdown));
    stepCountdown -= frames;
}

void Engine::advanceSequence() noexcept
{
    const auto type = std::clamp (rounded (settings.seqType), 0, 5);
    const auto length = std::max (rounded (settings.seqLength), 1);

    if (type != lastSequencerType)
    {
        for (auto& voice : voices)
        {
            voice.releasing = true;
            voice.gate = false;
        }

        stepCountdown = 0.0;
        sequenceNote = -1;
        stepCounter = 0;
        lastSequencerType = type;

        if (type == tombolaType)
            for (std::size_t i = 0; i < tombola.size(); ++i)
                tombola[i] = { static_cast<double> ((13 * i) % 17) / 17.0, -(0.08 + 0.017 * static_cast<double> (i)) };
    }

    if (gateCountdown > 0.0)
    {
        gateCountdown -= 1.0;
        if (gateCountdown <= 0.0 && sequenceNote >= 0)
        {
            releaseVoice (sequenceNote);
            sequenceNote = -1;
        }
    }

    if (stepCountdown > 0.0)
    {
        stepCountdown -= 1.0;
        return;
    }

    if (sequenceNote >= 0)
    {
        releaseVoice (sequenceNote);
        sequenceNote = -1;
    }

    const auto n = std::min (length, type == pattern ? stepsPerBank : numSteps);
    const auto c = stepCounter;
    const auto direction = std::clamp (rounded (settings.seqDirection), 0, 2);
    const auto bank = std::clamp (rounded (settings.seqBank), 0, 7);

    const auto draw = [this] { return nextNoise() / 2147483648.0 - 1.0; };

    // Position within `count` items for the current counter and direction.
    const auto ordered = [&] (int count)
    {
        switch (direction)
        {
            case reverse:     return count - 1 - c % count;
            case randomOrder: return std::clamp (static_cast<int> ((draw() + 1.0) / 2.0 * count), 0, count - 1);
            default:          return c % count;
        }
    };

    int step = 0;
    switch (type)
    {
        case pattern:
            step = ordered (n) % stepsPerBank + stepsPerBank * bank;
            break;

        case finger:
        {
            // The last key played picks the bank, so the keyboard switches patterns live.
            auto j = c % stepsPerBank;
            if (direction == reverse)
                j = stepsPerBank - 1 - j;
            else if (direction == randomOrder)
                j = std::clamp (static_cast<int> ((draw() + 1.0) * 8.0), 0, stepsPerBank - 1);
            step = ((j + stepsPerBank * fingerBank) % numSteps + numSteps) % numSteps;
            break;
        }

        case tombolaType:
        {
            const auto m = static_cast<std::size_t> (std::min (n, 16));
            const auto pull = unitControl (settings.gravity) * 0.2 + 0.02;
            const auto bounce = unitControl (settings.macro4) * 0.35 + 0.6;
            std::size_t highest = 0;

            for (std::size_t b = 0; b < m; ++b)
            {
                auto& ball = tombola[b];
                ball.velocity += pull;
                ball.position += ball.velocity;
                if (ball.position >= 1.0)
                {
                    ball.position = 2.0 - ball.position;
                    ball.velocity = -(std::abs (ball.velocity) * bounce);
                    // Too slow to rise again: kick it so the draw keeps moving.
                    if (ball.velocity > -0.04)
                        ball.velocity = -(0.1 + 0.015 * static_cast<double> (b));
                }
                if (ball.position > tombola[highest].position)
                    highest = b;
            }

            step = static_cast<int> (highest) % stepsPerBank + stepsPerBank * bank;
            break;
        }

        default: // ENDLESS, SKETCH and ARPEGGIO run through the whole memory across banks.
            step = ordered (n);
            break;
    }

    sequenceStep = step;
    sequenceNote = -1;
    const auto s = static_cast<std::size_t> (step);

    if (sequenceOn)
    {
        int note = -1;

        if (type == arpeggio)
        {
            std::array<int, 128> keys;
            int k = 0;
            for (int key = 0; key < 128; ++key)
                if (held[(std::size_t) key])
                    keys[(std::size_t) k++] = key;

            if (k > 0)
            {
                const auto octaves = std::clamp (rounded (settings.seqOctaves), 1, 4);
                const auto q = ordered (octaves * k);
                note = keys[(std::size_t) (q % k)] + 12 * (q / k);
            }
        }
        else if (type == sketch || melodyOn[s])
        {
            // A step note below 0 would be triggered as note 0 but never released; play it as 0.
            note = std::max (melodyNote[s], 0);
        }

        if (note >= 0)
        {
            note = std::min (foldToScale (note, scale, root), 127);
            sequenceNote = note;
            triggerVoice (note, sequencedVelocity);
        }
    }

    if (drumSequenceOn)
        for (int p = 0; p < numPads; ++p)
            if (drumSteps[(std::size_t) p][s])
                strikePad (p, drumStepVelocity);

    // Sixteenth notes; swing lengthens even steps and shortens odd ones by the same fraction.
    const auto bpm = std::isfinite (tempo) ? std::clamp (tempo, 40.0, 240.0) : 120.0;
    const auto stepsPerMinute = bpm * 4.0;
    auto w = std::isfinite (swing) ? std::clamp (swing, 0.0, 0.5) : 0.0;
    if (c % 2 == 1)
        w = -w;

    // Added, not assigned: the fractional remainder of the last step carries over.
    stepCountdown += (1.0 + w) * sampleRate * 60.0 / stepsPerMinute;
    gateCountdown = stepCountdown * unitControl (settings.seqGate);
    stepCounter = (c + 1) % 16384;
    stepCountdown -= 1.0;
}

} // namespace qob
