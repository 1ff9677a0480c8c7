// The seven devices of the device lab: delays, a cross-fed grid, a filter, a lo-fi line,
// an overdrive, a spring-like reverb and a frequency-shifted delay.
#include "engine/DeviceEffect.h"
#include "engine/EffectMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qob
{

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr float piF = 3.14159265f;
    constexpr float log2Of220 = 7.78135971f;

    // Controls arrive from host automation and the modulation source; anything outside the
    // parameter range (or not a number) must not be able to move a tap off its line.
    float control (float x) noexcept { return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f; }

    // A tap `distance` frames behind the write position, held to 1 .. N - 2 so a read never
    // touches the frame being written nor leaves the line. It reads the frame `back` behind
    // the write position and the next one, interpolating linearly by `fraction`. Worked out
    // when the controls change and shared by both channels.
    using TapPoint = DeviceEffect::TapPoint;

    inline TapPoint tapPoint (double distance, std::size_t n) noexcept
    {
        const auto d = std::clamp (distance, 1.0, static_cast<double> (n - 2));
        const auto whole = static_cast<std::size_t> (d);
        const auto part = d - static_cast<double> (whole);
        if (part <= 0.0)
            return { whole, 0.0f };
        return { whole + 1, static_cast<float> (1.0 - part) };
    }

    // The raw bits of the five device controls, so that equal bits (even of a value that is
    // not a number) always find the cached controls.
    inline std::array<std::uint32_t, 5> controlKey (const DeviceSettings& s) noexcept
    {
        const float values[5] = { s.fxType, s.fxA, s.fxB, s.fxC, s.fxMix };
        std::array<std::uint32_t, 5> key;
        std::memcpy (key.data(), values, sizeof values);
        return key;
    }

    inline float tap (const std::vector<float>& line, std::size_t w, TapPoint p) noexcept
    {
        const auto n = line.size();
        const auto i0 = w >= p.back ? w - p.back : w + n - p.back;
        const auto i1 = i0 + 1 == n ? 0 : i0 + 1;
        return line[i0] + (line[i1] - line[i0]) * p.fraction;
    }
}

void DeviceEffect::prepare (double rate)
{
    sampleRate = rate;
    const auto frames = static_cast<std::size_t> (rate * 2.0 + 4.0);
    lineLeft.assign (frames, 0.0f);
    lineRight.assign (frames, 0.0f);
    clear();
}

void DeviceEffect::clear() noexcept
{
    std::fill (lineLeft.begin(), lineLeft.end(), 0.0f);
    std::fill (lineRight.begin(), lineRight.end(), 0.0f);
    lineIndex = 0;
    lfoPhase = 0.0;
    lastType = -1;
    low = band = hold = smooth = level = {};
    counter = 0;
    controls.valid = false;
}

void DeviceEffect::updateControls (const DeviceSettings& s) noexcept
{
    auto& k = controls;
    const auto n = lineLeft.size();
    const auto sr = sampleRate;
    k.key = controlKey (s);
    holdPhaseValid = false;
    k.rate = sr;
    k.length = n;
    k.valid = true;

    k.type = effect_math::roundedSetting (s.fxType);
    const auto a = k.a = control (s.fxA);
    const auto b = k.b = control (s.fxB);
    const auto c = k.c = control (s.fxC);
    k.mix = control (s.fxMix);

    // Under 0.02 of a cycle at every supported rate; the phase floor only guards the odd case.
    k.lfoStep = (18.0 * a + 0.05) / sr;
    k.rateF = static_cast<float> (sr);

    k.taps[0] = k.taps[1] = k.taps[2] = TapPoint {};
    if (n >= 4)
    {
        switch (k.type)
        {
            case magnetDelay:
                k.taps[0] = tapPoint ((0.95 * a + 0.008) * sr, n);
                break;
            case latticeGrid:
                k.taps[0] = tapPoint ((0.31 * a + 0.013) * sr, n);
                k.taps[1] = tapPoint ((0.47 * a + 0.019) * sr, n);
                k.taps[2] = tapPoint ((0.71 * a + 0.031) * sr, n);
                break;
            case coilReverb:
                k.taps[0] = tapPoint ((0.027 * a + 0.023) * sr, n);
                k.taps[1] = tapPoint ((0.041 * a + 0.037) * sr, n);
                break;
            case sidebandDelay:
                k.taps[0] = tapPoint ((0.48 * b + 0.015) * sr, n);
                break;
            default:
                break;
        }
    }

    k.cutoffCap = static_cast<float> (0.12 * sr);
    k.telecomSmoothing = static_cast<float> (1.0 - std::exp (-twoPi * (2400.0 * a + 200.0) / sr));
    k.holdLength = static_cast<std::uint32_t> (static_cast<int> (80.0f * b) + 1);
    k.ringCycles = k.type == sidebandDelay ? 12.0 * a + 1.0 : 12.0 * c + 1.0;
}

