// The master chain, the last stage of every sample: drive, ping-pong echo, comb reverb, the
// master-route device, three-band EQ, compressor, master level and the final clip.
#include "engine/EffectMath.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

    // The same, four values at once, lane for lane.
    inline effect_math::Quad lineSamples (effect_math::Quad x) noexcept
    {
        using effect_math::select;
        using effect_math::splat;
        const auto floorHeld = select (x > -4.0f, x, splat (-4.0f));
        return select (floorHeld < 4.0f, floorHeld, splat (4.0f));
    }

    inline effect_math::Quad loadQuad (const float* p) noexcept
    {
        effect_math::Quad q;
        std::memcpy (&q, p, sizeof q);
        return q;
    }

    inline void storeQuad (float* p, effect_math::Quad q) noexcept
    {
        std::memcpy (p, &q, sizeof q);
    }

    inline std::uint32_t orBits (effect_math::Quad q) noexcept
    {
        const auto b = (effect_math::QuadBits) q;
        return b[0] | b[1] | b[2] | b[3];
    }

    // One comb over frames that sit side by side on its line: read, feed back with the input,
    // add to the sum. Each frame touches only its own place, so four go at once. Returns the
    // bits of everything written, or-ed together.
    inline std::uint32_t combStretch (float* line, const float* input, float* sum, int frames) noexcept
    {
        std::uint32_t written = 0;
        int i = 0;
        for (; i + 4 <= frames; i += 4)
        {
            const auto y = loadQuad (line + i);
            const auto fed = lineSamples (0.77f * y + 0.2f * loadQuad (input + i));
            storeQuad (line + i, fed);
            written |= orBits (fed);
            storeQuad (sum + i, loadQuad (sum + i) + 0.25f * y);
        }
        for (; i < frames; ++i)
        {
            const auto y = line[i];
            line[i] = lineSample (0.77f * y + 0.2f * input[i]);
            std::uint32_t b;
            std::memcpy (&b, &line[i], sizeof b);
            written |= b;
            sum[i] += 0.25f * y;
        }
        return written;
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
    effectsRun (&left, &right, 1, nullptr);
    return { left, right };
}

void Engine::effectsRun (float* left, float* right, int frames, const float* modValues) noexcept
{
    for (int start = 0; start < frames; start += chainBlock)
        runChain (left + start, right + start, std::min (chainBlock, frames - start),
                  modValues != nullptr ? modValues + start : nullptr);
}

// The compressor's gain for four frames' envelopes: (threshold / envelope)^(0.8 amount) where
// the envelope is above the threshold, through the logarithms of the two (the ratio could
// leave the normal range).
namespace
{
    struct CompressorTerms
    {
        float amount, threshold, thresholdOctaves;
    };

    inline CompressorTerms compressorTerms (float compressor) noexcept
    {
        const auto amount = compressor > 0.0f ? std::min (compressor, 1.0f) : 0.0f;
        const auto threshold = 0.7f - 0.6f * amount;
        return { amount, threshold, effect_math::log2Positive (threshold) };
    }

    inline effect_math::Quad compressorGain (effect_math::Quad envelope, const CompressorTerms& c) noexcept
    {
        auto gain = effect_math::splat (1.0f);
        if (c.amount > 0.0f)
        {
            const auto over = envelope > c.threshold;
            if (over[0] | over[1] | over[2] | over[3])
            {
                const auto octaves = c.thresholdOctaves - effect_math::log2Positive (envelope);
                gain = effect_math::select (over, effect_math::exp2 (0.8f * c.amount * octaves), gain);
            }
        }
        return gain;
    }

    inline effect_math::Quad finalLevel (effect_math::Quad x, effect_math::Quad gain, float master) noexcept
    {
        return effect_math::clamp (effect_math::finiteOrZero (x * gain * master), -1.0f, 1.0f);
    }

