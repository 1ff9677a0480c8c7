// The device engines (sound values 5 to 12): their shared terms, and their kernels running a
// sample of every active voice side by side.
#include "engine/DeviceVoice.h"
#include "engine/VoiceMath.h"

// Wide vectors only pass between lambdas inlined into the wide kernels of this file, so GCC's
// note that such a call would change with the instruction set concerns no interface.
#if defined(__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qob
{

namespace
{
    using namespace voice_math;

    float unitOrZero (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
    }

    // log2 of the harmonic numbers 1 to 16, for the Wave engine's h^(-1 - 2 macro4).
    const std::array<double, DeviceControls::waveHarmonics> harmonicLog2 = []
    {
        std::array<double, DeviceControls::waveHarmonics> table {};
        for (std::size_t h = 0; h < table.size(); ++h)
            table[h] = std::log2 (static_cast<double> (h + 1));
        return table;
    }();

    void updateWave (DeviceControls& c) noexcept
    {
        c.waveLimit = 0.44 * c.sampleRate;

        if (c.wavePowerOf != c.macro4)
        {
            c.wavePowerOf = c.macro4;
            const double exponent = -1.0 - 2.0 * static_cast<double> (c.macro4);
            for (std::size_t h = 0; h < c.wavePower.size(); ++h)
                c.wavePower[h] = exp2Fast (exponent * harmonicLog2[h]);
        }

        if (c.wavePhaseOf != c.macro3)
        {
            c.wavePhaseOf = c.macro3;
            for (std::size_t h = 0; h < c.wavePower.size(); ++h)
            {
                const double n = static_cast<double> (h + 1);
                const double cycles = 0.13 * static_cast<double> (c.macro3) * n * n * inverseTwoPi;
                c.wavePhaseSin[h] = sinCycles (cycles);
                c.wavePhaseCos[h] = cosCycles (cycles);
            }
        }

        ++c.waveVersion;

        // cos(0.3 shape h) by the Chebyshev recurrence, since shape may move every sample.
        const double shape = c.shape;
        const double tilt1 = cosCycles (0.3 * shape * inverseTwoPi);
        double previous = 1.0, tilt = tilt1;
        for (std::size_t h = 0; h < c.wavePower.size(); ++h)
        {
            const double evenLevel = (h % 2 == 1) ? 1.0 - shape : 1.0; // h + 1 even
            const double amplitude = 0.65 * c.wavePower[h] * evenLevel * tilt;
            c.waveSin[h] = amplitude * c.wavePhaseCos[h];
            c.waveCos[h] = amplitude * c.wavePhaseSin[h];
            const double next = 2.0 * tilt1 * tilt - previous;
            previous = tilt;
            tilt = next;
        }
    }
}

void DeviceControls::prepareLanes (const FrequencyLanes& f) const noexcept
{
    if (sound != 9 || (waveLanesOf == waveVersion && waveLanesFrequencies == f.version))
        return;
    waveLanesOf = waveVersion;
    waveLanesFrequencies = f.version;
    // Partials above 0.44 x the rate are left out; they come in order, so this is the same as
    // stopping at the first one.
    for (std::size_t h = 0; h < waveSin.size(); ++h)
        for (std::size_t k = 0; k < FrequencyLanes::size; ++k)
        {
            const auto heard = f.waveOrder[k] - static_cast<double> (h + 1);
            waveSinLanes[h][k] = whenNegative (heard, 0.0, waveSin[h]);
            waveCosLanes[h][k] = whenNegative (heard, 0.0, waveCos[h]);
        }
}

void DeviceControls::update (int newSound, double rate, float newTone, float newShape,
                             float newMacro3, float newMacro4) noexcept
{
    // Only Digital's terms hang off the tone, which a modulation source may move every sample
    // (for the other engines it only sets the voice filter).
    const bool toneMatters = newSound == 6;
    if (newSound == sound && rate == sampleRate && (newTone == tone || ! toneMatters) && newShape == shape
        && newMacro3 == macro3 && newMacro4 == macro4)
        return;

    sound = newSound;
    sampleRate = rate;
    inverseSampleRate = 1.0 / rate;
    tone = newTone;
    shape = newShape;
    macro3 = newMacro3;
    macro4 = newMacro4;

    const double t = tone, s = shape, m3 = macro3, m4 = macro4;

    switch (sound)
    {
        case 5:
        {
            const double cents = (s * 28.0 + 1.0) / 1200.0;
            for (std::size_t k = 0; k < clusterRatio.size(); ++k)
            {
                const auto offset = static_cast<double> (static_cast<int> (k) - 3);
                clusterRatio[k] = exp2Fast (cents * offset);
                clusterInverse[k] = exp2Fast (-cents * offset);
                clusterWeight[k] = 0.25 * (k % 2 == 1 ? 1.0 - m3 : m3 + 0.2);
            }
            break;
        }
        case 6:
            digitalRatio = static_cast<int> (m3 * 7.0) + 1;
            digitalShape = s;
            digitalDepth = (m4 * 12.0 + 1.0) * inverseTwoPi;
            digitalLevels = exp2Fast (t * 10.0) + 4.0;
            break;
        case 7:
            pulseWidth = s * 0.84 + 0.08;
            pulseRatio = static_cast<int> (m3 * 4.0) * 0.5 + 0.5;
            pulseModulation = 0.1 * m4;
            pulseSecond = (m3 * 0.5 + 0.2) * 0.5;
            break;
        case 8:
            phaseKnee = s * 0.94 + 0.03;
            phaseBelow = 0.5 / phaseKnee;
            phaseAbove = 0.5 / (1.0 - phaseKnee);
            phaseHarmonic = static_cast<int> (m4 * 5.0) + 1;
            phaseDepth = m3 * inverseTwoPi;
            break;
        case 9:
            updateWave (*this);
            break;
        case 10:
            dualRatio = exp2Fast ((m3 - 0.5) * 24.0 / 12.0);
            dualFollow = macro4 * 0.01f + 0.0002f;
            dualDepth = 6.0 * s * inverseTwoPi;
            dualMix = m3;
            break;
        case 11:
            voltageFeedback = (s * 5.0 + 0.2) * inverseTwoPi;
            voltageCross = 3.0 * m3 * inverseTwoPi;
            voltageDrive = m4 * 8.0 + 1.0;
            voltageSin = sinCycles (m3 * inverseTwoPi);
            voltageCos = cosCycles (m3 * inverseTwoPi);
            break;
        case 12:
            dnaRatio = m3 * 48.0 + 1.0;
            dnaDepth = 6.0 * s * inverseTwoPi;
            dnaNoise = m4 * 0.5;
            dnaTone = 1.0 - 0.5 * m4;
            break;
        default:
            break;
    }
}

namespace
{
    // The device engines, each over all eight lanes side by side. State is copied into local
    // arrays first so the arithmetic loops touch only contiguous doubles and vectorise, and
    // chained sines get one loop per link, so the lanes' sines of a link run together instead
    // of each voice waiting on its own chain. State goes back only for the active lanes.
    constexpr std::size_t maxLanes = DeviceVoice::lanes;
    using Lanes = std::array<double, maxLanes>;

    // The lanes' phases, read one by one: they have usually just been stored that way, and
    // single loads are forwarded from such stores where a vector load would wait for them to
    // retire.
    inline Lanes gather (const double* const* phase) noexcept
    {
        Lanes p;
        for (std::size_t k = 0; k < maxLanes; ++k)
            p[k] = *phase[k];
        return p;
    }

    // All 7 x 8 saws as seven passes over the lanes, one oscillator at a time, so the weighted
    // sum runs in the same order as oscillator by oscillator within a voice.
    QOB_WIDE_KERNEL void cluster (const DeviceControls& c, DeviceVoice* const* voices, const bool* active,
                                  const FrequencyLanes& f, double* out) noexcept
    {
        constexpr std::size_t saws = 7;
        std::array<Lanes, saws> phase;
        for (std::size_t k = 0; k < maxLanes; ++k)
            for (std::size_t o = 0; o < saws; ++o)
                phase[o][k] = voices[k]->phases[o];

        Lanes sum {};
        for (std::size_t o = 0; o < saws; ++o)
            for (std::size_t k = 0; k < maxLanes; ++k)
            {
                const double step = f.increment[k] * c.clusterRatio[o];
                const double inverse = f.inverseIncrement[k] * c.clusterInverse[o];
                phase[o][k] = wrapOnce (phase[o][k] + step); // steps stay below 0.5
                sum[k] += c.clusterWeight[o] * sawBlep (phase[o][k], step, inverse);
            }

        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            out[k] = sum[k];
            if (active[k])
                for (std::size_t o = 0; o < saws; ++o)
                    voices[k]->phases[o] = phase[o][k];
        }
    }

    QOB_WIDE_KERNEL void digital (const DeviceControls& c, DeviceVoice* const* voices, const bool* active,
                                  const double* const* phasePointers, const FrequencyLanes& f, double* out) noexcept
    {
        const Lanes phase = gather (phasePointers);
        Lanes second, a, b;
        for (std::size_t k = 0; k < maxLanes; ++k)
            second[k] = voices[k]->phases[0];

        // The sine takes the unwrapped phase: its own reduction gives the same value (both
        // subtractions of whole numbers are exact), without waiting on the wrap.
        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            const double unwrapped = second[k] + c.digitalRatio * f.increment[k];
            second[k] = wrap (unwrapped);
            a[k] = sinCycles (phase[k]);
            b[k] = sinCycles (unwrapped);
        }

        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            const double x = sinCycles ((a[k] * b[k] * c.digitalShape + (1.0 - c.digitalShape) * a[k]) * c.digitalDepth);
            out[k] = truncate (c.digitalLevels * x) / c.digitalLevels;
        }

        for (std::size_t k = 0; k < maxLanes; ++k)
            if (active[k])
                voices[k]->phases[0] = second[k];
    }

    QOB_WIDE_KERNEL void pulse (const DeviceControls& c, DeviceVoice* const* voices, const bool* active,
                                const double* const* phasePointers, const FrequencyLanes& f, double* out) noexcept
    {
        const Lanes phase = gather (phasePointers);
        Lanes second;
        for (std::size_t k = 0; k < maxLanes; ++k)
            second[k] = voices[k]->phases[0];

        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            const double dt = f.increment[k], inverseDt = f.inverseIncrement[k];
            second[k] = wrap (second[k] + c.pulseRatio * dt);
            const double s1 = sawBlep (phase[k], dt, inverseDt);
            const double s2 = sawBlep (wrapOnce (phase[k] + c.pulseWidth), dt, inverseDt);
            // The bend stays within 0.1, so psi is within one of [0, 1).
            const double psi = wrapNear (second[k] + c.pulseModulation * sinCycles (phase[k]));
            const double s3 = sawBlep (psi, dt, inverseDt);
            const double s4 = sawBlep (wrapOnce (psi + c.pulseWidth), dt, inverseDt);
            out[k] = 0.5 * (s1 - s2) + c.pulseSecond * (s3 - s4);
        }

        for (std::size_t k = 0; k < maxLanes; ++k)
            if (active[k])
                voices[k]->phases[0] = second[k];
    }

    QOB_WIDE_KERNEL void phaseWarp (const DeviceControls& c, const double* const* phasePointers, double* out) noexcept
    {
        const Lanes phase = gather (phasePointers);
        Lanes u, a;
        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            u[k] = whenNegative (phase[k] - c.phaseKnee, phase[k] * c.phaseBelow,
                                 (phase[k] - c.phaseKnee) * c.phaseAbove + 0.5);
            a[k] = sinCycles (u[k] * c.phaseHarmonic);
        }
        for (std::size_t k = 0; k < maxLanes; ++k)
            out[k] = sinCycles (c.phaseDepth * a[k] + u[k]);
    }

    QOB_WIDE_KERNEL void wave (const DeviceControls& c, const double* const* phasePointers, const FrequencyLanes& f,
                               double* out) noexcept
    {
        const Lanes phase = gather (phasePointers);
        // Clenshaw's recurrence sums a series from the top partial down with three operations
        // per partial and no sine per partial: for y[j] = a[j] + 2 cos t y[j+1] - y[j+2],
        // sum a[j] sin(j t) = y[1] sin t and sum a[j] cos(j t) = a[0] + y[1] cos t - y[2].
        // Each recurrence is a chain as long as its series, so the sixteen partials run as four
        // chains of eight in t = 2w: the even partials' sines and cosines, and the odd ones
        // through sin((2j+1)w) = sin(2jw) cos w + cos(2jw) sin w and its cosine twin, where one
        // recurrence gives both the sine and the cosine sum.
        Lanes sinW, cosW, sinT, cosT, twoCosT;
        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            sinW[k] = sinCycles (phase[k]);
            cosW[k] = cosCycles (phase[k]);
            sinT[k] = 2.0 * sinW[k] * cosW[k];
            cosT[k] = 1.0 - 2.0 * sinW[k] * sinW[k];
            twoCosT[k] = 2.0 * cosT[k];
        }

        // Each lane's amplitudes, with the partials above its highest one at 0 (prepareLanes).
        (void) f;

        // The recurrences run all eight lanes as one vector each, so every step of a chain
        // is one instruction sequence.
        typedef double Wide __attribute__ ((vector_size (8 * sizeof (double))));
        const auto wide = [] (const double* lanes) noexcept
        {
            Wide v;
            std::memcpy (&v, lanes, sizeof v);
            return v;
        };
        const auto narrow = [] (const Wide& v, Lanes& lanes) noexcept { std::memcpy (lanes.data(), &v, sizeof v); };

        constexpr int pairs = DeviceControls::waveHarmonics / 2;
        const auto& sinLanes = c.waveSinLanes;
        const auto& cosLanes = c.waveCosLanes;
        const Wide twoCos = wide (twoCosT.data());
        Wide es1 {}, es2 {}, ec1 {}, ec2 {}, os1 {}, os2 {}, oc1 {}, oc2 {};
        for (int j = pairs; j >= 1; --j)
        {
            const auto even = (std::size_t) (2 * j - 1), odd = (std::size_t) (2 * j); // partials 2j and 2j + 1
            const Wide es = (wide (sinLanes[even].data()) - es2) + twoCos * es1;
            const Wide ec = (wide (cosLanes[even].data()) - ec2) + twoCos * ec1;
            es2 = es1;
            es1 = es;
            ec2 = ec1;
            ec1 = ec;
            if (j == pairs)
                continue; // the odd series has one partial fewer above its first (17 is not played)
            const Wide os = (wide (sinLanes[odd].data()) - os2) + twoCos * os1;
            const Wide oc = (wide (cosLanes[odd].data()) - oc2) + twoCos * oc1;
            os2 = os1;
            os1 = os;
            oc2 = oc1;
            oc1 = oc;
        }
        Lanes evenSin1, evenSin2, evenCos1, evenCos2, oddSin1, oddSin2, oddCos1, oddCos2;
        narrow (es1, evenSin1);
        narrow (es2, evenSin2);
        narrow (ec1, evenCos1);
        narrow (ec2, evenCos2);
        narrow (os1, oddSin1);
        narrow (os2, oddSin2);
        narrow (oc1, oddCos1);
        narrow (oc2, oddCos2);

        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            const double evenPart = evenSin1[k] * sinT[k] + (evenCos1[k] * cosT[k] - evenCos2[k]);
            // The first partial is the j = 0 term of the odd series.
            const double a0 = sinLanes[0][k], b0 = cosLanes[0][k];
            const double aSin = oddSin1[k] * sinT[k], aCos = a0 + (oddSin1[k] * cosT[k] - oddSin2[k]);
            const double bSin = oddCos1[k] * sinT[k], bCos = b0 + (oddCos1[k] * cosT[k] - oddCos2[k]);
            const double oddPart = (aSin * cosW[k] + aCos * sinW[k]) + (bCos * cosW[k] - bSin * sinW[k]);
            out[k] = evenPart + oddPart;
        }
    }

    QOB_WIDE_KERNEL void dualEnvelope (const DeviceControls& c, DeviceVoice* const* voices, const bool* active,
                                       const double* const* phasePointers, const FrequencyLanes& f, double* out) noexcept
    {
        const Lanes phase = gather (phasePointers);
        Lanes second;
        std::array<float, maxLanes> memory;
        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            second[k] = voices[k]->phases[0];
            memory[k] = voices[k]->memory;
        }

        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            // As in digital, the sine takes the phase before its wrap (the ratio is at most 2).
            const double unwrapped = second[k] + c.dualRatio * f.increment[k];
            second[k] = wrapOnce (unwrapped);
            memory[k] += c.dualFollow * (c.shape - memory[k]);
            const double b = sinCycles (c.dualDepth * sinCycles (unwrapped) + phase[k]);
            const double saw = sawBlep (second[k], f.increment[k], f.inverseIncrement[k]);
            out[k] = (1.0 - 0.3 * memory[k]) * (c.dualMix * saw + (1.0 - c.dualMix) * b);
        }

        for (std::size_t k = 0; k < maxLanes; ++k)
            if (active[k])
            {
                voices[k]->phases[0] = second[k];
                voices[k]->memory = memory[k];
            }
    }

    QOB_WIDE_KERNEL void voltage (const DeviceControls& c, DeviceVoice* const* voices, const bool* active,
                                  const double* const* phasePointers, double* out) noexcept
    {
        const Lanes phase = gather (phasePointers);
        Lanes memory;
        for (std::size_t k = 0; k < maxLanes; ++k)
            memory[k] = voices[k]->memory;

        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            const double s1 = sinCycles (phase[k]), c1 = cosCycles (phase[k]);
            memory[k] = sinCycles (c.voltageFeedback * memory[k] + phase[k] + c.voltageCross * (2.0 * s1 * c1));
            const double level = 0.6 + 0.4 * (c.voltageSin * c1 + c.voltageCos * s1); // sin(macro3 + w)
            out[k] = tanhFast (memory[k] * c.voltageDrive) * level;
        }

        for (std::size_t k = 0; k < maxLanes; ++k)
            if (active[k])
                voices[k]->memory = static_cast<float> (memory[k]);
    }

    QOB_WIDE_KERNEL void dna (const DeviceControls& c, DeviceVoice* const* voices, const bool* active,
                              const double* const* phasePointers, const FrequencyLanes& f, double* out) noexcept
    {
        const Lanes phase = gather (phasePointers);
        Lanes held {};
        for (std::size_t k = 0; k < maxLanes; ++k)
        {
            if (! active[k])
                continue;
            auto& v = *voices[k];
            double p = v.phases[0] + c.dnaRatio * f.increment[k];
            if (p >= 1.0)
            {
                // High notes pass 1 several times a sample; each pass is one step of the sequence.
                const int passes = static_cast<int> (p);
                p -= passes;
                for (int i = 0; i < passes; ++i)
                    v.random = xorshift (v.random);
                v.memory = static_cast<float> (bipolar (v.random));
            }
            v.phases[0] = p;
            held[k] = v.memory;
        }

        for (std::size_t k = 0; k < maxLanes; ++k)
            out[k] = c.dnaNoise * held[k] + c.dnaTone * sinCycles (c.dnaDepth * held[k] + phase[k]);
    }
}

