// The yardstick every speed figure is given against: a deliberately naive additive synth
// that any core runs at a speed proportional to its own, so a ratio to it means the same
// on a fast core, a slow one, or one shared with other work.
//
// Eight voices, each the sum of 16 partials sin(phase_p) / p, float phases advanced by
// 2 pi f p / 48000 and wrapped at 2 pi, f = 110 (1 + 0.25 v) Hz for voice v, one envelope
// multiply per voice, mixed to stereo. No tables, no vectors, no tricks: a library sine per
// partial, as a first attempt would be written.
#pragma once

#include <array>
#include <cmath>

namespace bench_support
{

class ReferenceSynth
{
public:
    static constexpr int voices = 8;
    static constexpr int partials = 16;
    static constexpr double rate = 48000.0;

    ReferenceSynth()
    {
        for (int v = 0; v < voices; ++v)
        {
            const double f = 110.0 * (1.0 + 0.25 * v);
            for (int p = 0; p < partials; ++p)
            {
                increment[v][p] = static_cast<float> (twoPi * f * (p + 1) / rate);
                phase[v][p] = 0.0f;
            }
            envelope[v] = 0.1f;
            pan[v] = static_cast<float> (v) / (voices - 1);
        }
    }

    void render (float* left, float* right, int frames) noexcept
    {
        for (int i = 0; i < frames; ++i)
        {
            float l = 0.0f, r = 0.0f;
            for (int v = 0; v < voices; ++v)
            {
                float sum = 0.0f;
                for (int p = 0; p < partials; ++p)
                {
                    sum += std::sin (phase[v][p]) / static_cast<float> (p + 1);
                    phase[v][p] += increment[v][p];
                    if (phase[v][p] >= twoPiF)
                        phase[v][p] -= twoPiF;
                }
                const float out = sum * envelope[v];
                l += out * (1.0f - pan[v]);
                r += out * pan[v];
            }
            left[i] = l;
            right[i] = r;
        }
    }

private:
    static constexpr double twoPi = 6.283185307179586;
    static constexpr float twoPiF = 6.2831853f;

    std::array<std::array<float, partials>, voices> phase {}, increment {};
    std::array<float, voices> envelope {}, pan {};
};

} // namespace bench_support