std::pair<float, float> DeviceEffect::process (float left, float right, const DeviceSettings& s) noexcept
{
    const auto out = processLanes (effect_math::pair (left, right), s);
    return { out[0], out[1] };
}

bool DeviceEffect::begin (const DeviceSettings& s) noexcept
{
    const auto n = lineLeft.size();
    if (! controls.valid || controlKey (s) != controls.key || controls.rate != sampleRate || controls.length != n)
        updateControls (s);

    const auto type = controls.type;
    if (type <= 0 || n < 4 || lineRight.size() != n)
        return false;

    if (type != lastType)
    {
        holdPhaseValid = false;
        // The lines keep their contents: a new delay type starts with the old one's echoes.
        low = band = hold = smooth = level = {};
        lastType = type;
    }
    return true;
}

effect_math::Quad DeviceEffect::processLanes (effect_math::Quad input, const DeviceSettings& s) noexcept
{
    return begin (s) ? step (input) : input;
}

void DeviceEffect::processRun (float* left, float* right, int frames, const DeviceSettings& s) noexcept
{
    if (frames <= 0 || ! begin (s))
        return;

    if (controls.type == resonantFilter || controls.type == sidebandDelay)
    {
        const auto run = controls.type == resonantFilter ? &DeviceEffect::filterRun : &DeviceEffect::sidebandRun;
        for (int start = 0; start < frames; start += maxRun)
            (this->*run) (left + start, right + start, std::min (maxRun, frames - start));
        return;
    }

    for (int i = 0; i < frames; ++i)
    {
        const auto out = step (effect_math::pair (left[i], right[i]));
        left[i] = out[0];
        right[i] = out[1];
    }
}

// The clock every device keeps whether it uses it or not: the LFO, the sample count and the
// write position.
inline void DeviceEffect::advanceClock (std::size_t& w) noexcept
{
    advanceLfo();
    ++counter;
    const auto n = lineLeft.size();
    w = static_cast<std::size_t> (lineIndex < n ? lineIndex : lineIndex % n);
}

inline void DeviceEffect::advanceLfo() noexcept
{
    lfoPhase += controls.lfoStep;
    if (lfoPhase >= 1.0)
        lfoPhase -= 1.0;
    if (! (lfoPhase >= 0.0 && lfoPhase < 1.0))
        lfoPhase = lfoPhase >= 1.0 ? lfoPhase - std::floor (lfoPhase) : 0.0;
}