void DeviceVoice::renderLanes (const DeviceControls& c, DeviceVoice* const* voices, const double* const* phase,
                               const bool* active, const FrequencyLanes& frequency, double* out) noexcept
{
    switch (c.sound)
    {
        case 5: cluster (c, voices, active, frequency, out); break;
        case 6: digital (c, voices, active, phase, frequency, out); break;
        case 7: pulse (c, voices, active, phase, frequency, out); break;
        case 8: phaseWarp (c, phase, out); break;
        case 9:
            c.prepareLanes (frequency);
            wave (c, phase, frequency, out);
            break;
        case 10: dualEnvelope (c, voices, active, phase, frequency, out); break;
        case 11: voltage (c, voices, active, phase, out); break;
        case 12: dna (c, voices, active, phase, frequency, out); break;
        default: std::fill (out, out + maxLanes, 0.0); break;
    }
}

float DeviceVoice::render (const DeviceControls& c, double phase, double frequency) noexcept
{
    // Lane 0 plays this voice; the other lanes repeat it without keeping their state.
    std::array<DeviceVoice*, maxLanes> self;
    self.fill (this);
    std::array<const double*, maxLanes> phasePointers;
    phasePointers.fill (&phase);
    std::array<bool, maxLanes> active {};
    active[0] = true;
    Lanes frequencies, out;
    frequencies.fill (frequency);
    FrequencyLanes terms;
    terms.rebuild (frequencies, c.sampleRate);
    renderLanes (c, self.data(), phasePointers.data(), active.data(), terms, out.data());
    return static_cast<float> (out[0]);
}

float DeviceVoice::render (int sound, double phase, double frequency, double sampleRate,
                           float tone, float shape, float macro3, float macro4) noexcept
{
    if (sound < 5 || sound > 12 || ! (frequency > 0.0) || ! std::isfinite (frequency)
        || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0.0f;

    DeviceControls controls;
    controls.update (sound, sampleRate, unitOrZero (tone), unitOrZero (shape), unitOrZero (macro3), unitOrZero (macro4));
    return render (controls, std::isfinite (phase) ? wrap (phase) : 0.0, frequency);
}

} // namespace qob