    // The envelope follows the louder channel: fast up, slow down. It always runs, so
    // switching the compressor on meets a settled level.
    inline float followLevel (float envelope, effect_math::Quad x) noexcept
    {
        const auto peakLevel = std::max (std::abs (x[0]), std::abs (x[1]));
        if (peakLevel <= std::numeric_limits<float>::max())
            envelope += (peakLevel - envelope) * (peakLevel > envelope ? 0.01f : 0.0002f);
        return envelope;
    }

    inline std::uint32_t bitsOf (float x) noexcept
    {
        std::uint32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    }

    // Every value of both is +0 (a -0 or anything else is not).
    inline bool allPositiveZero (const float* left, const float* right, int frames) noexcept
    {
        std::uint32_t bits = 0;
        for (int i = 0; i < frames; ++i)
            bits |= bitsOf (left[i]) | bitsOf (right[i]);
        return bits == 0;
    }

    // x in every lane, a -0 included (splat adds it to +0, which drops the sign).
    inline effect_math::Quad broadcast (float x) noexcept
    {
        return effect_math::Quad { x, x, x, x };
    }

    inline std::size_t advanced (std::size_t index, std::size_t length, int frames) noexcept
    {
        auto i = (index < length ? index : 0) + (std::size_t) frames;
        while (i >= length)
            i -= length;
        return i;
    }
}

// The whole chain over a run of silence while it is at rest: the echo lines and combs hold
// nothing but zeros, no device sits on the master route, and the equaliser's and the
// compressor's memories are where a silent frame leaves them. Then every frame comes out the
// same as the first and only the line positions move. False, with nothing changed, otherwise.
bool Engine::quietChainRun (float* left, float* right, int frames) noexcept
{
    using effect_math::Quad;
    const auto& m = masterCoefficients;
    if (m.deviceOnMaster || ! allPositiveZero (left, right, frames))
        return false;

    if (drive > 0.001f)
    {
        const auto driven = effect_math::saturate (m.driveGain * Quad {}) / m.driveCompensation;
        if (bitsOf (driven[0]) != 0)
            return false;
    }

    const auto echoLength = echoLines[0].size();
    const bool echoRuns = echoLength > 1 && echoLines[1].size() == echoLength;
    if (echoRuns && (echoSilentFrames < echoLength || ! std::isfinite (delay) || ! std::isfinite (feedback)))
        return false;

    const bool reverbRuns = ! combs[numCombs - 1].empty();
    if (reverbRuns)
    {
        if (! std::isfinite (reverb))
            return false;
        for (std::size_t c = 0; c < static_cast<std::size_t> (numCombs); ++c)
            if (combSilentFrames[c] < combs[c].size())
                return false;
    }

    auto settled = eqState;
    const auto equalised = equalise (effect_math::finiteOrZero (effect_math::pair (0.0f, 0.0f)), settled, m);
    if (std::memcmp (&settled, &eqState, sizeof settled) != 0)
        return false;

    const auto compressor = compressorTerms (settings.compressor);
    auto gain = compressorGain (broadcast (compressorEnvelope), compressor);
    if (const auto next = followLevel (compressorEnvelope, equalised); bitsOf (next) != bitsOf (compressorEnvelope))
    {
        // The envelope is still on its way down, and takes its steps frame by frame. The gain
        // stays 1 while the envelope is at or below the threshold (from where it only falls)
        // or the compressor is off; and while the equaliser gives out +0 the gain, finite and
        // positive whatever the envelope, cannot change the output either.
        const bool silent = bitsOf (equalised[0]) == 0 && bitsOf (equalised[1]) == 0;
        const bool unity = compressor.amount <= 0.0f || (next < compressorEnvelope && ! (compressorEnvelope > compressor.threshold));
        if (! silent && ! unity)
            return false;
        for (int i = 0; i < frames; ++i)
            compressorEnvelope = followLevel (compressorEnvelope, equalised);
        gain = effect_math::splat (1.0f);
    }

    const auto outLeft = finalLevel (broadcast (equalised[0]), gain, master)[0];
    const auto outRight = finalLevel (broadcast (equalised[1]), gain, master)[0];
    std::fill (left, left + frames, outLeft);
    std::fill (right, right + frames, outRight);

    if (echoRuns)
        echoIndex = advanced (echoIndex, echoLength, frames);
    if (reverbRuns)
        for (std::size_t c = 0; c < static_cast<std::size_t> (numCombs); ++c)
            combCounters[c] = advanced (combCounters[c], combs[c].size(), frames);
    ++quietChainRuns;
    return true;
}