// SIDEBAND DELAY over a run: the frequency shift's sine and cosine only follow the LFO, so
// they are worked out first, four frames at a time; the delay line goes frame by frame.
void DeviceEffect::sidebandRun (float* left, float* right, int frames) noexcept
{
    using effect_math::Quad;
    using effect_math::pair;
    const auto& k = controls;
    const auto n = lineLeft.size();
    const int padded = (frames + 3) & ~3;

    alignas (16) std::array<float, maxRun> turns {}, cosines {}, sines {};
    for (int i = 0; i < frames; ++i)
    {
        advanceLfo();
        turns[(std::size_t) i] = shiftTurns();
    }
    const auto load = [] (const float* p) { Quad q; std::memcpy (&q, p, sizeof q); return q; };
    const auto store = [] (float* p, Quad q) { std::memcpy (p, &q, sizeof q); };
    for (int i = 0; i < padded; i += 4)
    {
        const auto t = load (&turns[(std::size_t) i]);
        store (&cosines[(std::size_t) i], effect_math::sinTurns (t + 0.25f));
        store (&sines[(std::size_t) i], effect_math::sinTurns (t));
    }

    auto followed = pair (level[0], level[1]);
    auto allPass = pair (low[0], low[1]);
    for (int i = 0; i < frames; ++i)
    {
        ++counter;
        const auto w = static_cast<std::size_t> (lineIndex < n ? lineIndex : lineIndex % n);

        const auto x = effect_math::finiteOrZero (pair (left[i], right[i]));
        const auto magnitude = effect_math::magnitude (x);
        followed += (magnitude - followed) * effect_math::select (magnitude > followed, effect_math::splat (0.01f),
                                                                   effect_math::splat (0.0005f));

        const auto t = pair (tap (lineLeft, w, k.taps[0]), tap (lineRight, w, k.taps[0]));
        const auto written = effect_math::saturate (x + 0.85f * k.c * t);
        lineLeft[w] = written[0];
        lineRight[w] = written[1];
        const auto y = allPass - 0.6f * t;
        allPass = t + 0.6f * y;
        auto wet = t * cosines[(std::size_t) i] - y * sines[(std::size_t) i];

        wet = effect_math::clamp (effect_math::finiteOrZero (wet), -4.0f, 4.0f);
        const auto out = x + (wet - x) * k.mix;
        left[i] = out[0];
        right[i] = out[1];
        lineIndex = w + 1 == n ? 0 : w + 1;
    }
    level = { followed[0], followed[1] };
    low = { allPass[0], allPass[1] };
}

// The shift's position within its turn at the LFO's phase.
inline float DeviceEffect::shiftTurns() const noexcept
{
    const auto cycles = lfoPhase * controls.ringCycles; // 0 .. 13
    return static_cast<float> (cycles - static_cast<double> (static_cast<int> (cycles)));
}

// RESONANT FILTER over a run: its cutoff follows each channel's level, which takes an
// exponential and a sine per frame. The levels come first, frame by frame; the cutoffs then
// run four frames at a time; only the filter itself has to go frame by frame.
void DeviceEffect::filterRun (float* left, float* right, int frames) noexcept
{
    using effect_math::Quad;
    using effect_math::pair;
    const auto& k = controls;
    const auto n = lineLeft.size();
    const int padded = (frames + 3) & ~3;

    alignas (16) std::array<float, maxRun> xLeft {}, xRight {}, levelLeft {}, levelRight {}, gLeft {}, gRight {};
    auto followed = pair (level[0], level[1]);
    for (int i = 0; i < frames; ++i)
    {
        const auto x = effect_math::finiteOrZero (pair (left[i], right[i]));
        const auto magnitude = effect_math::magnitude (x);
        followed += (magnitude - followed) * effect_math::select (magnitude > followed, effect_math::splat (0.01f),
                                                                   effect_math::splat (0.0005f));
        const auto f = (std::size_t) i;
        xLeft[f] = x[0];
        xRight[f] = x[1];
        levelLeft[f] = followed[0];
        levelRight[f] = followed[1];
    }
    level = { followed[0], followed[1] };

    const auto load = [] (const float* p) { Quad q; std::memcpy (&q, p, sizeof q); return q; };
    const auto store = [] (float* p, Quad q) { std::memcpy (p, &q, sizeof q); };
    for (int i = 0; i < padded; i += 4)
    {
        const auto f = (std::size_t) i;
        store (&gLeft[f], filterCoefficient (load (&levelLeft[f])));
        store (&gRight[f], filterCoefficient (load (&levelRight[f])));
    }

    auto lowPass = pair (low[0], low[1]), bandPass = pair (band[0], band[1]);
    for (int i = 0; i < frames; ++i)
    {
        std::size_t w;
        advanceClock (w);
        const auto f = (std::size_t) i;
        const auto x = pair (xLeft[f], xRight[f]);
        const auto g = pair (gLeft[f], gRight[f]);
        lowPass += g * bandPass;
        const auto highPass = x - lowPass - (2.0f - 1.85f * k.b) * bandPass;
        bandPass = effect_math::saturate (bandPass + g * highPass);
        const auto wet = effect_math::clamp (effect_math::finiteOrZero (k.c * highPass + (1.0f - k.c) * lowPass), -4.0f, 4.0f);
        const auto out = x + (wet - x) * k.mix;
        left[i] = out[0];
        right[i] = out[1];
        lineIndex = w + 1 == n ? 0 : w + 1;
    }
    low = { lowPass[0], lowPass[1] };
    band = { bandPass[0], bandPass[1] };
}

