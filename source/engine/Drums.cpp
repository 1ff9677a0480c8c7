// The eight-pad drum device: synth models, slices of the sample, and the kit.
//
// Each sample first walks the sounding pads in order (the shared noise generator must step
// in pad order); the models' decaying terms, the cross-modulation and the drive then run over
// all eight pads side by side, silent pads included, which is cheaper than picking them out.
#include "engine/Engine.h"
#include "engine/VoiceMath.h"

#include <algorithm>
#include <cmath>

namespace qob
{

namespace
{
    using namespace voice_math;
    using PadValues = DrumControls::PadValues;
    constexpr int numPads = DrumControls::numPads;

    float finiteClamp (float x, float low, float high, float fallback) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, low, high) : fallback;
    }

    // Envelope rate of each pad's model (the open hat, pad 6, rings longer than the closed one),
    // and the level of the snare's tone under its noise.
    constexpr PadValues decayRate { 13.0, 20.0, 65.0, 17.0, 13.0, 20.0, 12.0, 17.0 };
    constexpr PadValues snareLevel { 0.0, 0.25, 0.0, 0.0, 0.0, 0.25, 0.0, 0.0 };

    void updateControls (DrumControls& dc, const DrumControls::Inputs& in) noexcept
    {
        if (in.same (dc.inputs))
            return;
        dc.inputs = in;

        const float mode = finiteClamp (in.mode, 0.0f, 2.0f, 0.0f);
        dc.mode = mode <= 0.5f ? 0 : (mode <= 1.5f ? 1 : 2);
        dc.inverseRate = 1.0 / in.sampleRate;
        const double decay = std::max (finiteClamp (in.decay, 0.1f, 1.0e6f, 1.0f), 0.1f);
        const double tauStep = 1.0 / (in.sampleRate * decay);
        const double pitchBase = exp2Fast (finiteClamp (in.pitch, -24.0f, 24.0f, 0.0f) / 12.0);
        dc.cross = finiteClamp (in.shape, 0.0f, 1.0f, 0.0f);
        dc.drive = finiteClamp (in.colour, 0.0f, 1.0f, 0.0f) * 1.5 + 0.5;
        dc.gain = finiteClamp (in.gain, 0.0f, 1.0f, 0.0f) * 0.5;

        if (tauStep == dc.tauStep && pitchBase == dc.pitchBase)
            return;
        dc.tauStep = tauStep;
        dc.pitchBase = pitchBase;
        for (std::size_t p = 0; p < numPads; ++p)
        {
            // Pads 4 to 7 are the same models pitched up by 1.35.
            dc.pitch[p] = (p < 4 ? 1.0 : 1.35) * pitchBase;
            dc.envelopeStep[p] = expFast (-decayRate[p] * tauStep);
            dc.sweepStep[p] = expFast (-35.0 * tauStep);
            dc.toneStepSin[p] = sinCycles (180.0 * dc.pitch[p] * tauStep);
            dc.toneStepCos[p] = cosCycles (180.0 * dc.pitch[p] * tauStep);
            dc.crossStepSin[p] = sinCycles (400.0 * dc.pitch[p] * tauStep);
            dc.crossStepCos[p] = cosCycles (400.0 * dc.pitch[p] * tauStep);
            dc.stepsAt[p] = -1;
        }
    }

    // The terms of pad p at `time` frames, straight from the formulas.
    void restartTerms (DrumControls& dc, std::size_t p, std::int64_t time) noexcept
    {
        const double tau = static_cast<double> (time) * dc.tauStep;
        dc.envelope[p] = expFast (-decayRate[p] * tau);
        dc.sweep[p] = expFast (-35.0 * tau);
        dc.toneSin[p] = sinCycles (180.0 * dc.pitch[p] * tau);
        dc.toneCos[p] = cosCycles (180.0 * dc.pitch[p] * tau);
        dc.crossSin[p] = sinCycles (400.0 * dc.pitch[p] * tau);
        dc.crossCos[p] = cosCycles (400.0 * dc.pitch[p] * tau);
        dc.stepsAt[p] = time;
    }

    // Every pad's decaying terms one frame on.
    inline void advance (DrumControls& dc) noexcept
    {
        for (std::size_t p = 0; p < numPads; ++p)
        {
            dc.envelope[p] *= dc.envelopeStep[p];
            dc.sweep[p] *= dc.sweepStep[p];
            const double toneSin = dc.toneSin[p] * dc.toneStepCos[p] + dc.toneCos[p] * dc.toneStepSin[p];
            dc.toneCos[p] = dc.toneCos[p] * dc.toneStepCos[p] - dc.toneSin[p] * dc.toneStepSin[p];
            dc.toneSin[p] = toneSin;
            const double crossSin = dc.crossSin[p] * dc.crossStepCos[p] + dc.crossCos[p] * dc.crossStepSin[p];
            dc.crossCos[p] = dc.crossCos[p] * dc.crossStepCos[p] - dc.crossSin[p] * dc.crossStepSin[p];
            dc.crossSin[p] = crossSin;
        }
    }

    QOB_WIDE_KERNEL void advanceTerms (DrumControls& dc) noexcept
    {
        advance (dc);
    }

    // The synthesized pads: model, 400 Hz (times pitch) cross-modulation set by the shape,
    // drive set by the colour; `level` is 0 for a silent pad. Then the terms go one frame on,
    // in the same function so that work overlaps the synthesis's chain of dependent steps.
    QOB_WIDE_KERNEL double synthesizeAndAdvance (DrumControls& dc, const PadValues& kickTone, const PadValues& noise,
                                                 const PadValues& level) noexcept
    {
        PadValues out;
        for (std::size_t p = 0; p < numPads; ++p)
        {
            // Kicks bring their own swept tone, snares take the 180 Hz term.
            const double tone = kickTone[p] + snareLevel[p] * dc.toneSin[p];
            const double model = dc.envelope[p] * (tone + noise[p]);
            out[p] = tanhFast (model * dc.crossSin[p] * dc.cross + dc.drive * model) * level[p];
        }
        advance (dc);
        // Summed as a tree: a chain of eight additions would be the longest path of the sample.
        return ((out[0] + out[1]) + (out[2] + out[3])) + ((out[4] + out[5]) + (out[6] + out[7]));
    }
}

