// The device engines (sound values 5 to 12): their shared terms, and their kernels running a
// sample of every sounding voice side by side.
#include "engine/DeviceVoice.h"
#include "engine/VoiceMath.h"

#include <algorithm>
#include <cmath>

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

void DeviceControls::update (int newSound, double rate, float newTone, float newShape,
                             float newMacro3, float newMacro4) noexcept
{
    if (newSound == sound && rate == sampleRate && newTone == tone && newShape == shape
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
    // The device engines, each over `count` voices side by side. State is copied into local
    // arrays first so the arithmetic loops touch only contiguous doubles and vectorise, and
    // chained sines get one loop per link, so the voices' sines of a link run together
    // instead of each voice waiting on its own chain.
    constexpr int maxLanes = 8;
    using Lanes = std::array<double, maxLanes>;

    inline double minFast (double a, double b) noexcept
    {
        return whenNegative (a - b, a, b);
    }

    // Every device engine but Phase, Wave and Voltage clamps its increment below Nyquist.
    // (A multiply by the inverse rate: eight divisions a sample would cost more than a sine.)
    inline double deviceIncrement (double frequency, double inverseSampleRate) noexcept
    {
        return minFast (frequency * inverseSampleRate, 0.45);
    }

    // The same, and a phase wrap, for the per-voice (scalar) loops: there a plain compare
    // and a rarely taken branch cost less than the branch-free forms.
    inline double scalarIncrement (double frequency, double inverseSampleRate) noexcept
    {
        return std::min (frequency * inverseSampleRate, 0.45);
    }

    inline double scalarWrap (double x) noexcept
    {
        return (x >= 1.0 || x < 0.0) ? wrap (x) : x;
    }

    // All 7 x count saws run as one flat loop, oscillator-major within each voice.
    QOB_WIDE_KERNEL void cluster (const DeviceControls& c, DeviceVoice* const* voices, const double* frequency,
                                  double* out, int count) noexcept
    {
        constexpr int saws = 7;
        std::array<double, saws * maxLanes> phase, step, inverse;
        for (int k = 0; k < count; ++k)
        {
            const double dt = deviceIncrement (frequency[k], c.inverseSampleRate);
            const double inverseDt = 1.0 / dt;
            for (std::size_t o = 0; o < saws; ++o)
            {
                const auto i = (std::size_t) k * saws + o;
                phase[i] = voices[k]->phases[o];
                step[i] = dt * c.clusterRatio[o];
                inverse[i] = inverseDt * c.clusterInverse[o];
            }
        }

        const int total = count * saws;
        for (int i = 0; i < total; ++i)
        {
            const auto j = (std::size_t) i;
            phase[j] = wrapOnce (phase[j] + step[j]); // steps stay below 0.5
            step[j] = sawBlep (phase[j], step[j], inverse[j]);
        }

        for (int k = 0; k < count; ++k)
        {
            double sum = 0.0;
            for (std::size_t o = 0; o < saws; ++o)
            {
                const auto i = (std::size_t) k * saws + o;
                voices[k]->phases[o] = phase[i];
                sum += c.clusterWeight[o] * step[i];
            }
            out[k] = sum;
        }
    }

    QOB_WIDE_KERNEL void digital (const DeviceControls& c, DeviceVoice* const* voices, const double* phase,
                                  const double* frequency, double* out, int count) noexcept
    {
        Lanes second, a, b;
        for (int k = 0; k < count; ++k)
            second[(std::size_t) k] = voices[k]->phases[0];

        for (int k = 0; k < count; ++k)
        {
            const auto i = (std::size_t) k;
            const double dt = deviceIncrement (frequency[k], c.inverseSampleRate);
            second[i] = wrap (second[i] + c.digitalRatio * dt);
            a[i] = sinCycles (phase[k]);
            b[i] = sinCycles (second[i]);
        }

        for (int k = 0; k < count; ++k)
        {
            const auto i = (std::size_t) k;
            const double x = sinCycles ((a[i] * b[i] * c.digitalShape + (1.0 - c.digitalShape) * a[i]) * c.digitalDepth);
            out[k] = truncate (c.digitalLevels * x) / c.digitalLevels;
        }

        for (int k = 0; k < count; ++k)
            voices[k]->phases[0] = second[(std::size_t) k];
    }

    QOB_WIDE_KERNEL void pulse (const DeviceControls& c, DeviceVoice* const* voices, const double* phase,
                                const double* frequency, double* out, int count) noexcept
    {
        Lanes second, bend;
        for (int k = 0; k < count; ++k)
            second[(std::size_t) k] = voices[k]->phases[0];

        for (int k = 0; k < count; ++k)
            bend[(std::size_t) k] = c.pulseModulation * sinCycles (phase[k]);

        for (int k = 0; k < count; ++k)
        {
            const auto i = (std::size_t) k;
            const double dt = deviceIncrement (frequency[k], c.inverseSampleRate);
            const double inverseDt = 1.0 / dt;
            second[i] = wrap (second[i] + c.pulseRatio * dt);
            const double s1 = sawBlep (phase[k], dt, inverseDt);
            const double s2 = sawBlep (wrapOnce (phase[k] + c.pulseWidth), dt, inverseDt);
            const double psi = wrap (second[i] + bend[i]);
            const double s3 = sawBlep (psi, dt, inverseDt);
            const double s4 = sawBlep (wrapOnce (psi + c.pulseWidth), dt, inverseDt);
            out[k] = 0.5 * (s1 - s2) + c.pulseSecond * (s3 - s4);
        }

        for (int k = 0; k < count; ++k)
            voices[k]->phases[0] = second[(std::size_t) k];
    }

    QOB_WIDE_KERNEL void phaseWarp (const DeviceControls& c, const double* phase, double* out, int count) noexcept
    {
        Lanes u, a;
        for (int k = 0; k < count; ++k)
        {
            const auto i = (std::size_t) k;
            u[i] = whenNegative (phase[k] - c.phaseKnee, phase[k] * c.phaseBelow,
                                 (phase[k] - c.phaseKnee) * c.phaseAbove + 0.5);
            a[i] = sinCycles (u[i] * c.phaseHarmonic);
        }
        for (int k = 0; k < count; ++k)
            out[k] = sinCycles (c.phaseDepth * a[(std::size_t) k] + u[(std::size_t) k]);
    }

    QOB_WIDE_KERNEL void wave (const DeviceControls& c, const double* phase, const double* frequency, double* out,
                               int count) noexcept
    {
        // Clenshaw's recurrence sums both series from the top partial down with three
        // operations per partial and no sine per partial: for y[h] = a[h] + 2 cos w y[h+1]
        // - y[h+2], sum a[h] sin(h w) = y[1] sin w and sum b[h] cos(h w) = z[1] cos w - z[2].
        // All eight lanes run (the unused ones on silence) so the loops have a fixed length
        // and their state stays in registers.
        Lanes twoCos {}, sinW {}, cosW {}, limitOrder {};
        for (int k = 0; k < count; ++k)
        {
            const auto i = (std::size_t) k;
            sinW[i] = sinCycles (phase[k]);
            cosW[i] = cosCycles (phase[k]);
            twoCos[i] = 2.0 * cosW[i];
            // Partials above 0.44 x the rate are left out; they come in order, so this is
            // the same as stopping at the first one.
            limitOrder[i] = c.waveLimit / frequency[k];
        }

        Lanes y1 {}, y2 {}, z1 {}, z2 {};
        for (int h = DeviceControls::waveHarmonics; h >= 1; --h)
        {
            const auto index = (std::size_t) (h - 1);
            const double a = c.waveSin[index], b = c.waveCos[index];
            for (std::size_t i = 0; i < maxLanes; ++i)
            {
                const double on = whenNegative (limitOrder[i] - h, 0.0, 1.0);
                const double y = on * a + (twoCos[i] * y1[i] - y2[i]);
                const double z = on * b + (twoCos[i] * z1[i] - z2[i]);
                y2[i] = y1[i];
                y1[i] = y;
                z2[i] = z1[i];
                z1[i] = z;
            }
        }

        for (int k = 0; k < count; ++k)
        {
            const auto i = (std::size_t) k;
            out[k] = y1[i] * sinW[i] + (z1[i] * cosW[i] - z2[i]);
        }
    }

    QOB_WIDE_KERNEL void dualEnvelope (const DeviceControls& c, DeviceVoice* const* voices, const double* phase,
                                       const double* frequency, double* out, int count) noexcept
    {
        Lanes second, memory, dt, inner;
        for (int k = 0; k < count; ++k)
        {
            auto& v = *voices[k];
            const auto i = (std::size_t) k;
            dt[i] = scalarIncrement (frequency[k], c.inverseSampleRate);
            v.phases[0] = scalarWrap (v.phases[0] + c.dualRatio * dt[i]);
            v.memory += c.dualFollow * (c.shape - v.memory);
            second[i] = v.phases[0];
            memory[i] = v.memory;
        }

        for (int k = 0; k < count; ++k)
            inner[(std::size_t) k] = c.dualDepth * sinCycles (second[(std::size_t) k]);

        for (int k = 0; k < count; ++k)
        {
            const auto i = (std::size_t) k;
            const double b = sinCycles (inner[i] + phase[k]);
            const double saw = sawBlep (second[i], dt[i], 1.0 / dt[i]);
            out[k] = (1.0 - 0.3 * memory[i]) * (c.dualMix * saw + (1.0 - c.dualMix) * b);
        }
    }

    QOB_WIDE_KERNEL void voltage (const DeviceControls& c, DeviceVoice* const* voices, const double* phase, double* out,
                                  int count) noexcept
    {
        Lanes memory, s1, c1;
        for (int k = 0; k < count; ++k)
            memory[(std::size_t) k] = voices[k]->memory;

        for (int k = 0; k < count; ++k)
        {
            s1[(std::size_t) k] = sinCycles (phase[k]);
            c1[(std::size_t) k] = cosCycles (phase[k]);
        }

        for (int k = 0; k < count; ++k)
        {
            const auto i = (std::size_t) k;
            memory[i] = sinCycles (c.voltageFeedback * memory[i] + phase[k] + c.voltageCross * (2.0 * s1[i] * c1[i]));
        }

        for (int k = 0; k < count; ++k)
        {
            const auto i = (std::size_t) k;
            const double level = 0.6 + 0.4 * (c.voltageSin * c1[i] + c.voltageCos * s1[i]); // sin(macro3 + w)
            out[k] = tanhFast (memory[i] * c.voltageDrive) * level;
        }

        for (int k = 0; k < count; ++k)
            voices[k]->memory = static_cast<float> (memory[(std::size_t) k]);
    }

    QOB_WIDE_KERNEL void dna (const DeviceControls& c, DeviceVoice* const* voices, const double* phase,
                              const double* frequency, double* out, int count) noexcept
    {
        Lanes held;
        for (int k = 0; k < count; ++k)
        {
            auto& v = *voices[k];
            double p = v.phases[0] + c.dnaRatio * scalarIncrement (frequency[k], c.inverseSampleRate);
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
            held[(std::size_t) k] = v.memory;
        }

        for (int k = 0; k < count; ++k)
        {
            const double r = held[(std::size_t) k];
            out[k] = c.dnaNoise * r + c.dnaTone * sinCycles (c.dnaDepth * r + phase[k]);
        }
    }
}

void DeviceVoice::renderLanes (const DeviceControls& c, DeviceVoice* const* voices, const double* phase,
                               const double* frequency, double* out, int count) noexcept
{
    count = std::clamp (count, 0, maxLanes);
    switch (c.sound)
    {
        case 5: cluster (c, voices, frequency, out, count); break;
        case 6: digital (c, voices, phase, frequency, out, count); break;
        case 7: pulse (c, voices, phase, frequency, out, count); break;
        case 8: phaseWarp (c, phase, out, count); break;
        case 9: wave (c, phase, frequency, out, count); break;
        case 10: dualEnvelope (c, voices, phase, frequency, out, count); break;
        case 11: voltage (c, voices, phase, out, count); break;
        case 12: dna (c, voices, phase, frequency, out, count); break;
        default: std::fill (out, out + count, 0.0); break;
    }
}

float DeviceVoice::render (const DeviceControls& c, double phase, double frequency) noexcept
{
    DeviceVoice* self = this;
    double out = 0.0;
    renderLanes (c, &self, &phase, &frequency, &out, 1);
    return static_cast<float> (out);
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
