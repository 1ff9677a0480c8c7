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

    // Echo and comb memories are held to -4..4. Written so that a value that is not a number
    // lands on the lower bound instead of staying in a feedback line for good.
    inline float lineSample (float x) noexcept
    {
        const auto floorHeld = x > -4.0f ? x : -4.0f;
        return floorHeld < 4.0f ? floorHeld : 4.0f;
    }

    inline effect_math::Quad lineSamples (effect_math::Quad x) noexcept
    {
        const auto floorHeld = effect_math::select (x > -4.0f, x, effect_math::splat (-4.0f));
        return effect_math::select (floorHeld < 4.0f, floorHeld, effect_math::splat (4.0f));
    }

    // One frame of one comb: returns what the comb held and feeds it back with the input.
    inline float combStep (std::vector<float>& comb, std::size_t& counter, float input) noexcept
    {
        auto* const line = comb.data();
        const auto length = comb.size();
        const auto index = counter < length ? counter : 0;
        const auto y = line[index];
        line[index] = lineSample (0.77f * y + 0.2f * input);
        counter = index + 1 < length ? index + 1 : 0;
        return y;
    }

    // Three bands split by the 200 Hz and 3500 Hz one-poles, each with its own gain; both
    // channels at once.
    inline effect_math::Quad equalise (effect_math::Quad x, std::array<std::array<float, 2>, 2>& state,
                                       const Engine::MasterCoefficients& m) noexcept
    {
        using effect_math::pair;
        auto lowState = pair (state[0][0], state[1][0]);
        auto midState = pair (state[0][1], state[1][1]);
        lowState += (x - lowState) * m.lowCoefficient;
        midState += (x - midState) * m.midCoefficient;
        state[0] = { lowState[0], midState[0] };
        state[1] = { lowState[1], midState[1] };
        return m.eqGain[0] * lowState + m.eqGain[1] * (midState - lowState) + m.eqGain[2] * (x - midState);
    }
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

void Engine::refreshRouting() noexcept
{
    auto& m = masterCoefficients;
    if (m.fxRouteSetting == settings.fxRoute && m.fxTypeSetting == settings.fxType && m.modTargetSetting == settings.modTarget)
        return;

    m.fxRouteSetting = settings.fxRoute;
    m.fxTypeSetting = settings.fxType;
    m.modTargetSetting = settings.modTarget;
    // The source route runs the device even as BYPASS (it passes the signal through); a route
    // that is not a number is neither.
    m.deviceOnSource = std::isfinite (settings.fxRoute) && std::lround (settings.fxRoute) == 0;
    m.deviceOnMaster = effect_math::roundedSetting (settings.fxRoute) == 1 && effect_math::roundedSetting (settings.fxType) > 0;
    m.deviceModulated = effect_math::roundedSetting (settings.modTarget) == modTargetFx;
}

Frame Engine::effects (float left, float right) noexcept
{
    using effect_math::Quad;
    using effect_math::pair;

    auto& m = masterCoefficients;
    if (m.tempo != tempo || m.rate != sampleRate || m.echoLength != echoLines[0].size()
        || m.eqDb[0] != settings.eqLow || m.eqDb[1] != settings.eqMid || m.eqDb[2] != settings.eqHigh)
        updateMasterCoefficients();

    // Left and right run side by side in lanes 0 and 1 wherever they take the same steps.
    Quad x = effect_math::finiteOrZero (pair (left, right));

    if (drive > 0.001f)
    {
        if (m.driveSetting != drive)
        {
            m.driveSetting = drive;
            m.driveGain = drive * 12.0f + 1.0f;
            m.driveCompensation = std::sqrt (m.driveGain);
        }
        x = effect_math::saturate (m.driveGain * x) / m.driveCompensation;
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
        const auto written = lineSamples (x + feedback * pair (tapRight, tapLeft));
        echoLeft[w] = written[0];
        echoRight[w] = written[1];
        x += delay * pair (tapLeft, tapRight);
        echoIndex = w + 1 == echoLength ? 0 : w + 1;
    }

    // The reverb is fed after the echo, so the repeats are reverberated too. Each comb keeps
    // its own position (the shared counter modulo its length).
    if (! combs[numCombs - 1].empty())
    {
        // Left combs sit at even places, right ones at odd; each sum is taken in comb order.
        float sumLeft = 0.0f, sumRight = 0.0f;
        const auto inLeft = x[0], inRight = x[1];
        for (std::size_t pair = 0; pair < static_cast<std::size_t> (numCombs); pair += 2)
        {
            sumLeft += 0.25f * combStep (combs[pair], combCounters[pair], inLeft);
            sumRight += 0.25f * combStep (combs[pair + 1], combCounters[pair + 1], inRight);
        }
        x += reverb * pair (sumLeft, sumRight);
    }

    refreshRouting();
    if (m.deviceOnMaster)
        x = m.deviceModulated ? masterEffect.processLanes (x, effectDeviceSettings()) : masterEffect.processLanes (x, settings);

    x = equalise (effect_math::finiteOrZero (x), eqState, m);

    // The envelope always runs, so switching the compressor on meets a settled level.
    const auto peakLevel = std::max (std::abs (x[0]), std::abs (x[1]));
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

    const auto out = effect_math::clamp (effect_math::finiteOrZero (x * gain * master), -1.0f, 1.0f);
    return { out[0], out[1] };
}

} // namespace qob
