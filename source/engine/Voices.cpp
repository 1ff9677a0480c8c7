// Per-sample work of the eight voice slots: envelope, phase, the thirteen engines, filter, mix.
//
// Each sample runs in three passes over the sounding slots: envelopes and phases, then the
// engine for all of them side by side (so their arithmetic overlaps and vectorises), then
// filter and mix. Everything that does not depend on the voice lives in `voiceControls` and
// is rebuilt only when a control moves.
#include "engine/Engine.h"
#include "engine/VoiceMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qob
{

namespace
{
    using namespace voice_math;

    // The slots sounding this sample, packed so the engine kernels run over plain arrays.
    // Only the first `count` entries are meaningful; the arrays are left uninitialised
    // because clearing them every sample costs more than some engines.
    struct VoiceLanes
    {
        int count = 0;
        std::array<int, Engine::numVoices> slot;
        std::array<double, Engine::numVoices> phase, frequency, left, right;
        std::array<bool, Engine::numVoices> stopped;
    };

    // Sampler read rate per note, root C4.
    const std::array<double, 128> samplerRates = []
    {
        std::array<double, 128> table {};
        for (std::size_t note = 0; note < table.size(); ++note)
            table[note] = std::pow (2.0, (static_cast<double> (note) - 60.0) / 12.0);
        return table;
    }();

    float finiteOr (float x, float fallback) noexcept
    {
        return std::isfinite (x) ? x : fallback;
    }

    float unitOr (float x, float fallback) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : fallback;
    }

    //==========================================================================
    // Shared terms

    void updateEnvelope (VoiceControls& c, const VoiceControls::EnvelopeInputs& in) noexcept
    {
        if (std::memcmp (&in, &c.envelopeInputs, sizeof in) == 0)
            return;
        c.envelopeInputs = in;

        // The 6.9 makes each stage fall to about 0.1 % of its distance in the stated time.
        const double rate = in.sampleRate;
        c.inverseSampleRate = 1.0 / rate;
        const double attackSeconds = std::max (finiteOr (in.attack, 0.001f), 0.001f);
        const double decaySeconds = std::max (finiteOr (in.decay, 0.005f), 0.005f);
        const double releaseSeconds = std::max (finiteOr (in.release, 0.02f), 0.02f);

        c.attackStep = static_cast<float> (1.0 / (rate * attackSeconds));
        // Summing the step in float can land a hair under 1 after exactly sr x attack steps;
        // without this slack a 1 ms attack at 48 kHz would take 49 samples instead of 48.
        c.attackFinish = 1.0f - 0.01f * c.attackStep;
        c.decayCoefficient = static_cast<float> (1.0 - std::exp (-6.9 / (rate * decaySeconds)));
        c.releaseCoefficient = static_cast<float> (std::exp (-6.9 / (rate * releaseSeconds)));
        c.oneShot = in.playMode > 1.5f;
        c.decayTarget = c.oneShot ? 0.0f : unitOr (in.sustain, 1.0f);
        c.gain = unitOr (in.instGain, 0.0f) * 0.23f;
    }

    void updateSound (VoiceControls& c, const VoiceControls::SoundInputs& in) noexcept
    {
        if (std::memcmp (&in, &c.soundInputs, sizeof in) == 0)
            return;
        c.soundInputs = in;

        const double rate = in.sampleRate;
        c.toneValue = unitOr (in.tone, 0.0f);
        c.shapeValue = unitOr (in.shape, 0.0f);
        c.macro3Value = unitOr (in.macro3, 0.0f);
        c.macro4Value = unitOr (in.macro4, 0.0f);
        const double t = c.toneValue, s = c.shapeValue, m3 = c.macro3Value, m4 = c.macro4Value;

        c.filter = static_cast<float> (std::clamp (1.0 - expFast (-twoPi * (t * 15000.0 + 250.0) / rate), 0.01, 1.0));

        c.analogWidth = s * 0.7 + 0.15;
        c.fmRatio = static_cast<int> (m3 * 7.0) + 1;
        c.fmCarrier = t >= 0.5 ? 3.0 : 2.0;
        c.fmDepthB = 3.0 * m4 * inverseTwoPi;
        c.fmDepthD = 3.0 * m3 * inverseTwoPi;
        c.fmIndex = 8.0 * s * inverseTwoPi;
        c.organSecond = 0.7 * s;
        c.organFourth = 0.5 * t;
        c.pluckGain = c.toneValue * 0.014f + 0.485f;

        c.device.update (in.sound, rate, c.toneValue, c.shapeValue, c.macro3Value, c.macro4Value);
    }

    //==========================================================================
    // Engines 0 to 4, over the lanes

    QOB_WIDE_KERNEL void analog (const VoiceControls& c, double sampleRate, VoiceLanes& lanes) noexcept
    {
        for (int k = 0; k < lanes.count; ++k)
        {
            const auto i = (std::size_t) k;
            const double p = lanes.phase[i];
            const double dt = lanes.frequency[i] * c.inverseSampleRate;
            const double inverseDt = sampleRate / lanes.frequency[i];
            // The BLEPs only apply while 0 < dt < 0.5; outside it the plain waves play.
            const double corrected = whenNegative (dt - 0.5, whenNegative (-dt, 1.0, 0.0), 0.0);
            const double step = corrected * blep (p, dt, inverseDt);
            const double pulseStep = corrected * blep (wrapOnce (p + 1.0 - c.analogWidth), dt, inverseDt);
            const double saw = (2.0 * p - 1.0) - step;
            const double square = whenNegative (p - c.analogWidth, 1.0, -1.0) + step - pulseStep;
            lanes.left[i] = 0.35 * square + 0.65 * saw;
        }
    }

    // One pass per sine of the chain, so the voices' sines of a stage run side by side
    // instead of each voice waiting on its own four in a row.
    QOB_WIDE_KERNEL void fm (const VoiceControls& c, VoiceLanes& lanes) noexcept
    {
        const int n = lanes.count;
        auto& p = lanes.phase;
        auto& x = lanes.left;
        for (int k = 0; k < n; ++k)
            x[(std::size_t) k] = sinCycles (c.fmRatio * p[(std::size_t) k]);
        for (int k = 0; k < n; ++k)
            x[(std::size_t) k] = sinCycles (c.fmDepthB * x[(std::size_t) k] + 2.0 * p[(std::size_t) k]);
        for (int k = 0; k < n; ++k)
            x[(std::size_t) k] = sinCycles (c.fmDepthD * x[(std::size_t) k] + c.fmCarrier * p[(std::size_t) k]);
        for (int k = 0; k < n; ++k)
            x[(std::size_t) k] = sinCycles (c.fmIndex * x[(std::size_t) k] + p[(std::size_t) k]);
    }

    // sin w, sin 2w and sin 4w from one sine and cosine by the double-angle identities.
    QOB_WIDE_KERNEL void organ (const VoiceControls& c, VoiceLanes& lanes) noexcept
    {
        for (int k = 0; k < lanes.count; ++k)
        {
            const auto i = (std::size_t) k;
            const double s1 = sinCycles (lanes.phase[i]), c1 = cosCycles (lanes.phase[i]);
            const double s2 = 2.0 * s1 * c1;
            const double c2 = 1.0 - 2.0 * s1 * s1;
            const double s4 = 2.0 * s2 * c2;
            lanes.left[i] = 0.55 * (s1 + c.organSecond * s2 + c.organFourth * s4);
        }
    }

    // Karplus-Strong on each slot's line of `period` frames: read, then average into place.
    void pluck (const VoiceControls& c, std::array<Voice, Engine::numVoices>& voices, VoiceLanes& lanes) noexcept
    {
        for (int k = 0; k < lanes.count; ++k)
        {
            auto& v = voices[(std::size_t) lanes.slot[(std::size_t) k]];
            const int period = std::clamp (v.period, 2, 8192);
            const int i = (v.pluckIndex >= 0 && v.pluckIndex < period) ? v.pluckIndex : 0;
            const int j = i + 1 < period ? i + 1 : 0;
            auto& line = v.pluckBuffer;
            lanes.left[(std::size_t) k] = line[(std::size_t) i];
            line[(std::size_t) i] = c.pluckGain * (line[(std::size_t) i] + line[(std::size_t) j]);
            v.pluckIndex = j;
        }
    }

    // The playable part of the sampler sample; `frames` below 2 means nothing can play.
    struct SamplerRegion
    {
        int frames = 0;
        int start = 0, end = 2;
        bool ordered = false; // start + 2 <= the raw end, so a reversed voice may start at the end
        bool loop = false, reverse = false;
    };

    SamplerRegion samplerRegion (const StereoBuffer& sample, const DeviceSettings& settings) noexcept
    {
        SamplerRegion region;
        const auto shorter = std::min (sample.left.size(), sample.right.size());
        region.frames = static_cast<int> (std::min<std::size_t> (shorter, 0x7fffffff));
        if (region.frames < 2)
            return region;

        const double n = region.frames;
        region.start = std::clamp (static_cast<int> (unitOr (settings.sampleStart, 0.0f) * n), 0, region.frames - 2);
        const int e = static_cast<int> (unitOr (settings.sampleEnd, 1.0f) * n);
        region.ordered = region.start + 2 <= e;
        region.end = region.ordered ? std::min (e, region.frames) : region.start + 2;
        region.loop = settings.sampleLoop > 0.5f;
        region.reverse = settings.sampleReverse > 0.5f;
        return region;
    }

    // Stereo linear interpolation inside the region; a looping voice that has left it wraps
    // back in (either way), any other stops.
    void sampler (const SamplerRegion& region, const StereoBuffer& sample, std::array<Voice, Engine::numVoices>& voices,
                  VoiceLanes& lanes) noexcept
    {
        const double direction = region.reverse ? -1.0 : 1.0;
        for (int k = 0; k < lanes.count; ++k)
        {
            const auto lane = (std::size_t) k;
            auto& v = voices[(std::size_t) lanes.slot[lane]];
            double p = v.samplePosition;
            if (region.frames < 2 || ! std::isfinite (p))
            {
                lanes.stopped[lane] = true;
                continue;
            }

            if (p < region.start || p >= region.end - 1)
            {
                if (! region.loop)
                {
                    lanes.stopped[lane] = true;
                    continue;
                }
                const double length = region.end - region.start - 1;
                double r = std::fmod (p - region.start, length);
                if (r < 0.0)
                    r += length;
                p = region.start + r;
            }

            const int i = std::clamp (static_cast<int> (p), region.start, region.end - 2);
            const double x = p - i;
            const double l = (1.0 - x) * sample.left[(std::size_t) i] + x * sample.left[(std::size_t) i + 1];
            const double r = (1.0 - x) * sample.right[(std::size_t) i] + x * sample.right[(std::size_t) i + 1];
            lanes.left[lane] = std::isfinite (l) ? l : 0.0;
            lanes.right[lane] = std::isfinite (r) ? r : 0.0;
            // The rate ignores the pitch modulation: samples are stored at the engine's rate.
            v.samplePosition = p + direction * samplerRates[(std::size_t) std::clamp (v.note, 0, 127)];
        }
    }

    //==========================================================================

    // Envelope step of one slot; false when the slot has just fallen silent and been freed.
    inline bool advanceEnvelope (Voice& v, const VoiceControls& c) noexcept
    {
        if (v.releasing)
        {
            v.envelope *= c.releaseCoefficient;
        }
        else if (! v.attackDone)
        {
            v.envelope += c.attackStep;
            if (v.envelope >= c.attackFinish)
            {
                v.envelope = 1.0f;
                v.attackDone = true;
            }
        }
        else
        {
            v.envelope += c.decayCoefficient * (c.decayTarget - v.envelope);
        }

        // A one-shot voice is only freed on its way down: during a slow attack its level
        // starts below the threshold too, and freeing it there would lose the note.
        if (v.envelope < 0.0001f && (v.releasing || (c.oneShot && v.attackDone)))
        {
            v.active = false;
            return false;
        }
        return true;
    }
}

