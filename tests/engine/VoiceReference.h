// Plain reference versions of the voice engines and the drum device, written straight from
// their formulas with the library's sin, exp, pow and tanh, and the helpers the voice and drum
// tests share. The engine's fast versions are checked against these.
#pragma once

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace voice_reference
{

constexpr double pi = 3.14159265358979323846;

// A prepared engine whose stages after the voices and drums are neutral, so that tick output
// equals the live signal where a test needs it.
inline std::unique_ptr<qob::Engine> makeEngine (double rate, double tapeSeconds = 2.0)
{
    auto engine = std::make_unique<qob::Engine>();
    engine->prepare (rate, tapeSeconds);
    engine->drive = 0.0f;
    engine->delay = 0.0f;
    engine->feedback = 0.0f;
    engine->reverb = 0.0f;
    engine->master = 1.0f;
    engine->settings.modDepth = 0.0f;
    engine->settings.fxType = 0.0f;
    return engine;
}

// The modulated inputs as the modulation stage would publish them with no modulation.
inline void publishControls (qob::Engine& e)
{
    e.modulatedTone = e.tone;
    e.modulatedShape = e.shape;
    e.pitchFactor = 1.0;
}

// Fractional part in [0, 1), also for negative input: frac(-0.25) is 0.75 because floor(-0.25) is
// -1.
inline double frac (double x) { return x - std::floor (x); }

// Polynomial band-limited step correction for a unit jump at phase 0/1; `p` is the phase in [0, 1)
// and `dt` the phase step per sample. It returns 0 unless 0 < dt < 0.5, so a zero or very high
// frequency gets no correction.
inline double polyBlep (double p, double dt)
{
    if (! (dt > 0.0 && dt < 0.5))
        return 0.0;
    // Just after the wrap, t runs over [0, 1) and 2t - t² - 1 rises from -1 to 0.
    if (p < dt)
    {
        const double t = p / dt;
        return 2.0 * t - t * t - 1.0;
    }
    // Just before the wrap, t runs over (-1, 0] and t² + 2t + 1, which is (t + 1)², rises from 0
    // to 1.
    if (p > 1.0 - dt)
    {
        const double t = (p - 1.0) / dt;
        return t * t + 2.0 * t + 1.0;
    }
    return 0.0;
}

// A naive saw from -1 to +1 with the correction subtracted, so both sides of the wrap meet near 0
// instead of jumping from +1 to -1.
inline double saw (double p, double dt) { return (2.0 * p - 1.0) - polyBlep (p, dt); }

// 32-bit xorshift with shifts 13, 17 and 5; a zero state maps to zero forever, so the state must
// start nonzero.
inline std::uint32_t xorshift (std::uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

struct Controls
{
    // Defaults for direct calls; predictVoice fills every field from the engine, clamped to [0,
    // 1].
    double tone = 0.5, shape = 0.35, macro3 = 0.35, macro4 = 0.5;
};

// Engines 0 to 2 and 5 to 12 for one sample at `phase` (already advanced). Device engines
// advance `state`. Pluck and Sampler are stateful over engine buffers and handled apart.
inline double engineSample (int sound, double phase, double f, double sr, const Controls& c, qob::DeviceVoice& state)
{
    // Angle in radians of the phase passed in, which the caller has already stepped for this
    // sample.
    const double w = 2.0 * pi * phase;
    const double tone = c.tone, shape = c.shape, m3 = c.macro3, m4 = c.macro4;
    switch (sound)
    {
        case 0:
        {
            const double dt = f / sr;
            // Pulse width runs from 0.15 to 0.85 as shape goes from 0 to 1.
            const double pw = shape * 0.7 + 0.15;
            const double sawValue = (2.0 * phase - 1.0) - polyBlep (phase, dt);
            // The square is +1 below pw; the first correction smooths its rise at the wrap, and
            // the second, taken at the phase shifted by -pw, smooths its fall at pw.
            const double square = (phase < pw ? 1.0 : -1.0) + polyBlep (phase, dt) - polyBlep (frac (phase + 1.0 - pw), dt);
            return 0.35 * square + 0.65 * sawValue;
        }
        case 1:
        {
            // Integer ratio of the first operator, from 1 (m3 = 0) to 8 (m3 = 1).
            const double r = static_cast<int> (m3 * 7.0) + 1;
            const double carrier = tone >= 0.5 ? 3.0 : 2.0;
            // A chain of four sines: `a` at r times the fundamental phase-modulates `b` at 2×, `b`
            // modulates `d` at 2× or 3× (chosen by tone), and `d` modulates the output at the
            // fundamental with index 8 × shape.
            const double a = std::sin (r * w);
            const double b = std::sin (3.0 * m4 * a + 2.0 * w);
            const double d = std::sin (3.0 * m3 * b + carrier * w);
            return std::sin (8.0 * shape * d + w);
        }
        case 2:
            return 0.55 * (std::sin (w) + 0.7 * shape * std::sin (2.0 * w) + 0.5 * tone * std::sin (4.0 * w));
        case 5:
        {
            const double dt = std::min (f / sr, 0.45);
            double sum = 0.0;
            for (int k = 0; k < 7; ++k)
            {
                // Seven saws spread symmetrically in cents around k = 3, which is exactly on
                // pitch; for shape 0.5 each step is 15 cents, so the outer saws sit at ±45 cents.
                // dt is capped at 0.45 to keep polyBlep in its valid range.
                const double ratio = std::pow (2.0, ((shape * 28.0 + 1.0) * (k - 3)) / 1200.0);
                const double dtk = dt * ratio;
                state.phases[(std::size_t) k] = frac (state.phases[(std::size_t) k] + dtk);
                // Odd-indexed saws fade out as m3 rises, while even-indexed ones, including the
                // centre one, grow from 0.2 to 1.2.
                const double weight = (k % 2 == 1) ? 1.0 - m3 : m3 + 0.2;
                sum += weight * saw (state.phases[(std::size_t) k], dtk);
            }
            return 0.25 * sum;
        }
        case 6:
        {
            const double dt = std::min (f / sr, 0.45);
            // Second oscillator at an integer multiple, 1 to 8, of the note, kept in the voice's
            // device state.
            state.phases[0] = frac (state.phases[0] + (static_cast<int> (m3 * 7.0) + 1) * dt);
            const double a = std::sin (w);
            const double b = std::sin (2.0 * pi * state.phases[0]);
            // Crossfades from a plain sine (shape 0) to a ring-modulated product (shape 1), then
            // folds it through a sine with gain 1 to 13.
            const double x = std::sin ((a * b * shape + (1.0 - shape) * a) * (m4 * 12.0 + 1.0));
            // Quantises to q levels, where q runs from 5 (tone 0) to 1028 (tone 1); trunc rounds
            // toward zero.
            const double q = std::pow (2.0, tone * 10.0) + 4.0;
            return std::trunc (q * x) / q;
        }
        case 7:
        {
            const double dt = std::min (f / sr, 0.45);
            const double pw = shape * 0.84 + 0.08;
            // Second saw pair at 0.5, 1, 1.5, 2 or 2.5 times the note, since int(m3 × 4) is 0 to
            // 4.
            state.phases[0] = frac (state.phases[0] + (static_cast<int> (m3 * 4.0) * 0.5 + 0.5) * dt);
            const double s1 = saw (phase, dt), s2 = saw (frac (phase + pw), dt);
            const double psi = state.phases[0] + 0.1 * m4 * std::sin (w);
            const double s3 = saw (frac (psi), dt), s4 = saw (frac (psi + pw), dt);
            // Each difference of two saws offset by pw (0.08 to 0.92) makes a pulse; the second
            // pulse is phase-modulated by a sine of the main phase with depth 0.1 × m4.
            return 0.5 * (s1 - s2) + (m3 * 0.5 + 0.2) * 0.5 * (s3 - s4);
        }
        case 8:
        {
            const double k = shape * 0.94 + 0.03;
            // Phase distortion: [0, k) is stretched onto the first half-cycle and [k, 1) onto the
            // second, with k between 0.03 and 0.97.
            const double u = phase < k ? phase / k * 0.5 : (phase - k) / (1.0 - k) * 0.5 + 0.5;
            const double a = std::sin (2.0 * pi * u * (static_cast<int> (m4 * 5.0) + 1));
            return std::sin (m3 * a + 2.0 * pi * u);
        }
        case 9:
        {
            double sum = 0.0;
            for (int h = 1; h <= 16; ++h)
            {
                // Harmonics stop at 0.44 × sr; for example, with f = 2000 Hz at 48 kHz the limit
                // is 21120 Hz, so h runs from 1 to 10.
                if (f * h > 0.44 * sr)
                    break;
                // Amplitude falls as h^(-1 - 2·m4), even harmonics are scaled by 1 - shape, and
                // the phase offset grows with h².
                const double amplitude = std::pow (h, -1.0 - 2.0 * m4) * (h % 2 == 1 ? 1.0 : 1.0 - shape) * std::cos (0.3 * shape * h);
                sum += amplitude * std::sin (h * w + 0.13 * m3 * h * h);
            }
            return 0.65 * sum;
        }
        case 10:
        {
            const double dt = std::min (f / sr, 0.45);
            // Second phase runs between one octave below (m3 = 0) and one octave above (m3 = 1)
            // the note.
            state.phases[0] = frac (state.phases[0] + std::pow (2.0, ((m3 - 0.5) * 24.0) / 12.0) * dt);
            // One-pole smoothing of shape in float with coefficient 0.0002 to 0.0102; the smoothed
            // value dims the output by up to 30 %.
            state.memory += static_cast<float> (m4 * 0.01 + 0.0002) * (static_cast<float> (shape) - state.memory);
            const double b = std::sin (6.0 * shape * std::sin (2.0 * pi * state.phases[0]) + w);
            const double s = saw (state.phases[0], dt);
            return (1.0 - 0.3 * state.memory) * (m3 * s + (1.0 - m3) * b);
        }
        case 11:
        {
            // The previous output, stored in the device state, feeds back into this sample's
            // phase, so the result depends on the order of calls.
            const double m = state.memory;
            const double y = std::sin ((shape * 5.0 + 0.2) * m + w + 3.0 * m3 * std::sin (2.0 * w));
            state.memory = static_cast<float> (y);
            return std::tanh (y * (m4 * 8.0 + 1.0)) * (0.6 + 0.4 * std::sin (m3 + w));
        }
        case 12:
        {
            const double dt = std::min (f / sr, 0.45);
            // Clock at 1 to 49 times the note; with dt up to 0.45 it can pass several whole cycles
            // in one sample, and the loop draws a new random value for each wrap.
            state.phases[0] += (m3 * 48.0 + 1.0) * dt;
            while (state.phases[0] >= 1.0)
            {
                state.phases[0] -= 1.0;
                state.random = xorshift (state.random);
                // Maps the 32-bit random value to [-1, 1).
                state.memory = static_cast<float> (state.random / 2147483648.0 - 1.0);
            }
            const double r = state.memory;
            const double s = std::sin (6.0 * shape * r + w);
            return m4 * r * 0.5 + (1.0 - 0.5 * m4) * s;
        }
        default:
            // Sounds 3 and 4 and any out-of-range sound land here and give silence.
            return 0.0;
    }
}

// What one slot will hold after the next voice-stage sample, computed from the engine's
// state before it (the engine is not changed).
struct VoicePrediction
{
    // False when the slot will be freed or the sampler gives nothing this sample; the later fields
    // then keep their defaults.
    bool active = false;
    float envelope = 0.0f;
    double phase = 0.0;
    float filterLeft = 0.0f, filterRight = 0.0f;
    float contributionLeft = 0.0f, contributionRight = 0.0f;
    // Copy of the voice's device state, stepped by engineSample for the stateful sounds.
    qob::DeviceVoice device;
};

inline VoicePrediction predictVoice (const qob::Engine& e, const qob::Voice& voice)
{
    VoicePrediction out;
    const double sr = e.sampleRate;
    const auto& s = e.settings;
    const bool oneShot = s.playMode > 1.5f;

    float env = voice.envelope;
    bool attackDone = voice.attackDone;
    if (voice.releasing)
        env *= static_cast<float> (std::exp (-6.9 / (sr * std::max (static_cast<double> (e.release), 0.02))));
    else if (! attackDone)
    {
        // Linear attack of 1 / (sr × attack) per sample, with attack at least 0.001 s; at 48 kHz
        // that is 1/48 per sample, so it reaches 1 on the 48th sample.
        env += static_cast<float> (1.0 / (sr * std::max (static_cast<double> (e.attack), 0.001)));
        if (env >= 1.0f)
        {
            env = 1.0f;
            attackDone = true;
        }
    }
    else
    {
        const float target = oneShot ? 0.0f : s.sustainLevel;
        // Exponential approach toward sustain, or toward 0 in one-shot mode, with the decay time
        // at least 0.005 s.
        env += static_cast<float> (1.0 - std::exp (-6.9 / (sr * std::max (static_cast<double> (s.decay), 0.005)))) * (target - env);
    }
    out.envelope = env;
    out.device = voice.device;
    // Only a released voice, or a one-shot voice past its attack, is freed below 0.0001; a held
    // voice at sustain 0 and a slow attack starting near 0 keep the slot.
    if (env < 0.0001f && (voice.releasing || (oneShot && attackDone)))
        return out;

    // Stepped before the sound is computed, matching engineSample's "already advanced" phase.
    out.phase = frac (voice.phase + voice.frequency * e.pitchFactor / sr);
    const Controls c { std::clamp (e.modulatedTone, 0.0f, 1.0f), std::clamp (e.modulatedShape, 0.0f, 1.0f),
                       std::clamp (s.macro3, 0.0f, 1.0f), std::clamp (s.macro4, 0.0f, 1.0f) };

    double left = 0.0, right = 0.0;
    if (e.sound == 3)
    {
        // Reads the current pluck buffer entry only; the buffer's own update is not modelled here.
        left = right = voice.pluckBuffer[(std::size_t) voice.pluckIndex];
    }
    else if (e.sound == 4)
    {
        const auto n = static_cast<int> (std::min (e.sample.left.size(), e.sample.right.size()));
        // With fewer than two frames nothing can be interpolated, so the voice is freed at once.
        if (n < 2)
            return out;
        const int start = std::clamp (static_cast<int> (static_cast<double> (s.sampleStart) * n), 0, n - 2);
        const int raw = static_cast<int> (static_cast<double> (s.sampleEnd) * n);
        // The region always spans at least two frames: with n = 64, start 0.5 and end 0.25, start
        // is 32, raw is 16, and end becomes 34.
        const int end = start + 2 <= raw ? std::min (raw, n) : start + 2;
        double p = voice.samplePosition;
        // Valid read positions are [start, end - 1). Outside that range a non-looping voice stops;
        // a looping one wraps modulo end - start - 1. For example, in region 48 to 64 the length
        // is 15, so position 63 becomes 48 and position 47 becomes 62.
        if (p < start || p >= end - 1)
        {
            if (s.sampleLoop <= 0.5f)
                return out;
            double r = std::fmod (p - start, static_cast<double> (end - start - 1));
            if (r < 0.0)
                r += end - start - 1;
            p = start + r;
        }
        // The clamp keeps i + 1 at most end - 1, so interpolation never reads past the region.
        const int i = std::clamp (static_cast<int> (p), start, end - 2);
        const double x = p - i;
        left = (1.0 - x) * e.sample.left[(std::size_t) i] + x * e.sample.left[(std::size_t) i + 1];
        right = (1.0 - x) * e.sample.right[(std::size_t) i] + x * e.sample.right[(std::size_t) i + 1];
    }
    else
    {
        left = right = engineSample (e.sound, out.phase, voice.frequency, sr, c, out.device);
    }

    // One-pole low-pass with its cutoff at tone × 15000 + 250 Hz; at tone 1 and 48 kHz, a is about
    // 0.864.
    const double a = std::clamp (1.0 - std::exp (-2.0 * pi * (c.tone * 15000.0 + 250.0) / sr), 0.01, 1.0);
    out.active = true;
    out.filterLeft = voice.filterLeft + (static_cast<float> (left) - voice.filterLeft) * static_cast<float> (a);
    out.filterRight = voice.filterRight + (static_cast<float> (right) - voice.filterRight) * static_cast<float> (a);
    const float g = env * voice.velocity * e.instGain * 0.23f;
    out.contributionLeft = g * out.filterLeft;
    out.contributionRight = g * out.filterRight;
    return out;
}

// The drum device's next output sample from the engine's state before it, straight from the
// formulas, stepping a copy of the engine's noise generator.
struct DrumPrediction
{
    double left = 0.0, right = 0.0;
    std::uint32_t noiseState = 0;
};

inline DrumPrediction predictDrums (const qob::Engine& e)
{
    DrumPrediction out;
    // A copy, so the engine is untouched; it is stepped in pad order and returned for use in the
    // next prediction.
    auto noise = e.noiseState;
    const auto& s = e.settings;
    const double sr = e.sampleRate;
    // tau is the time since the strike, divided by the decay (at least 0.1), so a larger decay
    // stretches every pad's curves.
    const double decay = std::max (s.drumDecay, 0.1f);
    for (int p = 0; p < 8; ++p)
    {
        const auto& pad = e.pads[(std::size_t) p];
        if (! pad.active)
            continue;
        const double tau = static_cast<double> (pad.time) / sr / decay;
        // Pads 4 to 7 reuse the four models of pads 0 to 3, pitched 1.35 times higher; drumPitch
        // is in semitones.
        const int m = p < 4 ? p : p - 4;
        const double pitch = (p < 4 ? 1.0 : 1.35) * std::pow (2.0, s.drumPitch / 12.0);
        auto draw = [&] {
            noise = xorshift (noise);
            return noise / 2147483648.0 - 1.0;
        };
        double v = 0.0;
        if (m == 0)
        {
            // Pitch sweeps down from 145 Hz to 45 Hz (times pitch); this model draws no noise.
            const double phase = pad.phase + pitch * (100.0 * std::exp (-35.0 * tau) + 45.0) / sr;
            v = std::exp (-13.0 * tau) * std::sin (2.0 * pi * phase);
        }
        else if (m == 1)
            v = std::exp (-20.0 * tau) * (0.25 * std::sin (2.0 * pi * 180.0 * pitch * tau) + 0.75 * draw());
        else if (m == 2)
            v = 0.45 * (draw() - pad.lastNoise) * std::exp ((p == 2 ? -65.0 : -12.0) * tau);
        else
        {
            const double n = draw();
            // Noise gated on an 0.018 cycle of tau, at full level for the first half and at 0.35
            // for the second.
            v = std::exp (-17.0 * tau) * n * (std::fmod (tau, 0.018) < 0.009 ? 1.0 : 0.35);
        }

        const double level = pad.velocity * e.drumGain * 0.5;
        if (s.drumMode <= 0.5f)
        {
            // Synth mode: tanh of a 400 Hz ring-modulation term scaled by drumShape, plus the
            // signal with a gain of 0.5 to 2 from drumColour.
            v = std::tanh (v * std::sin (2.0 * pi * 400.0 * pitch * tau) * s.drumShape + (s.drumColour * 1.5 + 0.5) * v);
            out.left += v * level;
            out.right += v * level;
            continue;
        }

        const auto& source = s.drumMode <= 1.5f ? e.sample : e.kit;
        const auto n = static_cast<std::int64_t> (std::min (source.left.size(), source.right.size()));
        // Pad p plays the p-th eighth of the buffer; for 48000 frames that is 6000 frames per pad.
        const auto start = n * p / 8, end = n * (p + 1) / 8;
        const auto i = start + static_cast<std::int64_t> (pad.slicePosition);
        if (end - start <= 1 || i >= end - 1)
            continue;
        const double x = pad.slicePosition - std::floor (pad.slicePosition);
        const double l = (1.0 - x) * source.left[(std::size_t) i] + x * source.left[(std::size_t) i + 1];
        const double r = (1.0 - x) * source.right[(std::size_t) i] + x * source.right[(std::size_t) i + 1];
        if (s.drumMode <= 1.5f)
        {
            // Mode 1 sums the sample to mono, while mode 2 below keeps the kit's stereo.
            out.left += 0.5 * (l + r) * level;
            out.right += 0.5 * (l + r) * level;
        }
        else
        {
            out.left += l * level;
            out.right += r * level;
        }
    }
    out.noiseState = noise;
    return out;
}

// Frequency of the strongest spectral peak of `signal` (Hann window, parabolic interpolation
// between bins), by a plain radix-2 FFT; the length must be a power of two.
inline double strongestPeak (const std::vector<float>& signal, double sampleRate)
{
    const auto n = signal.size();
    std::vector<std::complex<double>> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = signal[i] * (0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (i) / static_cast<double> (n)));

    // Bit-reversal permutation, so the butterflies below can work in place.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const auto step = std::polar (1.0, -2.0 * pi / static_cast<double> (length));
        for (std::size_t i = 0; i < n; i += length)
        {
            std::complex<double> w (1.0);
            for (std::size_t k = 0; k < length / 2; ++k)
            {
                const auto u = x[i + k], v = x[i + k + length / 2] * w;
                x[i + k] = u + v;
                x[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }

    std::size_t best = 1;
    // Searches bins 1 to n/2 - 1, so best ± 1 always stays inside the buffer.
    for (std::size_t k = 1; k < n / 2; ++k)
        if (std::abs (x[k]) > std::abs (x[best]))
            best = k;
    // The small constant keeps log() finite on an empty bin.
    const double a = std::log (std::abs (x[best - 1]) + 1e-30), b = std::log (std::abs (x[best]) + 1e-30),
                 c = std::log (std::abs (x[best + 1]) + 1e-30);
    // Parabola through the three log magnitudes; for a true peak the offset lies in [-0.5, 0.5].
    // Bins are sr / n apart, about 11.7 Hz for 4096 points at 48 kHz.
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double> (best) + offset) * sampleRate / static_cast<double> (n);
}

} // namespace voice_reference
