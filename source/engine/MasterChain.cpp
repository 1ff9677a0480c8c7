// The master chain, the last stage of every sample: drive, ping-pong echo, comb reverb, the
// master-route device, three-band EQ, compressor, master level and the final clip.
#include "engine/EffectMath.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qob
{

namespace
{
    constexpr double twoPi = 6.283185307179586;

    float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

    // Echo and comb memories are held to -4..4. Written so that a value that is not a number
    // lands on the lower bound instead of staying in a feedback line for good.
    inline float lineSample (float x) noexcept
    {
        const auto floorHeld = x > -4.0f ? x : -4.0f;
        return floorHeld < 4.0f ? floorHeld : 4.0f;
    }

    float finalSample (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -1.0f, 1.0f) : 0.0f; }
}

void Engine::updateMasterCoefficients() noexcept
{
    auto& m = masterCoefficients;
    const auto echoLength = echoLines[0].size();

    if (m.tempo != tempo || m.rate != sampleRate || m.echoLength != echoLength)
    {
        const auto bpm = std::isfinite (tempo) ? std::clamp (tempo, 40.0, 240.0) : 120.0;
        // A dotted eighth note.
        auto delayFrames = static_cast<std::size_t> (static_cast<int> (sampleRate * 60.0 / bpm * 0.75));
        if (echoLength > 1)
            delayFrames = std::min (delayFrames, echoLength - 1);
        m.echoDelay = std::max<std::size_t> (delayFrames, 1);

        if (m.rate != sampleRate)
        {
            m.lowCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * 200.0 / sampleRate));
            m.midCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * 3500.0 / sampleRate));
        }

        m.tempo = tempo;
        m.rate = sampleRate;
        m.echoLength = echoLength;
    }

    const float db[3] = { settings.eqLow, settings.eqMid, settings.eqHigh };
    for (std::size_t band = 0; band < 3; ++band)
        if (m.eqDb[band] != db[band])
        {
            m.eqDb[band] = db[band];
            m.eqGain[band] = std::isfinite (db[band]) ? std::pow (10.0f, db[band] / 20.0f) : 1.0f;
        }
}

Frame Engine::effects (float left, float right) noexcept
{
    auto& m = masterCoefficients;
    if (m.tempo != tempo || m.rate != sampleRate || m.echoLength != echoLines[0].size()
        || m.eqDb[0] != settings.eqLow || m.eqDb[1] != settings.eqMid || m.eqDb[2] != settings.eqHigh)
        updateMasterCoefficients();

    auto l = finiteOrZero (left);
    auto r = finiteOrZero (right);

    if (drive > 0.001f)
    {
        const auto k = drive * 12.0f + 1.0f;
        const auto compensation = std::sqrt (k);
        l = effect_math::saturate (k * l) / compensation;
        r = effect_math::saturate (k * r) / compensation;
    }

    auto& echoLeft = echoLines[0];
    auto& echoRight = echoLines[1];
    const auto echoLength = echoLeft.size();
    if (echoLength > 1 && echoRight.size() == echoLength)
    {
        const auto w = echoIndex < echoLength ? echoIndex : 0;
        const auto d = m.echoDelay;
        const auto read = w >= d ? w - d : w + echoLength - d;
        const auto tapLeft = echoLeft[read];
        const auto tapRight = echoRight[read];

        // Written crossed, so each repeat lands on the other side.
        echoLeft[w] = lineSample (l + feedback * tapRight);
        echoRight[w] = lineSample (r + feedback * tapLeft);
        l += delay * tapLeft;
        r += delay * tapRight;
        echoIndex = w + 1 == echoLength ? 0 : w + 1;
    }

    // The reverb is fed after the echo, so the repeats are reverberated too. Each comb keeps
    // its own position (the shared counter modulo its length).
    if (! combs[numCombs - 1].empty())
    {
        float sums[2] = { 0.0f, 0.0f };
        const float inputs[2] = { l, r };
        for (std::size_t comb = 0; comb < numCombs; ++comb)
        {
            auto* const line = combs[comb].data();
            const auto length = combs[comb].size();
            auto index = combCounters[comb];
            if (index >= length)
                index = 0;

            const auto y = line[index];
            line[index] = lineSample (0.77f * y + 0.2f * inputs[comb & 1u]);
            sums[comb & 1u] += 0.25f * y;
            combCounters[comb] = index + 1 < length ? index + 1 : 0;
        }
        l += reverb * sums[0];
        r += reverb * sums[1];
    }

    if (effect_math::roundedSetting (settings.fxRoute) == 1 && effect_math::roundedSetting (settings.fxType) > 0)
    {
        const auto [wetLeft, wetRight] = effect_math::roundedSetting (settings.modTarget) == modTargetFx
                                             ? masterEffect.process (l, r, effectDeviceSettings())
                                             : masterEffect.process (l, r, settings);
        l = wetLeft;
        r = wetRight;
    }

    float* const channel[2] = { &l, &r };
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        auto& x = *channel[ch];
        x = finiteOrZero (x);
        auto& lowState = eqState[ch][0];
        auto& midState = eqState[ch][1];
        lowState += (x - lowState) * m.lowCoefficient;
        midState += (x - midState) * m.midCoefficient;
        x = m.eqGain[0] * lowState + m.eqGain[1] * (midState - lowState) + m.eqGain[2] * (x - midState);
    }

    // The envelope always runs, so switching the compressor on meets a settled level.
    const auto peakLevel = std::max (std::abs (l), std::abs (r));
    if (peakLevel <= std::numeric_limits<float>::max())
        compressorEnvelope += (peakLevel - compressorEnvelope) * (peakLevel > compressorEnvelope ? 0.01f : 0.0002f);

    float gain = 1.0f;
    const auto amount = settings.compressor > 0.0f ? std::min (settings.compressor, 1.0f) : 0.0f;
    if (amount > 0.0f)
    {
        const auto threshold = 0.7f - 0.6f * amount;
        if (compressorEnvelope > threshold)
        {
            gain = std::pow (threshold / compressorEnvelope, 0.8f * amount);
        }
    }

    return { finalSample (l * gain * master), finalSample (r * gain * master) };
}

} // namespace qob
