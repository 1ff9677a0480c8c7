// Per-sample work of the eight voice slots: envelope, phase, the thirteen engines, filter, mix.
//
// Pluck and the Sampler, whose work is scalar, take each slot from envelope to mix in one go.
// The other engines run all eight slots side by side, slot k in lane k, in three passes:
// phases, then the engine over every lane (a lane that is not sounding is computed too and
// keeps its old state), then envelopes, filter and mix. Over a stretch of frames with no note
// coming or going (renderVoiceRun) the slots' state stays in lanes from frame to frame; a
// single frame (renderVoices) works on the slots in place. Everything that does not depend on
// the voice lives in `voiceControls` and is rebuilt only when a control moves.
#include "engine/Engine.h"
#include "engine/VoiceMath.h"

// The slot lanes below are wide vectors handed between functions of this file only (inlined
// into the wide kernels), so GCC's note that such a call would change with the instruction set
// does not concern any interface.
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

    constexpr std::size_t numSlots = Engine::numVoices;
    static_assert (numSlots == FrequencyLanes::size && numSlots == DeviceVoice::lanes, "one lane per slot");
    using SlotValues = std::array<double, numSlots>;

    // One sample of the eight slots; lane k is slot k. Left unset: clearing it every sample
    // costs more than some engines, and every lane is written before it is read.
    struct SlotLanes
    {
        SlotValues left;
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
        if (in.same (c.envelopeInputs))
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
        if (in.same (c.soundInputs))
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

    inline void analog (const VoiceControls& c, const SlotValues& phase, SlotLanes& lanes) noexcept
    {
        const auto& f = c.slots;
        for (std::size_t k = 0; k < numSlots; ++k)
        {
            const double p = phase[k];
            const double dt = f.step[k], inverseDt = f.inverseStep[k];
            // The BLEPs only apply while 0 < dt < 0.5; outside it the plain waves play.
            const double corrected = whenNegative (dt - 0.5, whenNegative (-dt, 1.0, 0.0), 0.0);
            const double step = corrected * blep (p, dt, inverseDt);
            const double pulseStep = corrected * blep (wrapOnce (p + 1.0 - c.analogWidth), dt, inverseDt);
            const double saw = (2.0 * p - 1.0) - step;
            const double square = whenNegative (p - c.analogWidth, 1.0, -1.0) + step - pulseStep;
            lanes.left[k] = 0.35 * square + 0.65 * saw;
        }
    }

    // One pass per sine of the chain, so the voices' sines of a stage run side by side
    // instead of each voice waiting on its own four in a row.
    inline void fm (const VoiceControls& c, const SlotValues& p, SlotLanes& lanes) noexcept
    {
        auto& x = lanes.left;
        for (std::size_t k = 0; k < numSlots; ++k)
            x[k] = sinCycles (c.fmRatio * p[k]);
        for (std::size_t k = 0; k < numSlots; ++k)
            x[k] = sinCycles (c.fmDepthB * x[k] + 2.0 * p[k]);
        for (std::size_t k = 0; k < numSlots; ++k)
            x[k] = sinCycles (c.fmDepthD * x[k] + c.fmCarrier * p[k]);
        for (std::size_t k = 0; k < numSlots; ++k)
            x[k] = sinCycles (c.fmIndex * x[k] + p[k]);
    }

    // sin w, sin 2w and sin 4w from one sine and cosine by the double-angle identities.
    inline void organ (const VoiceControls& c, const SlotValues& phase, SlotLanes& lanes) noexcept
    {
        for (std::size_t k = 0; k < numSlots; ++k)
        {
            const double s1 = sinCycles (phase[k]), c1 = cosCycles (phase[k]);
            const double s2 = 2.0 * s1 * c1;
            const double c2 = 1.0 - 2.0 * s1 * s1;
            const double s4 = 2.0 * s2 * c2;
            lanes.left[k] = 0.55 * (s1 + c.organSecond * s2 + c.organFourth * s4);
        }
    }

    // Karplus-Strong on each slot's line of `period` frames: read, then average into place.
    // One sample of a slot.
    inline double pluck (const VoiceControls& c, Voice& v) noexcept
    {
        const int period = std::clamp (v.period, 2, 8192);
        const int i = (v.pluckIndex >= 0 && v.pluckIndex < period) ? v.pluckIndex : 0;
        const int j = i + 1 < period ? i + 1 : 0;
        auto& line = v.pluckBuffer;
        const double out = line[(std::size_t) i];
        line[(std::size_t) i] = c.pluckGain * (line[(std::size_t) i] + line[(std::size_t) j]);
        v.pluckIndex = j;
        return out;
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
    // back in (either way), any other stops. One sample of a slot; false when it stops.
    inline bool sampler (const SamplerRegion& region, const StereoBuffer& sample, Voice& v, double& left,
                         double& right) noexcept
    {
        double p = v.samplePosition;
        if (region.frames < 2 || ! std::isfinite (p))
            return false;

        if (p < region.start || p >= region.end - 1)
        {
            if (! region.loop)
                return false;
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
        left = std::isfinite (l) ? l : 0.0;
        right = std::isfinite (r) ? r : 0.0;
        // The rate ignores the pitch modulation: samples are stored at the engine's rate.
        const double direction = region.reverse ? -1.0 : 1.0;
        v.samplePosition = p + direction * samplerRates[(std::size_t) std::clamp (v.note, 0, 127)];
        return true;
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

    // The phase passes 1 about once a period, so a plain test beats branch-free wrapping here
    // (which would cost moves between register files in scalar code).
    inline double advancedPhase (double phase, double frequency, double phaseStep) noexcept
    {
        const double next = phase + frequency * phaseStep;
        return next >= 1.0 ? wrap (next) : next;
    }

    // Envelope and phase of one slot; false when it does not sound this sample.
    inline bool advanceSlot (const VoiceControls& c, double phaseStep, Voice& v) noexcept
    {
        if (! v.active || ! advanceEnvelope (v, c))
            return false;
        v.phase = advancedPhase (v.phase, v.frequency, phaseStep);
        return true;
    }

    // The one-pole filter and mix of one sounding slot.
    inline void filterAndMixSlot (const VoiceControls& c, Voice& v, double leftSample, double rightSample,
                                  Frame& sum) noexcept
    {
        const auto left = static_cast<float> (leftSample);
        const auto right = static_cast<float> (rightSample);
        v.filterLeft += (left - v.filterLeft) * c.filter;
        v.filterRight += (right - v.filterRight) * c.filter;
        const float g = v.envelope * v.velocity * c.gain;
        sum.left += g * v.filterLeft;
        sum.right += g * v.filterRight;
    }

    // The state of the eight slots an engine that runs them side by side works on, held in
    // lanes for a run of frames instead of being read from and written back to the slots every
    // frame. Frequencies, velocities and notes do not change within a run; a slot that falls
    // silent stays silent until the run ends (a new note only comes between runs). Flags are
    // lane masks (all bits set for true), so the per-frame steps run every slot side by side.
    typedef float SlotFloats __attribute__ ((vector_size (32)));
    typedef std::int32_t SlotMasks __attribute__ ((vector_size (32)));
    typedef double SlotDoubles __attribute__ ((vector_size (64)));
    typedef std::int64_t SlotLongs __attribute__ ((vector_size (64)));
    static_assert (numSlots == 8, "eight lanes");

    inline SlotFloats choose (SlotMasks mask, SlotFloats a, SlotFloats b) noexcept
    {
        return (SlotFloats) ((mask & (SlotMasks) a) | (~mask & (SlotMasks) b));
    }

    inline SlotDoubles choose (SlotLongs mask, SlotDoubles a, SlotDoubles b) noexcept
    {
        return (SlotDoubles) ((mask & (SlotLongs) a) | (~mask & (SlotLongs) b));
    }

    // The slot masks widened to the double lanes.
    inline SlotLongs widened (SlotMasks mask) noexcept
    {
        return __builtin_convertvector (mask, SlotLongs);
    }

    struct alignas (64) SlotRun
    {
        SlotDoubles phase, frequency;
        SlotFloats envelope, velocity, filterLeft, filterRight;
        SlotMasks active, releasing, attackDone;
        SlotMasks wasActive; // active at the start of the frame being worked out

        explicit SlotRun (const std::array<Voice, Engine::numVoices>& voices) noexcept
        {
            for (std::size_t k = 0; k < numSlots; ++k)
            {
                const auto& v = voices[k];
                active[k] = v.active ? -1 : 0;
                releasing[k] = v.releasing ? -1 : 0;
                attackDone[k] = v.attackDone ? -1 : 0;
                phase[k] = v.phase;
                frequency[k] = v.frequency;
                envelope[k] = v.envelope;
                velocity[k] = v.velocity;
                filterLeft[k] = v.filterLeft;
                filterRight[k] = v.filterRight;
            }
        }

        void storeTo (std::array<Voice, Engine::numVoices>& voices) const noexcept
        {
            for (std::size_t k = 0; k < numSlots; ++k)
            {
                auto& v = voices[k];
                v.active = active[k] != 0;
                v.attackDone = attackDone[k] != 0;
                v.phase = phase[k];
                v.envelope = envelope[k];
                v.filterLeft = filterLeft[k];
                v.filterRight = filterRight[k];
            }
        }

        bool anyActive() const noexcept
        {
            return (active[0] | active[1] | active[2] | active[3] | active[4] | active[5] | active[6] | active[7]) != 0;
        }
    };

    // The phase of every active slot one frame on: advancedPhase, lane by lane.
    inline void advanceSlotPhases (SlotRun& run, double phaseStep) noexcept
    {
        constexpr double magic = 6755399441055744.0; // roundNearest, lane by lane
        const SlotDoubles next = run.phase + run.frequency * phaseStep;
        const SlotDoubles nearest = (next + magic) - magic;
        const SlotDoubles floor = nearest - choose ((SlotLongs) (next - nearest) >> 63, SlotDoubles {} + 1.0, SlotDoubles {});
        const SlotDoubles fraction = next - floor;
        const SlotDoubles wrapped = choose ((SlotLongs) (fraction - 1.0) >> 63, fraction, SlotDoubles {});
        // next >= 1 from the sign of next - 1 (exact here, and never -0): a floating
        // comparison would be taken lane by lane.
        const SlotDoubles moved = choose (~((SlotLongs) (next - 1.0) >> 63), wrapped, next);
        run.phase = choose (widened (run.active), moved, run.phase);
    }

    // The envelope of every slot that was active (advanceEnvelope, lane by lane), then the
    // one-pole filter and the mix of those still sounding, after an engine that ran the slots
    // side by side into `out`. The sum is taken in slot order, as slot by slot; a lane that
    // does not sound adds +0, which leaves a sum that started at +0 as it is.
    inline Frame slotEnvelopesFilterAndMix (SlotRun& run, const VoiceControls& c, const SlotValues& out) noexcept
    {
        const auto wasActive = run.wasActive;
        const auto e = run.envelope;
        const SlotFloats released = e * c.releaseCoefficient;
        const SlotFloats rising = e + c.attackStep;
        // Comparisons from the sign of a difference, as above (these differences are exact).
        const SlotMasks reached = ~((SlotMasks) (rising - c.attackFinish) >> 31);
        const SlotFloats attacked = choose (reached, SlotFloats {} + 1.0f, rising);
        const SlotFloats decayed = e + c.decayCoefficient * (c.decayTarget - e);
        const SlotFloats next = choose (run.releasing, released, choose (run.attackDone, decayed, attacked));
        const SlotMasks done = run.attackDone | (~run.releasing & reached);
        const SlotMasks oneShot = c.oneShot ? ~SlotMasks {} : SlotMasks {};
        const SlotMasks ends = ((SlotMasks) (next - 0.0001f) >> 31) & (run.releasing | (oneShot & done));

        run.envelope = choose (wasActive, next, e);
        run.attackDone = (wasActive & done) | (~wasActive & run.attackDone);
        const SlotMasks sounding = wasActive & ~ends;
        run.active &= ~(wasActive & ends);

        SlotDoubles wide;
        std::memcpy (&wide, out.data(), sizeof wide);
        const SlotFloats x = __builtin_convertvector (wide, SlotFloats);
        run.filterLeft = choose (sounding, run.filterLeft + (x - run.filterLeft) * c.filter, run.filterLeft);
        run.filterRight = choose (sounding, run.filterRight + (x - run.filterRight) * c.filter, run.filterRight);
        const SlotFloats g = run.envelope * run.velocity * c.gain;
        const SlotFloats termLeft = choose (sounding, g * run.filterLeft, SlotFloats {});
        const SlotFloats termRight = choose (sounding, g * run.filterRight, SlotFloats {});

        Frame sum;
        for (std::size_t k = 0; k < numSlots; ++k)
        {
            sum.left += termLeft[k];
            sum.right += termRight[k];
        }
        return sum;
    }

    // Frames of the engines that run the slots side by side, with unchanging controls: phases,
    // the engine over every lane, envelopes, filter and mix, frame after frame, built for the
    // widest vectors at hand. Stops early when no slot is left sounding; returns the frames
    // done. The device engines read each lane's phase through `phases`, which point into
    // `phase`.
    QOB_WIDE_KERNEL int slotFrames (SlotRun& run, const VoiceControls& c, int sound, double phaseStep, int frames,
                                    DeviceVoice* const* devices, const double* const* phases, SlotValues& phase,
                                    float* left, float* right) noexcept
    {
        int i = 0;
        for (; i < frames && run.anyActive(); ++i)
        {
            run.wasActive = run.active;
            advanceSlotPhases (run, phaseStep);
            std::memcpy (phase.data(), &run.phase, sizeof phase);

            SlotLanes lanes;
            switch (sound)
            {
                case 0: analog (c, phase, lanes); break;
                case 1: fm (c, phase, lanes); break;
                case 2: organ (c, phase, lanes); break;
                case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
                {
                    std::array<bool, numSlots> activeLanes;
                    for (std::size_t k = 0; k < numSlots; ++k)
                        activeLanes[k] = run.wasActive[k] != 0;
                    DeviceVoice::renderLanes (c.device, devices, phases, activeLanes.data(), c.slots, lanes.left.data());
                    break;
                }
                default:
                    // An unknown engine is silent, but its notes still run their envelopes.
                    lanes.left.fill (0.0);
                    break;
            }

            const auto sum = slotEnvelopesFilterAndMix (run, c, lanes.left);
            left[i] = sum.left;
            right[i] = sum.right;
        }
        return i;
    }

    // Engines 0 to 2 for a single frame, built for the widest vectors at hand.
    QOB_WIDE_KERNEL void oneFrame (int sound, const VoiceControls& c, const SlotValues& phase, SlotLanes& lanes) noexcept
    {
        switch (sound)
        {
            case 0: analog (c, phase, lanes); break;
            case 1: fm (c, phase, lanes); break;
            default: organ (c, phase, lanes); break;
        }
    }

    // Pluck and the Sampler run slot by slot, each slot from envelope to mix in one go: their
    // work is scalar anyway, and passing the slots' samples through lane arrays costs more.
    template <typename SlotSample>
    Frame renderSlotBySlot (const VoiceControls& c, double phaseStep, std::array<Voice, Engine::numVoices>& voices,
                            SlotSample&& sampleOf) noexcept
    {
        Frame sum;
        for (auto& v : voices)
        {
            if (! advanceSlot (c, phaseStep, v))
                continue;
            double left = 0.0, right = 0.0;
            if (! sampleOf (v, left, right))
            {
                v.active = false;
                continue;
            }
            filterAndMixSlot (c, v, left, right, sum);
        }
        return sum;
    }

}

double Engine::samplerTriggerPosition() const noexcept
{
    const auto region = samplerRegion (sample, settings);
    if (region.frames < 2)
        return 0.0;
    return (region.reverse && region.ordered) ? region.end - 2 : region.start;
}

// A single frame works on the slots in place: for one frame, moving their state into lanes
// and back costs more than it saves.
Frame Engine::renderVoices() noexcept
{
    auto& c = voiceControls;
    updateEnvelope (c, { sampleRate, attack, release, settings.decay, settings.sustainLevel, settings.playMode, instGain });

    bool any = false;
    for (const auto& v : voices)
        any = any || v.active;
    if (! any)
        return {};

    updateSound (c, { sampleRate, sound, modulatedTone, modulatedShape, settings.macro3, settings.macro4 });
    // As in renderVoiceRun.
    const double pitch = std::isfinite (pitchFactor) ? std::clamp (pitchFactor, 1.0 / 1024.0, 1024.0) : 1.0;
    const double phaseStep = pitch * c.inverseSampleRate;

    if (sound == 3)
        return renderSlotBySlot (c, phaseStep, voices, [&c] (Voice& v, double& left, double& right) noexcept
        {
            left = right = pluck (c, v);
            return true;
        });
    if (sound == 4)
    {
        const auto region = samplerRegion (sample, settings);
        return renderSlotBySlot (c, phaseStep, voices, [&region, this] (Voice& v, double& left, double& right) noexcept
        { return sampler (region, sample, v, left, right); });
    }

    // The engine runs before the envelopes, as in renderVoiceRun.
    std::array<bool, numSlots> active;
    SlotValues frequency, phase;
    for (std::size_t k = 0; k < numSlots; ++k)
    {
        auto& v = voices[k];
        active[k] = v.active;
        frequency[k] = v.frequency;
        if (v.active)
            v.phase = advancedPhase (v.phase, v.frequency, phaseStep);
        phase[k] = v.phase;
    }
    c.slots.update (frequency, sampleRate);

    SlotLanes lanes;
    switch (sound)
    {
        case 0: case 1: case 2:
            oneFrame (sound, c, phase, lanes);
            break;
        case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
        {
            if (c.slotDevices[0] != &voices[0].device)
                for (std::size_t k = 0; k < numSlots; ++k)
                {
                    c.slotDevices[k] = &voices[k].device;
                    c.slotPhases[k] = &voices[k].phase;
                }
            DeviceVoice::renderLanes (c.device, c.slotDevices.data(), c.slotPhases.data(), active.data(), c.slots,
                                      lanes.left.data());
            break;
        }
        default:
            lanes.left.fill (0.0);
            break;
    }

    std::array<bool, numSlots> sounding;
    for (std::size_t k = 0; k < numSlots; ++k)
        sounding[k] = active[k] && advanceEnvelope (voices[k], c);

    Frame sum;
    for (std::size_t k = 0; k < numSlots; ++k)
        if (sounding[k])
            filterAndMixSlot (c, voices[k], lanes.left[k], lanes.left[k], sum);
    return sum;
}

void Engine::renderVoiceRun (int frames, const float* toneOf, const float* shapeOf, const double* pitchOf,
                             float* left, float* right) noexcept
{
    auto& c = voiceControls;
    updateEnvelope (c, { sampleRate, attack, release, settings.decay, settings.sustainLevel, settings.playMode, instGain });

    // Each frame's modulated controls, the current ones where none are given.
    const auto controlsAt = [&] (int i)
    {
        updateSound (c, { sampleRate, sound, toneOf != nullptr ? toneOf[i] : modulatedTone,
                          shapeOf != nullptr ? shapeOf[i] : modulatedShape, settings.macro3, settings.macro4 });
        // The modulation moves pitch by at most an octave; anything wilder is held to ten
        // octaves so the phase arithmetic stays exact.
        const double factor = pitchOf != nullptr ? pitchOf[i] : pitchFactor;
        const double pitch = std::isfinite (factor) ? std::clamp (factor, 1.0 / 1024.0, 1024.0) : 1.0;
        return pitch * c.inverseSampleRate;
    };
    const auto silence = [left, right, frames] (int from)
    {
        std::fill (left + from, left + frames, 0.0f);
        std::fill (right + from, right + frames, 0.0f);
    };

    if (sound == 3 || sound == 4)
    {
        const auto region = samplerRegion (sample, settings);
        for (int i = 0; i < frames; ++i)
        {
            bool any = false;
            for (const auto& v : voices)
                any = any || v.active;
            if (! any)
                return silence (i);

            const auto phaseStep = controlsAt (i);
            const auto sum = sound == 3
                ? renderSlotBySlot (c, phaseStep, voices, [&c] (Voice& v, double& l, double& r) noexcept
                                    {
                                        l = r = pluck (c, v);
                                        return true;
                                    })
                : renderSlotBySlot (c, phaseStep, voices, [&region, this] (Voice& v, double& l, double& r) noexcept
                                    { return sampler (region, sample, v, l, r); });
            left[i] = sum.left;
            right[i] = sum.right;
        }
        return;
    }

    // The other engines run the slots side by side, and before the envelopes: the engine's
    // work is a long chain of dependent steps, and the envelopes, which do not wait on it, then
    // run in its shadow. So the engine also plays a slot whose envelope falls silent in this
    // sample; that slot is freed without being heard, and its phase and engine state (one
    // sample on) mean nothing once it is free: a new note resets them.
    SlotRun run (voices);
    if (! run.anyActive())
        return silence (0);

    SlotValues frequency;
    std::memcpy (frequency.data(), &run.frequency, sizeof frequency);
    c.slots.update (frequency, sampleRate);
    // The device engines read each lane's phase through a pointer; these point into the
    // copy of the phases each frame hands to the engines.
    std::array<DeviceVoice*, numSlots> devices;
    std::array<const double*, numSlots> phases;
    SlotValues phase {};
    for (std::size_t k = 0; k < numSlots; ++k)
    {
        devices[k] = &voices[k].device;
        phases[k] = &phase[k];
    }

    // With controls that hold still the whole stretch goes at once; moving ones are set
    // afresh every frame.
    int i = 0;
    if (toneOf == nullptr && shapeOf == nullptr && pitchOf == nullptr)
    {
        i = slotFrames (run, c, sound, controlsAt (0), frames, devices.data(), phases.data(), phase, left, right);
    }
    else
    {
        for (; i < frames && run.anyActive(); ++i)
            slotFrames (run, c, sound, controlsAt (i), 1, devices.data(), phases.data(), phase, left + i, right + i);
    }
    run.storeTo (voices);
    silence (i);
}

} // namespace qob