double Engine::samplerTriggerPosition() const noexcept
{
    const auto region = samplerRegion (sample, settings);
    if (region.frames < 2)
        return 0.0;
    return (region.reverse && region.ordered) ? region.end - 2 : region.start;
}

Frame Engine::renderVoices() noexcept
{
    auto& c = voiceControls;
    updateEnvelope (c, { sampleRate, attack, release, settings.decay, settings.sustainLevel, settings.playMode, instGain });

    // The modulation moves pitch by at most an octave; anything wilder is held to ten
    // octaves so the phase arithmetic stays exact.
    const double pitch = std::isfinite (pitchFactor) ? std::clamp (pitchFactor, 1.0 / 1024.0, 1024.0) : 1.0;
    const double phaseStep = pitch * c.inverseSampleRate;

    VoiceLanes lanes;
    for (int s = 0; s < numVoices; ++s)
    {
        auto& v = voices[(std::size_t) s];
        if (! v.active || ! advanceEnvelope (v, c))
            continue;

        // The phase passes 1 about once a period, so a plain branch beats branch-free
        // wrapping here (which would cost moves between register files in scalar code).
        double phase = v.phase + v.frequency * phaseStep;
        if (phase >= 1.0)
            phase = wrap (phase);
        v.phase = phase;

        const auto lane = (std::size_t) lanes.count++;
        lanes.slot[lane] = s;
        lanes.phase[lane] = phase;
        lanes.frequency[lane] = v.frequency;
        lanes.stopped[lane] = false;
    }
    if (lanes.count == 0)
        return {};

    updateSound (c, { sampleRate, sound, modulatedTone, modulatedShape, settings.macro3, settings.macro4 });

    bool stereo = false;
    switch (sound)
    {
        case 0: analog (c, sampleRate, lanes); break;
        case 1: fm (c, lanes); break;
        case 2: organ (c, lanes); break;
        case 3: pluck (c, voices, lanes); break;
        case 4:
            sampler (samplerRegion (sample, settings), sample, voices, lanes);
            stereo = true;
            break;
        case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
        {
            std::array<DeviceVoice*, numVoices> devices;
            for (int k = 0; k < lanes.count; ++k)
                devices[(std::size_t) k] = &voices[(std::size_t) lanes.slot[(std::size_t) k]].device;
            DeviceVoice::renderLanes (c.device, devices.data(), lanes.phase.data(), lanes.frequency.data(),
                                      lanes.left.data(), lanes.count);
            break;
        }
        default:
            // An unknown engine is silent, but its notes still run their envelopes.
            std::fill (lanes.left.begin(), lanes.left.begin() + lanes.count, 0.0);
            break;
    }

    float sumLeft = 0.0f, sumRight = 0.0f;
    for (int k = 0; k < lanes.count; ++k)
    {
        const auto lane = (std::size_t) k;
        auto& v = voices[(std::size_t) lanes.slot[lane]];
        if (lanes.stopped[lane])
        {
            v.active = false;
            continue;
        }

        const auto left = static_cast<float> (lanes.left[lane]);
        const auto right = stereo ? static_cast<float> (lanes.right[lane]) : left;
        v.filterLeft += (left - v.filterLeft) * c.filter;
        v.filterRight += (right - v.filterRight) * c.filter;

        const float g = v.envelope * v.velocity * c.gain;
        sumLeft += g * v.filterLeft;
        sumRight += g * v.filterRight;
    }
    return { sumLeft, sumRight };
}

} // namespace qob