// The filter's g = 2 sin(pi f / rate) for the cutoff f its level opens it to: 60 Hz to
// 13.2 kHz, but never above 0.12 of the rate, where the filter stays stable.
inline effect_math::Quad DeviceEffect::filterCoefficient (effect_math::Quad followed) const noexcept
{
    const auto& k = controls;
    const auto opening = k.a + 0.8f * k.c * followed;
    const auto swept = 60.0f * effect_math::exp2 (log2Of220 * effect_math::minimum (opening, effect_math::splat (1.0f)));
    auto cutoff = effect_math::select (opening < 0.0f, effect_math::splat (60.0f), swept);
    cutoff = effect_math::minimum (cutoff, effect_math::splat (k.cutoffCap));
    return 2.0f * effect_math::sinSmall (piF * cutoff / k.rateF);
}

inline effect_math::Quad DeviceEffect::step (effect_math::Quad input) noexcept
{
    const auto& k = controls;
    const auto type = k.type;
    const auto n = lineLeft.size();
    const auto a = k.a;
    const auto b = k.b;
    const auto c = k.c;
    const auto mix = k.mix;

    std::size_t w;
    advanceClock (w);

    // Per-sample values shared by both channels.
    float ring = 0.0f, telecomCoefficient = 0.0f, cosTheta = 1.0f, sinTheta = 0.0f;
    bool sampleHold = false;

    if (type == telecom)
    {
        telecomCoefficient = k.telecomSmoothing;
        // 32-bit arithmetic is plenty: the hold pattern slips once every 2^32 samples, at most.
        // The remainder is carried from sample to sample; it is only divided out afresh when
        // the hold length may have changed.
        const auto h = k.holdLength;
        const auto turn = static_cast<std::uint32_t> (counter);
        if (holdPhaseValid)
            holdPhase = (turn == 0 || holdPhase + 1 >= h) ? 0 : holdPhase + 1;
        else
            holdPhase = turn % h;
        holdPhaseValid = true;
        sampleHold = holdPhase == 1u % h;
        ring = 0.6f + 0.4f * effect_math::sinTurns (static_cast<float> (lfoPhase * k.ringCycles));
    }
    else if (type == sidebandDelay)
    {
        const auto turns = shiftTurns();
        cosTheta = effect_math::sinTurns (turns + 0.25f);
        sinTheta = effect_math::sinTurns (turns);
    }

    // Both channels run side by side in lanes 0 and 1: the same steps on the same controls,
    // with their own memories. Tap distances depend only on the controls, so they are shared.
    using effect_math::Quad;
    using effect_math::pair;
    const auto* const taps = k.taps;
    const auto stereoTap = [&] (const std::vector<float>& forLeft, const std::vector<float>& forRight, TapPoint p)
    { return pair (tap (forLeft, w, p), tap (forRight, w, p)); };
    const auto load = [] (const std::array<float, 2>& state) { return pair (state[0], state[1]); };
    const auto store = [] (std::array<float, 2>& state, Quad lanes) { state = { lanes[0], lanes[1] }; };
    const auto write = [&] (Quad lanes)
    {
        lineLeft[w] = lanes[0];
        lineRight[w] = lanes[1];
    };

    const Quad x = effect_math::finiteOrZero (input);
    const Quad magnitude = effect_math::magnitude (x);
    auto followed = load (level);
    followed += (magnitude - followed) * effect_math::select (magnitude > followed, effect_math::splat (0.01f),
                                                               effect_math::splat (0.0005f));
    store (level, followed);

    Quad wet = x;

    switch (type)
    {
        case magnetDelay:
        {
            const auto t = stereoTap (lineLeft, lineRight, taps[0]);
            auto smoothed = load (smooth);
            smoothed += (t - smoothed) * (0.9f * c + 0.03f);
            store (smooth, smoothed);
            write (effect_math::saturate (x + 0.91f * b * smoothed));
            wet = smoothed;
            break;
        }

        case latticeGrid:
        {
            // The middle tap crosses over: each channel hears the other's line there.
            wet = 0.333f * (stereoTap (lineLeft, lineRight, taps[0])
                            + stereoTap (lineRight, lineLeft, taps[1])
                            + stereoTap (lineLeft, lineRight, taps[2]));
            write (effect_math::saturate (x + 0.9f * b * wet));
            break;
        }

        case resonantFilter:
        {
            const auto g = filterCoefficient (followed);
            auto lowPass = load (low), bandPass = load (band);
            lowPass += g * bandPass;
            const auto highPass = x - lowPass - (2.0f - 1.85f * b) * bandPass;
            bandPass = effect_math::saturate (bandPass + g * highPass);
            store (low, lowPass);
            store (band, bandPass);
            wet = c * highPass + (1.0f - c) * lowPass;
            break;
        }

        case telecom:
        {
            auto lowPass = load (low), bandPass = load (band);
            lowPass += (x - lowPass) * telecomCoefficient;
            bandPass += ((x - lowPass) - bandPass) * 0.25f;
            store (low, lowPass);
            store (band, bandPass);
            if (sampleHold)
            {
                const auto levels = 60.0f * c + 4.0f;
                for (std::size_t ch = 0; ch < 2; ++ch)
                    hold[ch] = std::trunc (levels * band[ch]) / levels;
            }
            wet = load (hold) * ring;
            break;
        }

        case impact:
        {
            auto lowPass = load (low);
            lowPass += (x - lowPass) * (0.65f * a + 0.01f);
            store (low, lowPass);
            const auto y = effect_math::saturate ((18.0f * b + 1.0f) * lowPass);
            wet = (b + 1.0f) * y / (8.0f * c * followed + 1.0f);
            break;
        }

        case coilReverb:
        {
            const auto average = (stereoTap (lineLeft, lineRight, taps[0]) + stereoTap (lineRight, lineLeft, taps[1])) / 2.0f;
            auto smoothed = load (smooth);
            smoothed += (average - smoothed) * (0.6f * c + 0.03f);
            store (smooth, smoothed);
            write (effect_math::saturate ((0.48f * b + 0.45f) * smoothed + 0.6f * x));
            wet = average;
            break;
        }

        case sidebandDelay:
        {
            const auto t = stereoTap (lineLeft, lineRight, taps[0]);
            write (effect_math::saturate (x + 0.85f * c * t));
            const auto allPass = load (low);
            const auto y = allPass - 0.6f * t;
            store (low, t + 0.6f * y);
            wet = t * cosTheta - y * sinTheta;
            break;
        }

        default:
            break;
    }

    wet = effect_math::clamp (effect_math::finiteOrZero (wet), -4.0f, 4.0f);
    const auto out = x + (wet - x) * mix;

    lineIndex = w + 1 == n ? 0 : w + 1;

    return out;
}

} // namespace qob
