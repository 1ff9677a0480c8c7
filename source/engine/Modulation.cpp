// The modulation source, advanced at the start of every sample, and the values it hands to
// the voices and the effect devices.
#include "engine/EffectMath.h"
#include "engine/Engine.h"
#include "engine/PhaseSteps.h"

#include <algorithm>
#include <cmath>

namespace qob
{

namespace
{
    enum ModType { modOff, modSine, modTriangle, modRandom, modVelocity, modCc1, modFollow };
    static_assert (modFollow == Engine::modTypeFollow);

    // Values arriving as 0 to 1 become a bipolar -1 to 1 source.
    float bipolar (float unipolar) noexcept { return 2.0f * unipolar - 1.0f; }

    int rounded (float x) noexcept { return effect_math::roundedSetting (x); }
}

void Engine::advanceModulation() noexcept
{
    const auto rate = std::isfinite (settings.modRate) ? static_cast<double> (settings.modRate) : 0.0;
    lfoPhase += rate / sampleRate;

    if (! std::isfinite (lfoPhase))
        lfoPhase = 0.0;

    if (lfoPhase >= 1.0 || lfoPhase < 0.0)
    {
        lfoPhase -= std::floor (lfoPhase);
        randomValue = static_cast<float> (nextNoise() / 2147483648.0 - 1.0);
    }

    float source = 0.0f;
    switch (rounded (settings.modType))
    {
        case modSine:     source = effect_math::sinTurns (static_cast<float> (lfoPhase)); break;
        case modTriangle: source = static_cast<float> (1.0 - 4.0 * std::abs (lfoPhase - 0.5)); break;
        case modRandom:   source = randomValue; break;
        case modVelocity: source = bipolar (lastVelocity); break;
        case modCc1:      source = bipolar (settings.cc1); break;
        case modFollow:   source = bipolar (std::min (4.0f * follow, 1.0f)); break;
        default:          break;
    }

    auto value = source * settings.modDepth;
    if (! std::isfinite (value))
        value = 0.0f;
    applyModulation (value);
}

// The same steps as advanceModulation, frame after frame, with what does not change from one
// frame to the next taken out of the loop; the values the voices read are set from the last.
// Between wraps the phase moves by plain additions (PhaseSteps.h), a stretch at a time. Each
// frame's value is written out unless it follows a moving phase (SINE, TRIANGLE) and only an
// effect device with the FX target would read it; then only the last is worked out.
void Engine::advanceModulationRun (int frames, float* modValues) noexcept
{
    if (frames <= 0)
        return;

    const auto rate = std::isfinite (settings.modRate) ? static_cast<double> (settings.modRate) : 0.0;
    const auto step = rate / sampleRate;
    const auto depth = settings.modDepth;
    const auto type = rounded (settings.modType);
    const bool followsPhase = type == modSine || type == modTriangle;
    const bool everyValue = ! followsPhase || ! skipQuiet || rounded (settings.modTarget) == modTargetFx;

    const auto source = [this, type] () noexcept
    {
        switch (type)
        {
            case modSine:     return effect_math::sinTurns (static_cast<float> (lfoPhase));
            case modTriangle: return static_cast<float> (1.0 - 4.0 * std::abs (lfoPhase - 0.5));
            case modRandom:   return randomValue;
            case modVelocity: return bipolar (lastVelocity);
            case modCc1:      return bipolar (settings.cc1);
            case modFollow:   return bipolar (std::min (4.0f * follow, 1.0f));
            default:          return 0.0f;
        }
    };
    const auto valueNow = [&source, depth] () noexcept
    {
        const auto value = source() * depth;
        return std::isfinite (value) ? value : 0.0f;
    };

    float value = 0.0f;
    for (int i = 0; i < frames;)
    {
        // Plain additions: no wrap, so the held random value and every source but the
        // phase-following ones stay as they are.
        const auto phaseBefore = lfoPhase;
        const int plain = skipQuiet ? plainPhaseSteps (lfoPhase, step, frames - i) : 0;
        if (plain > 0)
        {
            if (followsPhase && everyValue)
            {
                const auto phaseAfter = lfoPhase;
                lfoPhase = phaseBefore;
                for (int k = 0; k < plain; ++k)
                {
                    lfoPhase += step;
                    modValues[i + k] = valueNow();
                }
                lfoPhase = phaseAfter;
                value = modValues[i + plain - 1];
            }
            else
            {
                value = valueNow();
                if (everyValue)
                    std::fill (modValues + i, modValues + i + plain, value);
            }
            i += plain;
            continue;
        }

        lfoPhase += step;
        if (! std::isfinite (lfoPhase))
            lfoPhase = 0.0;
        if (lfoPhase >= 1.0 || lfoPhase < 0.0)
        {
            lfoPhase -= std::floor (lfoPhase);
            randomValue = static_cast<float> (nextNoise() / 2147483648.0 - 1.0);
        }
        value = valueNow();
        if (everyValue)
            modValues[i] = value;
        ++i;
    }
    applyModulation (value);
}

void Engine::applyModulation (float value) noexcept
{
    settings.modValue = value;

    const auto target = rounded (settings.modTarget);
    const auto offset = 0.45f * value;
    modulatedTone = std::clamp (tone + (target == modTargetTone ? offset : 0.0f), 0.0f, 1.0f);
    modulatedShape = std::clamp (shape + (target == modTargetShape ? offset : 0.0f), 0.0f, 1.0f);
    pitchFactor = target == modTargetPitch ? static_cast<double> (effect_math::exp2 (value)) : 1.0;
}

DeviceSettings Engine::effectDeviceSettings() const noexcept
{
    return effectDeviceSettings (settings.modValue);
}

DeviceSettings Engine::effectDeviceSettings (float modValue) const noexcept
{
    auto s = settings;
    if (rounded (settings.modTarget) == modTargetFx)
        s.fxA = std::clamp (settings.fxA + 0.4f * modValue, 0.0f, 1.0f);
    return s;
}

} // namespace qob
