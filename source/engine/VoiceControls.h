// Terms every voice (or every drum pad) shares within one sample, built from the controls and
// rebuilt only when one of those controls moves: exponentials, powers and tables stay out of
// the per-voice work.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace qob
{

// Bitwise equality of control inputs. A NaN input then matches itself instead of forcing a
// rebuild every sample, and comparing field by field lets each load forward straight from the
// store that just wrote it (a block compare of the freshly built record reads wider words
// than were stored, and stalls on every sample).
inline bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

inline bool sameBits (double a, double b) noexcept
{
    std::uint64_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}

struct DeviceVoice;

// What each voice slot's frequency alone decides at the current rate, one lane per slot. The
// divisions behind them would otherwise run every sample; they are redone only when a slot's
// frequency (bitwise) or the rate moves, which is at a new note.
struct FrequencyLanes
{
    static constexpr int size = 8;
    using Values = std::array<double, size>;

    // Rebuilds every lane when any frequency or the rate differs from the last call.
    void update (const Values& newFrequency, double newSampleRate) noexcept
    {
        bool same = sameBits (newSampleRate, sampleRate);
        for (std::size_t k = 0; k < size; ++k)
            same = same && sameBits (newFrequency[k], frequency[k]);
        if (! same)
            rebuild (newFrequency, newSampleRate);
    }

    void rebuild (const Values& newFrequency, double newSampleRate) noexcept
    {
        // Unique across every set of lanes, so terms cached elsewhere for one set are never
        // taken for another's.
        static std::atomic<std::uint64_t> rebuilds { 0 };
        version = rebuilds.fetch_add (1, std::memory_order_relaxed) + 1;
        frequency = newFrequency;
        sampleRate = newSampleRate;
        const double inverseRate = 1.0 / newSampleRate;
        for (std::size_t k = 0; k < size; ++k)
        {
            const double f = newFrequency[k];
            step[k] = f * inverseRate;
            inverseStep[k] = newSampleRate / f;
            // Every device engine but Phase, Wave and Voltage holds its increment below Nyquist.
            increment[k] = step[k] < 0.45 ? step[k] : 0.45;
            inverseIncrement[k] = 1.0 / increment[k];
            waveOrder[k] = 0.44 * newSampleRate / f;
        }
    }

    Values frequency {};
    double sampleRate = 0.0;
    std::uint64_t version = 0; // new with every rebuild

    Values step {}, inverseStep {};           // f / rate (as f x 1 / rate) and rate / f
    Values increment {}, inverseIncrement {}; // f / rate held to 0.45, and its inverse
    Values waveOrder {};                      // the highest partial below 0.44 x the rate
};

// The voice-independent terms of the device engines (sound values 5 to 12). Every control
// arrives already clamped to its range and finite.
struct DeviceControls
{
    static constexpr int waveHarmonics = 16;

    // Rebuilds what `sound` needs when any input differs from the last call.
    void update (int sound, double sampleRate, float tone, float shape, float macro3, float macro4) noexcept;

    int sound = -1;
    double sampleRate = 0.0, inverseSampleRate = 0.0;
    float tone = -1.0f, shape = -1.0f, macro3 = -1.0f, macro4 = -1.0f;

    // Cluster: the seven saw ratios, their inverses and their weights (0.25 folded in).
    std::array<double, 7> clusterRatio {};
    std::array<double, 7> clusterInverse {};
    std::array<double, 7> clusterWeight {};

    // Digital
    double digitalRatio = 1.0, digitalShape = 0.0, digitalDepth = 0.0, digitalLevels = 4.0;

    // Pulse
    double pulseWidth = 0.5, pulseRatio = 1.0, pulseModulation = 0.0, pulseSecond = 0.0;

    // Phase
    double phaseKnee = 0.5, phaseBelow = 1.0, phaseAbove = 1.0, phaseHarmonic = 1.0, phaseDepth = 0.0;

    // Wave: sum = sum of waveSin[h] sin(h w) + waveCos[h] cos(h w), the 0.65 folded in.
    // The parts hang off different controls, so each is cached on its own.
    double waveLimit = 0.0;
    std::array<double, waveHarmonics> waveSin {}, waveCos {};
    std::uint64_t waveVersion = 0; // moves on whenever waveSin or waveCos change
    // The same per lane, a partial above the lane's highest one silent; built by
    // prepareLanes for the lanes at hand when the terms or the lanes have changed.
    mutable std::array<std::array<double, 8>, waveHarmonics> waveSinLanes {}, waveCosLanes {};
    mutable std::uint64_t waveLanesOf = ~std::uint64_t {}, waveLanesFrequencies = ~std::uint64_t {};
    void prepareLanes (const struct FrequencyLanes& lanes) const noexcept;
    float wavePowerOf = -1.0f, wavePhaseOf = -1.0f;
    std::array<double, waveHarmonics> wavePower {}, wavePhaseSin {}, wavePhaseCos {};

    // Dual Envelope
    double dualRatio = 1.0, dualDepth = 0.0, dualMix = 0.0;
    float dualFollow = 0.0f;

    // Voltage
    double voltageFeedback = 0.0, voltageCross = 0.0, voltageDrive = 1.0, voltageSin = 0.0, voltageCos = 1.0;

    // DNA
    double dnaRatio = 1.0, dnaDepth = 0.0, dnaNoise = 0.0, dnaTone = 1.0;
};

// Everything the engine's voice loop reads besides the slot itself.
struct VoiceControls
{
    // The raw inputs each group of terms was built from, compared bitwise every sample.
    struct EnvelopeInputs
    {
        double sampleRate = 0.0;
        float attack = -1.0f, release = -1.0f, decay = -1.0f, sustain = -1.0f, playMode = -1.0f, instGain = -1.0f;

        bool same (const EnvelopeInputs& o) const noexcept
        {
            return sameBits (sampleRate, o.sampleRate) && sameBits (attack, o.attack) && sameBits (release, o.release)
                   && sameBits (decay, o.decay) && sameBits (sustain, o.sustain) && sameBits (playMode, o.playMode)
                   && sameBits (instGain, o.instGain);
        }
    };
    struct SoundInputs
    {
        double sampleRate = 0.0;
        int sound = -1;
        float tone = -1.0f, shape = -1.0f, macro3 = -1.0f, macro4 = -1.0f;

        bool same (const SoundInputs& o) const noexcept
        {
            return sound == o.sound && sameBits (sampleRate, o.sampleRate) && sameBits (tone, o.tone)
                   && sameBits (shape, o.shape) && sameBits (macro3, o.macro3) && sameBits (macro4, o.macro4);
        }
    };

    EnvelopeInputs envelopeInputs;
    SoundInputs soundInputs;

    // Envelope, phase and mix
    double inverseSampleRate = 1.0 / 48000.0;
    float attackStep = 1.0f;   // per sample, capped at 1
    float attackFinish = 1.0f; // within a hundredth of a step of 1 counts as reached
    float decayCoefficient = 1.0f, decayTarget = 1.0f, releaseCoefficient = 0.0f;
    bool oneShot = false;
    float gain = 0.0f; // instGain x 0.23

    // Sound: the voice filter and engines 0 to 3, from the clamped controls
    float filter = 1.0f; // one-pole coefficient from tone
    float toneValue = 0.5f, shapeValue = 0.5f, macro3Value = 0.0f, macro4Value = 0.0f;
    double analogWidth = 0.5;
    double fmRatio = 1.0, fmCarrier = 2.0, fmDepthB = 0.0, fmDepthD = 0.0, fmIndex = 0.0;
    double organSecond = 0.0, organFourth = 0.0;
    float pluckGain = 0.49f;

    DeviceControls device;
    FrequencyLanes slots;

    // Where each slot keeps its device state and its phase, for the device engines when a
    // single frame is rendered. Set by the engine that owns the slots, which checks them every
    // frame (a moved engine sets them again): built afresh each frame, they would be read back
    // right after being written.
    std::array<DeviceVoice*, FrequencyLanes::size> slotDevices {};
    std::array<const double*, FrequencyLanes::size> slotPhases {};

};

// The drum device's terms: values derived from the drum controls (rebuilt when one moves),
// and each pad's decaying terms laid out side by side, carried from sample to sample by one
// multiply or rotation each instead of an exponential or a sine.
struct DrumControls
{
    static constexpr int numPads = 8;
    using PadValues = std::array<double, numPads>;

    struct Inputs
    {
        double sampleRate = 0.0;
        float mode = -1.0f, pitch = -1.0f, decay = -1.0f, colour = -1.0f, shape = -1.0f, gain = -1.0f;

        bool same (const Inputs& o) const noexcept
        {
            return sameBits (sampleRate, o.sampleRate) && sameBits (mode, o.mode) && sameBits (pitch, o.pitch)
                   && sameBits (decay, o.decay) && sameBits (colour, o.colour) && sameBits (shape, o.shape)
                   && sameBits (gain, o.gain);
        }
    };
    Inputs inputs;

    int mode = 0;              // 0 SYNTH, 1 SLICES, 2 KIT
    double inverseRate = 0.0;  // 1 / sr, kept out of the kick's chain of dependent steps
    double tauStep = 0.0;      // stretched seconds per frame, 1 / (sr x decay)
    double pitchBase = 1.0;    // 2^(drumPitch / 12), also the slice speed
    double cross = 0.0, drive = 0.5, gain = 0.0;
    PadValues pitch {};
    PadValues envelopeStep {}, sweepStep {};
    PadValues toneStepSin {}, toneStepCos {};   // the snare's 180 Hz
    PadValues crossStepSin {}, crossStepCos {}; // the 400 Hz cross-modulator

    // Per pad: the terms at frame `stepsAt` since its strike; rebuilt from the formulas when
    // that is not the pad's time (a new strike) or the controls moved.
    std::array<std::int64_t, numPads> stepsAt { -1, -1, -1, -1, -1, -1, -1, -1 };
    PadValues envelope {}, sweep {}, toneSin {}, toneCos {}, crossSin {}, crossCos {};
};

} // namespace qob