// The chain over up to chainBlock frames. Each stage runs over the whole run before the next
// one starts: no stage feeds an earlier one, and each keeps its own state in frame order, so
// the result is the one frame-by-frame processing gives. Stages without memory between frames
// (the input guard, drive, compressor gain and output) run four frames at a time.
void Engine::runChain (float* left, float* right, int frames, const float* modValues) noexcept
{
    using effect_math::Quad;
    using effect_math::pair;

    auto& m = masterCoefficients;
    if (m.tempo != tempo || m.rate != sampleRate || m.echoLength != echoLines[0].size()
        || m.eqDb[0] != settings.eqLow || m.eqDb[1] != settings.eqMid || m.eqDb[2] != settings.eqHigh)
        updateMasterCoefficients();
    refreshRouting();

    const bool driving = drive > 0.001f;
    if (driving && m.driveSetting != drive)
    {
        m.driveSetting = drive;
        m.driveGain = drive * 12.0f + 1.0f;
        m.driveCompensation = std::sqrt (m.driveGain);
    }

    const int n = std::clamp (frames, 0, chainBlock);
    chainRunUniform = n > 0 && skipQuiet && quietChainRun (left, right, n);
    if (n == 0 || chainRunUniform)
        return;

    // The run in local arrays padded with silence to whole groups of four.
    const int padded = (n + 3) & ~3;
    alignas (16) std::array<float, chainBlock> l, r, envelopes;
    std::copy (left, left + n, l.begin());
    std::copy (right, right + n, r.begin());
    std::fill (l.begin() + n, l.begin() + padded, 0.0f);
    std::fill (r.begin() + n, r.begin() + padded, 0.0f);

    const auto load = [] (const float* p) { Quad q; std::memcpy (&q, p, sizeof q); return q; };
    const auto store = [] (float* p, Quad q) { std::memcpy (p, &q, sizeof q); };

    for (int i = 0; i < padded; i += 4)
    {
        auto a = effect_math::finiteOrZero (load (&l[(std::size_t) i]));
        auto b = effect_math::finiteOrZero (load (&r[(std::size_t) i]));
        if (driving)
        {
            a = effect_math::saturate (m.driveGain * a) / m.driveCompensation;
            b = effect_math::saturate (m.driveGain * b) / m.driveCompensation;
        }
        store (&l[(std::size_t) i], a);
        store (&r[(std::size_t) i], b);
    }

    auto& echoLeft = echoLines[0];
    auto& echoRight = echoLines[1];
    const auto echoLength = echoLeft.size();
    if (echoLength > 1 && echoRight.size() == echoLength)
    {
        // Silent lines fed silence stay silent and add nothing: only the position moves.
        if (skipQuiet && echoSilentFrames >= echoLength && std::isfinite (delay) && std::isfinite (feedback)
            && allPositiveZero (l.data(), r.data(), n))
        {
            echoIndex = advanced (echoIndex, echoLength, n);
        }
        else if (m.echoDelay >= (std::size_t) n && n >= 8)
        {
            // The frames of the run read taps written before it (the delay is longer than the
            // run), so the taps go into a local copy, every frame is worked out side by side,
            // and the new line values go back where they belong.
            const auto d = m.echoDelay;
            const auto w = echoIndex < echoLength ? echoIndex : 0;
            const auto read = w >= d ? w - d : w + echoLength - d;
            alignas (16) std::array<float, chainBlock> tapLeft, tapRight, lineLeft, lineRight;
            const auto copyOut = [echoLength, n] (const std::vector<float>& line, std::size_t from, float* to)
            {
                const auto first = std::min ((std::size_t) n, echoLength - from);
                std::copy_n (line.data() + from, first, to);
                std::copy_n (line.data(), (std::size_t) n - first, to + first);
            };
            copyOut (echoLeft, read, tapLeft.data());
            copyOut (echoRight, read, tapRight.data());
            std::fill (tapLeft.begin() + n, tapLeft.begin() + padded, 0.0f);
            std::fill (tapRight.begin() + n, tapRight.begin() + padded, 0.0f);

            std::uint32_t written = 0;
            for (int i = 0; i < padded; i += 4)
            {
                const auto tl = loadQuad (&tapLeft[(std::size_t) i]), tr = loadQuad (&tapRight[(std::size_t) i]);
                auto x = loadQuad (&l[(std::size_t) i]), y = loadQuad (&r[(std::size_t) i]);
                // Written crossed, so each repeat lands on the other side.
                const auto newLeft = lineSamples (x + feedback * tr);
                const auto newRight = lineSamples (y + feedback * tl);
                storeQuad (&lineLeft[(std::size_t) i], newLeft);
                storeQuad (&lineRight[(std::size_t) i], newRight);
                if (i + 4 <= n)
                    written |= orBits (newLeft) | orBits (newRight);
                storeQuad (&l[(std::size_t) i], x + delay * tl);
                storeQuad (&r[(std::size_t) i], y + delay * tr);
            }
            for (int i = n & ~3; i < n; ++i)
            {
                std::uint32_t a, b;
                std::memcpy (&a, &lineLeft[(std::size_t) i], sizeof a);
                std::memcpy (&b, &lineRight[(std::size_t) i], sizeof b);
                written |= a | b;
            }

            const auto copyIn = [echoLength, n] (const float* from, std::vector<float>& line, std::size_t to)
            {
                const auto first = std::min ((std::size_t) n, echoLength - to);
                std::copy_n (from, first, line.data() + to);
                std::copy_n (from + first, (std::size_t) n - first, line.data());
            };
            copyIn (lineLeft.data(), echoLeft, w);
            copyIn (lineRight.data(), echoRight, w);
            echoIndex = advanced (w, echoLength, n);
            echoSilentFrames = written == 0 ? std::min (echoSilentFrames + (std::size_t) n, echoLength) : 0;
        }
        else
        {
            const auto d = m.echoDelay;
            auto w = echoIndex < echoLength ? echoIndex : 0;
            std::uint32_t written = 0;
            for (int i = 0; i < n; ++i)
            {
                const auto read = w >= d ? w - d : w + echoLength - d;
                const auto tapLeft = echoLeft[read];
                const auto tapRight = echoRight[read];

                // Written crossed, so each repeat lands on the other side.
                auto& x = l[(std::size_t) i];
                auto& y = r[(std::size_t) i];
                echoLeft[w] = lineSample (x + feedback * tapRight);
                echoRight[w] = lineSample (y + feedback * tapLeft);
                written |= bitsOf (echoLeft[w]) | bitsOf (echoRight[w]);
                x += delay * tapLeft;
                y += delay * tapRight;
                w = w + 1 == echoLength ? 0 : w + 1;
            }
            echoIndex = w;
            echoSilentFrames = written == 0 ? std::min (echoSilentFrames + (std::size_t) n, echoLength) : 0;
        }
    }

    // The reverb is fed after the echo, so the repeats are reverberated too. Each comb keeps
    // its own position (the shared counter modulo its length) and runs the whole run at once.
    if (! combs[numCombs - 1].empty())
    {
        bool silent = skipQuiet && std::isfinite (reverb) && allPositiveZero (l.data(), r.data(), n);
        for (std::size_t c = 0; silent && c < static_cast<std::size_t> (numCombs); ++c)
            silent = combSilentFrames[c] >= combs[c].size();

        if (silent)
        {
            for (std::size_t c = 0; c < static_cast<std::size_t> (numCombs); ++c)
                combCounters[c] = advanced (combCounters[c], combs[c].size(), n);
        }
        else
        {
            // Left combs sit at even places, right ones at odd; each sum is taken in comb order.
            alignas (16) std::array<float, chainBlock> sumLeft, sumRight;
            std::fill_n (sumLeft.begin(), n, 0.0f);
            std::fill_n (sumRight.begin(), n, 0.0f);
            for (std::size_t c = 0; c < static_cast<std::size_t> (numCombs); ++c)
            {
                const auto& input = c % 2 == 0 ? l : r;
                auto& sum = c % 2 == 0 ? sumLeft : sumRight;
                auto* const line = combs[c].data();
                const auto length = combs[c].size();
                const auto index = combCounters[c] < length ? combCounters[c] : 0;
                // Up to the end of the line, then on from its start (a comb may be shorter
                // than a run at the lowest rates, so as often as it takes).
                std::uint32_t written = 0;
                if (n == 1)
                {
                    // A single frame (tick) without the stretch bookkeeping.
                    const auto y = line[index];
                    line[index] = lineSample (0.77f * y + 0.2f * input[0]);
                    written = bitsOf (line[index]);
                    sum[0] += 0.25f * y;
                    combCounters[c] = index + 1 < length ? index + 1 : 0;
                }
                else
                {
                    for (int done = 0; done < n;)
                    {
                        const auto at = done == 0 ? index : 0;
                        const auto stretch = (int) std::min ((std::size_t) (n - done), length - at);
                        written |= combStretch (line + at, input.data() + done, sum.data() + done, stretch);
                        done += stretch;
                    }
                    combCounters[c] = advanced (index, length, n);
                }
                combSilentFrames[c] = written == 0 ? std::min (combSilentFrames[c] + (std::size_t) n, length) : 0;
            }
            for (int i = 0; i < n; ++i)
            {
                l[(std::size_t) i] += reverb * sumLeft[(std::size_t) i];
                r[(std::size_t) i] += reverb * sumRight[(std::size_t) i];
            }
        }
    }

    if (m.deviceOnMaster && ! m.deviceModulated)
    {
        masterEffect.processRun (l.data(), r.data(), n, settings);
    }
    else if (m.deviceOnMaster)
    {
        // With the FX target the device's settings move every frame.
        for (int i = 0; i < n; ++i)
        {
            const auto x = pair (l[(std::size_t) i], r[(std::size_t) i]);
            const auto modValue = modValues != nullptr ? modValues[i] : settings.modValue;
            const auto y = masterEffect.processLanes (x, effectDeviceSettings (modValue));
            l[(std::size_t) i] = y[0];
            r[(std::size_t) i] = y[1];
        }
    }

    for (int i = 0; i < n; ++i)
    {
        const auto x = equalise (effect_math::finiteOrZero (pair (l[(std::size_t) i], r[(std::size_t) i])), eqState, m);
        l[(std::size_t) i] = x[0];
        r[(std::size_t) i] = x[1];
        compressorEnvelope = followLevel (compressorEnvelope, x);
        envelopes[(std::size_t) i] = compressorEnvelope;
    }
    std::fill (envelopes.begin() + n, envelopes.begin() + padded, 0.0f);

    const auto compressor = compressorTerms (settings.compressor);
    for (int i = 0; i < padded; i += 4)
    {
        const auto gain = compressorGain (load (&envelopes[(std::size_t) i]), compressor);
        store (&l[(std::size_t) i], finalLevel (load (&l[(std::size_t) i]), gain, master));
        store (&r[(std::size_t) i], finalLevel (load (&r[(std::size_t) i]), gain, master));
    }

    std::copy (l.begin(), l.begin() + n, left);
    std::copy (r.begin(), r.begin() + n, right);
}

} // namespace qob
