// Synthesis of the factory sounds. The melodic ones are tuned to C4, the sampler's root key, so
// they play in tune from the keyboard; the sub sits two octaves lower, still on C.
#include "FactorySynth.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace factory_sounds
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
// Every frame-to-seconds conversion and every filter coefficient below uses this one rate.
constexpr double rate = sampleRate;

double noteHz (int midiNote)
{
    // Equal temperament from A4 = 440 Hz at note 69: note 60 gives 440 × 2^(-9/12) ≈ 261.63 Hz.
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

const double c4 = noteHz (60);

using Buffer = std::vector<double>;

// xorshift32: the same noise on every machine, unlike the platform's generators.
struct Noise
{
    explicit Noise (std::uint32_t seed) : state (seed) {}

    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the 32-bit state to about [-1, 1): 0 gives -1, 2^31 gives 0, and the largest state
        // gives just under 1. A zero state would stay zero forever.
        return state / 2147483648.0 - 1.0;
    }

    std::uint32_t state;
};

// The usual cookbook biquads, transposed direct form II.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    static Biquad make (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        Biquad f;
        // Dividing every coefficient by a0 lets operator() skip it; the delay state z1 and z2
        // starts at zero.
        f.b0 = b0 / a0; f.b1 = b1 / a0; f.b2 = b2 / a0;
        f.a1 = a1 / a0; f.a2 = a2 / a0;
        return f;
    }

    static Biquad lowpass (double hz, double q)
    {
        const auto w = twoPi * hz / rate, alpha = std::sin (w) / (2 * q), c = std::cos (w);
        return make ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }

    static Biquad highpass (double hz, double q)
    {
        const auto w = twoPi * hz / rate, alpha = std::sin (w) / (2 * q), c = std::cos (w);
        return make ((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }

    // Unity gain at the centre.
    static Biquad bandpass (double hz, double q)
    {
        const auto w = twoPi * hz / rate, alpha = std::sin (w) / (2 * q), c = std::cos (w);
        return make (alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
    }

    static Biquad peak (double hz, double q, double gainDb)
    {
        // a is the square root of the linear gain (dB over 40, the cookbook's form): +5 dB gives a
        // ≈ 1.33, so the peak rises by a² ≈ 1.78.
        const auto a = std::pow (10.0, gainDb / 40.0);
        const auto w = twoPi * hz / rate, alpha = std::sin (w) / (2 * q), c = std::cos (w);
        return make (1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
    }

    double operator() (double x)
    {
        // z1 and z2 carry the delayed terms between calls, so a filter object keeps its state from
        // one sample to the next.
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

Buffer silence (int frames)                  { return Buffer ((size_t) frames, 0.0); }
double seconds (int frame)                   { return frame / rate; }
// rise reaches 63% of full after one tau, while decay falls to 37% after one tau.
double rise (double t, double tau)           { return 1.0 - std::exp (-t / tau); }
double decay (double t, double tau)          { return std::exp (-t / tau); }

Buffer noise (int frames, std::uint32_t seed)
{
    Noise n (seed);
    auto out = silence (frames);
    for (auto& x : out)
        x = n.next();
    return out;
}

Buffer filtered (Buffer in, std::initializer_list<Biquad> chain)
{
    // Each filter is a fresh copy from the list with zero state, and each one runs over the whole
    // buffer before the next, in list order.
    for (auto f : chain)
        for (auto& x : in)
            x = f (x);
    return in;
}

double peakOf (const Buffer& b)
{
    double p = 0;
    for (auto x : b)
        p = std::max (p, std::abs (x));
    return p;
}

// Mixing parts at known relative levels needs each part measured first.
Buffer toPeak (Buffer b, double peak)
{
    const auto p = peakOf (b);
    // A silent buffer stays silent instead of dividing by zero.
    if (p > 0)
        for (auto& x : b)
            x *= peak / p;
    return b;
}

void add (Buffer& into, const Buffer& part, double gain = 1.0)
{
    // Stops at the shorter buffer, so a longer part is cut off and a shorter one adds nothing past
    // its end.
    for (size_t i = 0; i < into.size() && i < part.size(); ++i)
        into[i] += gain * part[i];
}

Buffer shaped (Buffer b, const std::function<double (double)>& envelope)
{
    for (size_t i = 0; i < b.size(); ++i)
        b[i] *= envelope (seconds ((int) i));
    return b;
}

Buffer saturated (Buffer b, double drive)
{
    // Dividing by tanh(drive) keeps ±1 at ±1 while lifting the levels below it: with drive 1.8, an
    // input of 0.5 becomes about 0.76.
    for (auto& x : b)
        x = std::tanh (drive * x) / std::tanh (drive);
    return b;
}

// A sine whose frequency follows hz(t), integrated so glides stay continuous.
Buffer glide (int frames, const std::function<double (double)>& hz, double startPhase = 0.0)
{
    auto out = silence (frames);
    double phase = startPhase;
    for (int i = 0; i < frames; ++i)
    {
        out[(size_t) i] = std::sin (phase);
        // Adding the current frequency to the phase each frame, unlike sin(2πft), keeps the
        // waveform free of jumps when the frequency changes.
        phase += twoPi * hz (seconds (i)) / rate;
    }
    return out;
}

// Decaying sine partials: { ratio to f, amplitude, decay time }.
struct Mode { double ratio, amplitude, tau; };

Buffer modes (int frames, double hz, std::initializer_list<Mode> list, double detuneHz = 0.0)
{
    auto out = silence (frames);
    for (const auto& m : list)
        for (int i = 0; i < frames; ++i)
        {
            const auto t = seconds (i);
            // detuneHz is added to every partial's frequency, not scaled by its ratio.
            out[(size_t) i] += m.amplitude * decay (t, m.tau) * std::sin (twoPi * (hz * m.ratio + detuneHz) * t);
        }
    return out;
}

// Naive squares alias badly in the top octave where hats live; polyBLEP rounds the edges.
double polyBlep (double t, double dt)
{
    if (t < dt)
    {
        // Within the first dt of the cycle this returns a parabola from -1 at t = 0 to 0 at t =
        // dt.
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt)
    {
        // Within the last dt of the cycle this returns a parabola from 0 to 1 as t reaches the
        // cycle's end.
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

Buffer metal (int frames, std::initializer_list<double> freqs)
{
    auto out = silence (frames);
    for (auto hz : freqs)
    {
        const auto dt = hz / rate;
        double phase = 0;
        for (auto& x : out)
        {
            auto square = phase < 0.5 ? 1.0 : -1.0;
            // The rising edge is at phase 0 and the falling edge at 0.5, so one correction is
            // added and a second, shifted half a cycle, is subtracted.
            square += polyBlep (phase, dt) - polyBlep (std::fmod (phase + 0.5, 1.0), dt);
            // Dividing by the number of frequencies keeps the sum of the squares near ±1.
            x += square / (double) freqs.size();
            phase = std::fmod (phase + dt, 1.0);
        }
    }
    return out;
}

// Sparse crackle: impulses whose density and size fall away with tau.
Buffer dust (int frames, std::uint32_t seed, double density, double tau)
{
    Noise n (seed);
    auto out = silence (frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto t = seconds (i);
        // Three draws are taken every frame, so the random sequence does not depend on which
        // frames click. A click occurs when chance is under density × decay, so at t = tau clicks
        // are 37% as likely as at the start.
        const auto chance = (n.next() + 1.0) * 0.5;
        const auto size = (n.next() + 1.0) * 0.5;
        const auto sign = n.next() < 0 ? -1.0 : 1.0;
        if (chance < density * decay (t, tau))
            out[(size_t) i] = sign * (0.3 + 0.7 * size) * decay (t, tau * 1.3);
    }
    return out;
}

Buffer convolved (const Buffer& dry, const Buffer& response)
{
    // The output has the dry buffer's length, so any tail that runs past its end is dropped. Zero
    // input samples are skipped, which keeps sparse input cheap.
    auto out = silence ((int) dry.size());
    for (size_t i = 0; i < dry.size(); ++i)
        if (dry[i] != 0.0)
            for (size_t k = 0; k < response.size() && i + k < out.size(); ++k)
                out[i + k] += dry[i] * response[k];
    return out;
}

//==============================================================================
Buffer pocketKalimba (int frames)
{
    // A thumb-plucked tine: the beam's inharmonic overtones die quickly, the box adds an octave.
    auto tine = glide (frames, [] (double t) { return c4 * (1.0 + 0.004 * decay (t, 0.012)); });
    auto body = modes (frames, c4, { { 2.0, 0.10, 0.20 }, { 6.12, 0.22, 0.07 }, { 16.3, 0.06, 0.025 } });
    auto out = shaped (tine, [] (double t) { return decay (t, 0.28); });
    add (out, body);
    // A 4 ms burst of noise band-passed at 2.8 kHz, scaled to a peak of 0.3, for the pluck's
    // click.
    add (out, toPeak (shaped (filtered (noise (frames, 0x6b61), { Biquad::bandpass (2800, 1.5) }),
                              [] (double t) { return decay (t, 0.004); }), 0.3));
    // The 1.5 ms rise is applied to the whole mix, so the first frame starts at zero.
    return shaped (out, [] (double t) { return rise (t, 0.0015); });
}

std::vector<Buffer> glassRelay (int frames)
{
    // Wine-glass modes, each a slowly beating pair spread across the two channels.
    const Mode list[] = { { 1.0, 1.0, 1.6 }, { 2.61, 0.35, 0.9 }, { 4.86, 0.15, 0.5 }, { 7.92, 0.06, 0.3 } };
    const double beats[] = { 1.7, 2.9, 4.3, 5.8 };
    auto left = silence (frames), right = silence (frames);
    for (size_t k = 0; k < 4; ++k)
    {
        // The two copies are detuned by ±half the beat rate and so beat at beats[k] Hz: the
        // fundamental pair sits at C4 ± 0.85 Hz and beats 1.7 times a second.
        auto low = modes (frames, c4, { list[k] }, -beats[k] * 0.5);
        auto high = modes (frames, c4, { list[k] }, beats[k] * 0.5);
        // Each channel takes 65% of one copy and 35% of the other, so left and right get the two
        // copies in opposite proportions.
        add (left, low, 0.65);  add (left, high, 0.35);
        add (right, low, 0.35); add (right, high, 0.65);
    }
    const auto tick = toPeak (shaped (filtered (noise (frames, 0x91a5), { Biquad::highpass (5000, 0.7) }),
                                      [] (double t) { return decay (t, 0.0015); }), 0.08);
    add (left, tick);
    add (right, tick);
    const auto attack = [] (double t) { return rise (t, 0.006); };
    return { shaped (left, attack), shaped (right, attack) };
}

Buffer glassShard (int frames)
{
    // A free bar's partials, struck three times as the shard cracks and settles.
    auto out = silence (frames);
    const double hits[][2] = { { 0.0, 1.0 }, { 0.013, 0.35 }, { 0.034, 0.18 } };
    for (const auto& hit : hits)
    {
        // The hit's start in frames; it is also added to the noise seed, so each hit's click
        // differs.
        const auto offset = (size_t) std::lround (hit[0] * rate);
        auto ring = modes (frames, c4, { { 1.0, 0.55, 0.45 }, { 2.76, 0.8, 0.22 }, { 5.40, 0.5, 0.11 },
                                         { 8.93, 0.32, 0.06 }, { 13.34, 0.18, 0.035 } });
        add (ring, toPeak (shaped (filtered (noise (frames, 0x5a4d + (std::uint32_t) offset), { Biquad::highpass (6000, 0.7) }),
                                   [] (double t) { return decay (t, 0.003); }), 0.9));
        // Each ring is rendered at full length from its own start and added shifted by offset;
        // frames that would fall past the end are dropped.
        for (size_t i = offset; i < out.size(); ++i)
            out[i] += hit[1] * ring[i - offset];
    }
    return out;
}

Buffer springCoil (int frames)
{
    // A tone that wobbles like a plucked spring, trailed by the chirps a spring line is known for.
    auto tone = silence (frames);
    double phase = 0;
    for (int i = 0; i < frames; ++i)
    {
        const auto t = seconds (i);
        tone[(size_t) i] = (std::sin (phase) + 0.25 * std::sin (2 * phase) + 0.1 * std::sin (3 * phase))
                           * decay (t, 0.32) * rise (t, 0.002);
        // A vibrato of 5% at 11 Hz that fades with a 0.12 s decay, applied to the phase step so
        // the pitch bends without jumps.
        phase += twoPi * c4 * (1.0 + 0.05 * decay (t, 0.12) * std::sin (twoPi * 11.0 * t)) / rate;
    }

    auto chirps = silence (frames);
    for (int k = 0; k < 7; ++k)
    {
        // Chirps start 6 ms in and repeat every 71 ms, each 0.62 times the one before: the seventh
        // starts near 0.432 s with gain 0.55 × 0.62^6 ≈ 0.031.
        const auto start = (size_t) std::lround ((0.006 + 0.071 * k) * rate);
        const auto gain = 0.55 * std::pow (0.62, k);
        // Each chirp lasts 50 ms and sweeps from 3200 Hz down toward 300 Hz.
        const auto chirp = glide ((int) (0.05 * rate), [] (double t) { return 300.0 + 2900.0 * decay (t, 0.012); });
        for (size_t i = 0; i < chirp.size() && start + i < chirps.size(); ++i)
            chirps[start + i] += gain * chirp[i] * decay (seconds ((int) i), 0.018);
    }

    // The tone and chirps are set to peaks of 1 and 0.55 before mixing, so their balance does not
    // depend on their raw levels.
    auto out = toPeak (tone, 1.0);
    add (out, toPeak (chirps, 0.55));
    return filtered (out, { Biquad::lowpass (7000, 0.707) });
}

std::vector<Buffer> tinSatellite (int frames)
{
    // Metallic FM (an irrational modulator ratio), a can's ring and a distant beeping carrier.
    auto channel = [frames] (double modRatio, std::uint32_t seed)
    {
        auto out = silence (frames);
        double carrier = 0, modulator = 0;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = seconds (i);
            // The modulation index falls from 3.9 at the start toward 0.7, so the FM sidebands
            // thin out as the tone decays.
            const auto index = 0.7 + 3.2 * decay (t, 0.22);
            out[(size_t) i] = std::sin (carrier + index * std::sin (modulator)) * decay (t, 0.55) * rise (t, 0.0015);
            carrier += twoPi * c4 / rate;
            modulator += twoPi * c4 * modRatio / rate;
        }

        auto beeps = silence (frames);
        double gate = 0;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = seconds (i);
            // The beeps switch on 80 ms in and repeat every 111 ms, each on for 45 ms.
            const auto on = t > 0.08 && std::fmod (t - 0.08, 0.111) < 0.045 ? 1.0 : 0.0;
            // One-pole smoothing with a 3 ms time constant rounds the gate's edges.
            gate += (on - gate) * (1.0 - std::exp (-1.0 / (0.003 * rate)));
            beeps[(size_t) i] = gate * std::sin (twoPi * 4.0 * c4 * t) * decay (t, 0.5);
        }

        add (out, beeps, 0.18);
        add (out, toPeak (shaped (filtered (noise (frames, seed), { Biquad::bandpass (1850, 9) }),
                                  [] (double t) { return decay (t, 0.05); }), 0.45));
        return out;
    };
    // The channels differ only slightly in modulator ratio and noise seed, so left and right drift
    // apart slowly.
    return { channel (1.4142, 0x7431), channel (1.4171, 0x7432) };
}

Buffer wirePluck (int frames)
{
    // A stiff plucked wire: harmonics stretched by stiffness, the high ones dying first.
    constexpr double stiffness = 0.00035, pluckPoint = 0.14;
    const auto base = c4 / std::sqrt (1.0 + stiffness); // puts the first partial exactly on C4
    auto out = silence (frames);
    for (int k = 1; k <= 48; ++k)
    {
        // Partial k lies at k × base × √(1 + stiffness × k²), so higher partials run sharp: at k =
        // 10 the factor is √1.035 ≈ 1.017, about 30 cents.
        const auto hz = k * base * std::sqrt (1.0 + stiffness * k * k);
        // The frequency only grows with k, so once one partial passes 18 kHz, every later one
        // would too.
        if (hz > 18000.0)
            break;
        // A pluck at 0.14 of the length weights partial k by sin(0.14kπ), so partials near
        // multiples of 1/0.14 ≈ 7.1 almost vanish.
        const auto amplitude = std::sin (k * pi * pluckPoint) / std::pow (k, 0.9);
        // The decay time shortens with k: 1.5 s for k = 1, and 1.5 / 2.0125 ≈ 0.75 s for k = 10.
        const auto tau = 1.5 / (1.0 + 0.09 * (k - 1) + 0.0025 * (k - 1) * (k - 1));
        for (int i = 0; i < frames; ++i)
        {
            const auto t = seconds (i);
            out[(size_t) i] += amplitude * decay (t, tau) * std::sin (twoPi * hz * t);
        }
    }
    add (out, toPeak (shaped (filtered (noise (frames, 0x3e1f), { Biquad::lowpass (4000, 0.707) }),
                              [] (double t) { return decay (t, 0.003); }), 0.15 * peakOf (out)));
    return shaped (out, [] (double t) { return rise (t, 0.0008); });
}

Buffer vaporSub (int frames)
{
    // C2, with a short downward push for attack and soft clipping so small speakers hear it.
    auto out = glide (frames, [] (double t) { return noteHz (36) * (1.0 + 0.26 * decay (t, 0.018)); });
    const auto envelope = [] (double t) { return rise (t, 0.004) * decay (t, 0.22); };
    // The envelope is applied before the saturation, so the clipping acts on the shaped level.
    out = saturated (shaped (out, envelope), 1.8);
    // The noise is scaled to a peak of 0.05 before it is shaped, so after shaping its peak stays
    // below 0.05.
    add (out, shaped (toPeak (filtered (noise (frames, 0x5b0b), { Biquad::lowpass (350, 0.707) }), 0.05), envelope));
    return out;
}

Buffer dustClick (int frames)
{
    // A needle click: a ping on C7, a small thump, and the dust that follows it.
    auto impulse = silence (frames);
    impulse[0] = 1.0;
    // A unit impulse through a narrow band-pass (Q 12) at note 96, about 2093 Hz, leaves a ringing
    // ping that is then scaled to a peak of 0.6.
    auto out = toPeak (filtered (impulse, { Biquad::bandpass (noteHz (96), 12) }), 0.6);
    // A steady 180 Hz sine, gone within a few tens of milliseconds.
    add (out, shaped (glide (frames, [] (double) { return 180.0; }), [] (double t) { return 0.5 * decay (t, 0.012); }));
    add (out, toPeak (filtered (dust (frames, 0xd057, 0.0025, 0.12), { Biquad::highpass (1800, 0.707) }), 0.45));
    add (out, shaped (toPeak (filtered (noise (frames, 0xd058), { Biquad::lowpass (3000, 0.707) }), 0.02),
                      [] (double t) { return decay (t, 0.2); }));
    return out;
}

Buffer kickCircuit (int frames)
{
    // The pitch falls from 165 Hz toward 48 Hz with a 35 ms time constant.
    auto body = shaped (glide (frames, [] (double t) { return 48.0 + 117.0 * decay (t, 0.035); }),
                        [] (double t) { return rise (t, 0.0008) * decay (t, 0.3); });
    add (body, toPeak (shaped (filtered (noise (frames, 0x4b01), { Biquad::bandpass (3000, 0.9) }),
                               [] (double t) { return decay (t, 0.0025); }), 0.35));
    return saturated (body, 1.6);
}

Buffer kickBackroom (int frames)
{
    // A rounder, lower kick heard in a small room: the dry hit convolved with a short dark tail.
    auto dry = shaped (glide (frames, [] (double t) { return 41.0 + 84.0 * decay (t, 0.05); }),
                       [] (double t) { return rise (t, 0.002) * decay (t, 0.38); });
    add (dry, toPeak (shaped (filtered (noise (frames, 0x4b02), { Biquad::lowpass (1800, 0.707) }),
                              [] (double t) { return decay (t, 0.004); }), 0.2));
    dry = saturated (dry, 1.3);

    // The room's impulse response is 0.35 s long and silent for its first 11 ms; the last predelay
    // frames of the tail are left out.
    const auto predelay = (size_t) (0.011 * rate);
    auto room = silence ((int) (0.35 * rate));
    const auto tail = filtered (shaped (noise ((int) room.size(), 0x4b03), [] (double t) { return decay (t, 0.085); }),
                                { Biquad::lowpass (1800, 0.707) });
    for (size_t i = 0; i + predelay < room.size(); ++i)
        room[i + predelay] = tail[i];

    auto out = dry;
    // The convolved room is scaled to 22% of the dry peak, so its level does not depend on the raw
    // gain of the tail.
    add (out, toPeak (convolved (dry, room), 0.22 * peakOf (dry)));
    return out;
}

Buffer snareBerg (int frames)
{
    // Two tones, 185 Hz and 330 Hz, each starting slightly sharp and dropping to pitch within
    // about 10 ms.
    auto tone = shaped (glide (frames, [] (double t) { return 185.0 * (1.0 + 0.12 * decay (t, 0.01)); }),
                        [] (double t) { return 0.65 * decay (t, 0.075); });
    add (tone, shaped (glide (frames, [] (double t) { return 330.0 * (1.0 + 0.1 * decay (t, 0.01)); }),
                       [] (double t) { return 0.4 * decay (t, 0.045); }));
    // The wires are noise high-passed at 1.4 kHz, boosted 5 dB at 5.2 kHz and low-passed at 11
    // kHz.
    auto wires = shaped (filtered (noise (frames, 0x5e01), { Biquad::highpass (1400, 0.7), Biquad::peak (5200, 1.0, 5.0), Biquad::lowpass (11000, 0.707) }),
                         [] (double t) { return rise (t, 0.0008) * decay (t, 0.1); });
    // The tone and wires are set to peaks of 0.6 and 0.75 before mixing, then lightly saturated.
    auto out = toPeak (tone, 0.6);
    add (out, toPeak (wires, 0.75));
    return saturated (out, 1.2);
}

Buffer clapCopper (int frames)
{
    // Four hands a few milliseconds apart, then the room; a faint copper ring underneath.
    const double bursts[][2] = { { 0.0, 0.8 }, { 0.0095, 0.9 }, { 0.0195, 0.85 }, { 0.031, 1.0 } };
    const auto envelope = [&bursts] (double t)
    {
        double level = 0;
        for (const auto& b : bursts)
            if (t >= b[0])
                level = std::max (level, b[1] * decay (t - b[0], 0.0055));
        if (t >= 0.031)
            level = std::max (level, 0.9 * decay (t - 0.031, 0.095));
        return level;
    };
    auto hands = filtered (noise (frames, 0xc1a9), { Biquad::bandpass (1150, 1.1) });
    add (hands, filtered (noise (frames, 0xc1aa), { Biquad::highpass (600, 0.707) }), 0.3);
    auto out = toPeak (shaped (hands, envelope), 1.0);
    // The second ratio puts that partial exactly at 2637 Hz.
    auto ring = modes (frames, 1760.0, { { 1.0, 0.5, 0.08 }, { 2637.0 / 1760.0, 0.35, 0.08 } });
    add (out, toPeak (ring, 0.12));
    return out;
}

Buffer hat (int frames, double tau, std::uint32_t seed)
{
    auto out = filtered (metal (frames, { 332.6, 493.1, 598.8, 846.8, 874.8, 1296.0 }),
                         { Biquad::bandpass (10000, 0.9), Biquad::highpass (7000, 0.7) });
    // The metal part is normalised after filtering, so the noise added next sits at a known 35% of
    // it.
    out = toPeak (out, 1.0);
    add (out, toPeak (filtered (noise (frames, seed), { Biquad::highpass (8000, 0.7) }), 0.35));
    // tau sets the length: 0.032 s for the closed hat, 0.2 s for the open one.
    return shaped (out, [tau] (double t) { return rise (t, 0.0004) * decay (t, tau); });
}

Buffer hatOpenDust (int frames)
{
    auto out = hat (frames, 0.2, 0x4a02);
    add (out, toPeak (filtered (dust (frames, 0x4a03, 0.004, 0.3), { Biquad::highpass (3000, 0.707) }), 0.15));
    return out;
}

std::vector<Buffer> cymbalCinch (int frames)
{
    // Two slightly different plates for the two sides, choked near the end.
    auto side = [frames] (double spread, std::uint32_t seed)
    {
        // spread scales the whole set of frequencies; the two sides use 1.9 and 1.907, so each
        // plate's partials sit slightly apart from the other's.
        auto out = filtered (metal (frames, { 263 * spread, 400 * spread, 421 * spread, 474 * spread,
                                             587 * spread, 845 * spread, 1107 * spread, 1420 * spread }),
                             { Biquad::highpass (4200, 0.7), Biquad::peak (7200, 1.2, 4.0) });
        out = toPeak (out, 1.0);
        add (out, toPeak (filtered (noise (frames, seed), { Biquad::highpass (5000, 0.7) }), 0.5));
        return shaped (out, [] (double t)
        {
            // After 0.55 s an extra 60 ms decay chokes the sound.
            const auto choke = t > 0.55 ? decay (t - 0.55, 0.06) : 1.0;
            return rise (t, 0.001) * decay (t, 0.42) * choke;
        });
    };
    return { side (1.9, 0xc01), side (1.907, 0xc02) };
}

Buffer percMolecule (int frames)
{
    // Droplets on C, G, E and C: each a rising bubble with a small wooden tick.
    const struct { double at; int note; double gain; } drops[] = {
        { 0.0, 72, 1.0 }, { 0.105, 79, 0.75 }, { 0.2, 76, 0.6 }, { 0.33, 84, 0.4 }
    };
    auto out = silence (frames);
    std::uint32_t seed = 0x90e1;
    for (const auto& d : drops)
    {
        const auto start = (size_t) std::lround (d.at * rate);
        const auto hz = noteHz (d.note);
        // Each drop is frames - start long, so it ends where the buffer ends, and its pitch rises
        // by up to 35% as it sounds.
        auto drop = shaped (glide (frames - (int) start, [hz] (double t) { return hz * (1.0 + 0.35 * rise (t, 0.02)); }),
                            [] (double t) { return decay (t, 0.045) * rise (t, 0.0007); });
        // The seed goes up by one per drop, so every tick uses different noise.
        add (drop, toPeak (shaped (filtered (noise ((int) drop.size(), seed++), { Biquad::bandpass (1800, 3) }),
                                   [] (double t) { return decay (t, 0.003); }), 0.25));
        // start + i never passes the buffer's end, because drop.size() is frames - start.
        for (size_t i = 0; i < drop.size(); ++i)
            out[start + i] += d.gain * drop[i];
    }
    return out;
}

//==============================================================================
// A short raised-cosine fade so no sound ends on a click, then a common peak level.
void finish (std::vector<Buffer>& channels, double fadeSeconds, double peak)
{
    for (auto& c : channels)
    {
        // The fade is never longer than the channel, and it runs backwards from the end: the gain
        // is 0 at the final frame (i = 0) and nears 1 at the fade's start.
        const auto fade = std::min (c.size(), (size_t) (fadeSeconds * rate));
        for (size_t i = 0; i < fade; ++i)
            c[c.size() - 1 - i] *= 0.5 - 0.5 * std::cos (pi * (double) i / (double) fade);
    }

    // A single peak taken across all channels keeps left and right in balance, and an all-silent
    // result is left as it is.
    double loudest = 0;
    for (const auto& c : channels)
        loudest = std::max (loudest, peakOf (c));
    if (loudest > 0)
        for (auto& c : channels)
            for (auto& x : c)
                x *= peak / loudest;
}
} // namespace

const std::vector<Sound>& sounds()
{
    // Built on the first call and returned by reference after that.
    static const std::vector<Sound> list = {
        { "pocket-kalimba", 43236, 31695, 1 },
        { "glass-relay",    51872, 43323, 2 },
        { "glass-shard",    43234, 35325, 1 },
        { "spring-coil",    48437, 42336, 1 },
        { "tin-satellite",  44020, 73130, 2 },
        { "wire-pluck",     48688, 78603, 1 },
        { "vapor-sub",      48714, 11688, 1 },
        { "dust-click",     53058, 23348, 1 },
        { "kick-circuit",   48589, 19965, 1 },
        { "kick-backroom",  48689, 27589, 1 },
        { "snare-berg",     48456, 15385, 1 },
        { "clap-copper",    48726, 17621, 1 },
        { "hat-closed",     48565, 11025, 1 },
        { "hat-open-dust",  48389, 24235, 1 },
        { "cymbal-cinch",   54850, 32264, 2 },
        { "perc-molecule",  48708, 33075, 1 },
    };
    return list;
}

std::vector<std::vector<double>> render (const Sound& sound)
{
    // Copied to a std::string so the chain below compares the text.
    const std::string id = sound.id;
    const auto n = sound.frames;
    std::vector<Buffer> out;
    double fade = 0.05;

    // An id not found in the chain leaves out empty, and the steps below turn it into silent
    // channels.
    if (id == "pocket-kalimba")      { out = { pocketKalimba (n) }; fade = 0.06; }
    else if (id == "glass-relay")    { out = glassRelay (n); fade = 0.12; }
    else if (id == "glass-shard")    { out = { glassShard (n) }; fade = 0.08; }
    else if (id == "spring-coil")    { out = { springCoil (n) }; fade = 0.08; }
    else if (id == "tin-satellite")  { out = tinSatellite (n); fade = 0.15; }
    else if (id == "wire-pluck")     { out = { wirePluck (n) }; fade = 0.15; }
    else if (id == "vapor-sub")      { out = { vaporSub (n) }; fade = 0.04; }
    else if (id == "dust-click")     { out = { dustClick (n) }; fade = 0.06; }
    else if (id == "kick-circuit")   { out = { kickCircuit (n) }; fade = 0.03; }
    else if (id == "kick-backroom")  { out = { kickBackroom (n) }; fade = 0.06; }
    else if (id == "snare-berg")     { out = { snareBerg (n) }; fade = 0.04; }
    else if (id == "clap-copper")    { out = { clapCopper (n) }; fade = 0.05; }
    else if (id == "hat-closed")     { out = { hat (n, 0.032, 0x4a01) }; fade = 0.03; }
    else if (id == "hat-open-dust")  { out = { hatOpenDust (n) }; fade = 0.06; }
    else if (id == "cymbal-cinch")   { out = cymbalCinch (n); fade = 0.05; }
    else if (id == "perc-molecule")  { out = { percMolecule (n) }; fade = 0.05; }

    // Every channel is padded with zeros or cut to exactly n frames.
    for (auto& c : out)
        c.resize ((size_t) n, 0.0);
    // A mono render asked for more channels is copied from its first channel, and extra channels
    // beyond the count asked for are dropped.
    out.resize ((size_t) sound.channels, out.empty() ? silence (n) : out.front());

    // finish applies the fade first and then measures the peak, so the peak is taken on the faded
    // sound.
    finish (out, fade, 0.891); // -1 dBFS
    return out;
}

} // namespace factory_sounds