Frame Engine::renderDrums() noexcept
{
    bool any = false;
    for (const auto& pad : pads)
        any = any || pad.active;
    if (! any)
        return {};

    auto& dc = drumControls;
    updateControls (dc, { sampleRate, settings.drumMode, settings.drumPitch, settings.drumDecay, settings.drumColour,
                          settings.drumShape, drumGain });

    // In pad order: the kick's phase, and one noise draw for every other model. The noise is
    // drawn whatever the mode, so the generator's sequence never depends on it. (A local copy
    // of the generator keeps its chain of steps in a register.)
    auto generator = noiseState;
    const auto draw = [&generator] () noexcept
    {
        generator = xorshift (generator);
        return bipolar (generator);
    };
    PadValues kickTone {}, noise {}, level {};
    for (std::size_t p = 0; p < numPads; ++p)
    {
        auto& pad = pads[p];
        if (! pad.active)
            continue;
        if (dc.stepsAt[p] != pad.time)
            restartTerms (dc, p, pad.time);

        level[p] = pad.velocity * dc.gain;
        switch (p % 4)
        {
            case 0:
                // A pitch sweep from 145 Hz down to 45 Hz (times pitch) as the hit decays.
                pad.phase += dc.pitch[p] * (100.0 * dc.sweep[p] + 45.0) * dc.inverseRate;
                kickTone[p] = sinCycles (pad.phase);
                break;
            case 1:
                noise[p] = 0.75 * draw();
                break;
            case 2:
            {
                // The first difference makes the noise bright.
                const double n = draw();
                noise[p] = 0.45 * (n - pad.lastNoise);
                pad.lastNoise = static_cast<float> (n);
                break;
            }
            default:
            {
                // Bursts of 9 ms every 18 ms of stretched time: tau mod 0.018 < 0.009.
                const double bursts = static_cast<double> (pad.time) * dc.tauStep * (1.0 / 0.018);
                const bool inBurst = bursts - std::floor (bursts) < 0.5;
                noise[p] = draw() * (inBurst ? 1.0 : 0.35);
                break;
            }
        }
    }

    noiseState = generator;

    Frame out;
    if (dc.mode == 0)
    {
        const auto v = static_cast<float> (synthesizeAndAdvance (dc, kickTone, noise, level));
        out = { v, v };
    }
    else
    {
        // Pad p plays the p-th eighth of the sample (SLICES, mono) or of the kit (KIT, stereo),
        // at a speed that follows the pitch control without the 1.35 of pads 4 to 7.
        const auto& source = dc.mode == 1 ? sample : kit;
        const auto frames = static_cast<std::int64_t> (std::min (source.left.size(), source.right.size()));
        double left = 0.0, right = 0.0;
        for (int p = 0; p < numPads; ++p)
        {
            auto& pad = pads[(std::size_t) p];
            if (! pad.active)
                continue;
            const auto sliceStart = frames * p / numPads;
            const auto sliceEnd = frames * (p + 1) / numPads;
            if (sliceEnd - sliceStart <= 1 || ! (pad.slicePosition < static_cast<double> (sliceEnd - sliceStart - 1)))
            {
                pad.active = false;
                continue;
            }

            const auto i = (std::size_t) (sliceStart + static_cast<std::int64_t> (pad.slicePosition));
            const double x = pad.slicePosition - std::floor (pad.slicePosition);
            const auto at = [&] (const std::vector<float>& channel) noexcept
            {
                const double y = (1.0 - x) * channel[i] + x * channel[i + 1];
                return std::isfinite (y) ? y : 0.0;
            };
            const double l = at (source.left), r = at (source.right);
            const double padLevel = level[(std::size_t) p];
            if (dc.mode == 1)
            {
                left += 0.5 * (l + r) * padLevel;
                right += 0.5 * (l + r) * padLevel;
            }
            else
            {
                left += l * padLevel;
                right += r * padLevel;
            }
            pad.slicePosition += dc.pitchBase;
        }
        out = { static_cast<float> (left), static_cast<float> (right) };
        advanceTerms (dc);
    }

    // One frame on for every pad; synthesized pads end after 0.9 x decay seconds.
    for (std::size_t p = 0; p < numPads; ++p)
    {
        auto& pad = pads[p];
        if (! pad.active)
            continue;
        ++pad.time;
        dc.stepsAt[p] = pad.time;
        if (dc.mode == 0 && static_cast<double> (pad.time) * dc.tauStep > 0.9)
            pad.active = false;
    }
    return out;
}

} // namespace qob
